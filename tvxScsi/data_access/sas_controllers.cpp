#include "tvxScsi/data_access/sas_controllers.h"

#include <fcntl.h>

#include <charconv>
#include <cstdio>
#include <memory>

#include "common/condition.h"
#include "common/text_field.h"
#include "host/device.h"
#include "host/directory.h"
#include "main/logging.h"
#include "platform/pci_inventory.h"
#include "tvxScsi/data_access/csmi.h"
#include "tvxScsi/data_access/sas_csmi.h"
#include "tvxScsi/data_access/sas_rules.h"
#include "tvxScsi/data_access/sas_topology.h"

namespace {

constexpr uint32_t kPciSubclassScsi = 0x00;
constexpr uint32_t kPciSubclassSas = 0x07;
constexpr uint8_t kNoSlot = 255;

// The N of an "iocN" entry; false for another name.
bool ioc_number(const std::string& name, uint32_t* number)
{
    const char* first = name.data() + 3;
    const char* last = name.data() + name.size();
    if (name.size() <= 3)
        return false;
    const auto [end, error] = std::from_chars(first, last, *number);
    return error == std::errc() && end == last;
}

bool probe(const SasControlHandle& control)
{
    auto config = std::make_unique<CsmiControllerConfigBuffer>();
    return csmi_request(control, kCsmiGetControllerConfig, config.get(), sizeof(*config)) == 0;
}

}  // namespace

int count_sas_hosts()
{
    const int count = pci_device_count(kPciClassMassStorage);
    std::unique_ptr<PciDeviceInfo[]> records(count > 0 ? new (std::nothrow) PciDeviceInfo[count]
                                                       : nullptr);
    if (!records || getPciDeviceInfo(records.get(), count, kPciClassMassStorage) < 0) {
        fprintf(stderr, "ERROR! Unable to get PCI Devices Table and Count from PCI func!\n");
        return 0;
    }
    int hosts = 0;
    for (int i = 0; i < count; ++i) {
        const PciDeviceInfo& device = records[i];
        agent_debug_log("sashba:container:pcicheck:  SAS pDev->subClassCode [%u], vendorID [%u], "
                        "vendorName [%s], productName [%s]\n",
                        device.subclass_code, device.vendor_id, device.vendor_name,
                        device.product_name);
        if (device.subclass_code == kPciSubclassScsi || device.subclass_code == kPciSubclassSas)
            ++hosts;
    }
    return hosts;
}

std::vector<ControllerAddress> controller_addresses(const std::vector<std::string>& ioc_names,
                                                    int host_count)
{
    std::vector<uint32_t> listed;
    for (const std::string& name : ioc_names) {
        uint32_t number = 0;
        if (ioc_number(name, &number))
            listed.push_back(number);
    }
    std::vector<ControllerAddress> addresses;
    for (int position = 0; position < host_count; ++position) {
        const auto p = static_cast<size_t>(position);
        if (p < listed.size())
            addresses.push_back({kMptControlDevice, listed[p]});
        else
            addresses.push_back({kMpt2ControlDevice, static_cast<uint32_t>(p - listed.size())});
    }
    return addresses;
}

std::vector<SasController> sas_enumerate_controllers(int host_count, size_t limit)
{
    std::vector<SasController> controllers;
    const std::vector<ControllerAddress> addresses =
        controller_addresses(host_directory_names(kMptProcDirectory, "ioc"), host_count);
    for (size_t position = 0; position < addresses.size(); ++position) {
        const ControllerAddress& address = addresses[position];
        const int fd = host_device_open(address.device.c_str(), O_RDONLY);
        if (fd < 0)
            continue;
        const SasControlHandle control{fd, address.controller_number};
        if (!probe(control)) {
            host_device_close(fd);
            continue;
        }
        if (controllers.size() == limit) {
            agent_syslog("sashba: controller %u on %s is beyond the %zu the agent keeps; "
                         "left out\n",
                         address.controller_number, address.device.c_str(), limit);
            host_device_close(fd);
            continue;
        }
        controllers.emplace_back();
        SasController& controller = controllers.back();
        controller.control = control;
        controller.position = static_cast<uint32_t>(position);
        agent_debug_log("sashba: controller %zu answers on %s as controller %u\n", position,
                        address.device.c_str(), address.controller_number);
    }
    return controllers;
}

void sas_scan_controller_identity(SasController& controller)
{
    controller.Condition = TVX_CONDITION_OTHER;
    controller.Status = kControllerOther;
    controller.OverallCondition = TVX_CONDITION_OTHER;

    auto config = std::make_unique<CsmiControllerConfigBuffer>();
    if (csmi_request(controller.control, kCsmiGetControllerConfig, config.get(),
                     sizeof(*config)) == 0) {
        controller.board_id = config->board_id;
        controller.model_code = model_code_for_board(config->board_id);
        version_text(config->firmware_version, controller.firmware_version);
        version_text(config->bios_version, controller.bios_version);
        copy_text_field(controller.serial_number, sizeof(controller.serial_number),
                        config->serial_number, sizeof(config->serial_number));
        if (config->io_bus_type == kCsmiBusTypePci) {
            uint32_t slot = 0;
            smbios_slot_for_device(config->pci_bus, config->pci_device, config->pci_function,
                                   &slot);
            controller.slot = static_cast<uint8_t>(slot);
        }
        controller.pci_bus = config->pci_bus;
        controller.pci_device = config->pci_device;
        controller.pci_function = config->pci_function;

        CsmiControllerStatusBuffer status{};
        if (csmi_request(controller.control, kCsmiGetControllerStatus, &status, sizeof(status)) ==
            0) {
            controller.Status = controller_status_of(status.status);
            controller.Condition = controller_condition_of(status.status);
        }
    }
    if (controller.slot == kNoSlot)
        controller.HwLocation[0] = '\0';
    else
        snprintf(controller.HwLocation, sizeof(controller.HwLocation), "Slot %d", controller.slot);
    sas_clear_scan_marks(controller);
}
