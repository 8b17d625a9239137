#include "tvxSe/data_access/nvme_location.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "common/listing_snapshots.h"
#include "common/text_field.h"
#include "common/text_scan.h"
#include "main/logging.h"
#include "storage/storage_listings.h"

namespace {

constexpr uint32_t kMaxBus = 0xFF;
constexpr uint32_t kMaxDevice = 0x1F;
constexpr uint32_t kMaxFunction = 0x07;

std::string_view record_text(const char* field, size_t size)
{
    return {field, strnlen(field, size)};
}

const PciDeviceInfo* function_at(std::span<const PciDeviceInfo> devices,
                                 const NvmePciAddress& address)
{
    for (auto record = devices.rbegin(); record != devices.rend(); ++record)
        if (record->bus == address.bus && record->device == address.device &&
            record->function == address.function)
            return &*record;
    return nullptr;
}

const PciDeviceInfo* function_named(std::span<const PciDeviceInfo> devices, std::string_view name)
{
    for (const PciDeviceInfo& record : devices)
        if (record_text(record.vmkernel_name, sizeof(record.vmkernel_name)) == name)
            return &record;
    return nullptr;
}

// The bay in the slot description of the function at the address.
int bay_of(std::span<const PciDeviceInfo> devices, const NvmePciAddress& address)
{
    const PciDeviceInfo* record = function_at(devices, address);
    if (!record)
        return 0;
    agent_debug_log("pcie_disk:  get_pci_info():  found matching nvme device\n");
    int64_t raw_bay = 0;
    if (raw_bay_from_slot_description(
            record_text(record->slot_description, sizeof(record->slot_description)), &raw_bay))
        agent_debug_log("pcie_disk: get_nvme_pci_info() - raw baynum is [%lld].",
                        static_cast<long long>(raw_bay));
    return raw_bay > 0 && raw_bay <= INT32_MAX ? static_cast<int>(raw_bay - 1) : 0;
}

// The address from the first line of the adapter list that is the adapter's.
bool address_from_adapter_list(const char* adapter, NvmePciAddress* address)
{
    const ListingSnapshot listing = listing_snapshot(kStorageAdapterListCommand);
    if (!listing->ran) {
        agent_debug_log("pcie_disk:  get_nvme_pci_info() popen localcli storage core adapter list Failed!\n");
        return false;
    }
    for (const std::string& line : listing->lines)
        if (adapter_line_pci_address(line, adapter, address))
            return true;
    return false;
}

}  // namespace

bool adapter_line_pci_address(std::string_view line, std::string_view adapter,
                              NvmePciAddress* address)
{
    const std::optional<StorageAdapterLine> listed = parse_storage_adapter_line(line);
    if (!listed || listed->name != adapter)
        return false;
    if (listed->bus > kMaxBus || listed->device > kMaxDevice || listed->function > kMaxFunction)
        return false;
    *address = {listed->bus, listed->device, listed->function};
    return true;
}

bool raw_bay_from_slot_description(std::string_view description, int64_t* raw_bay)
{
    const size_t bdf = description.find("bdf");
    std::string_view rest;
    if (bdf != std::string_view::npos) {
        rest = description.substr(bdf + 3);
    } else {
        const size_t colon = description.find(':');
        if (colon == std::string_view::npos)
            return false;
        rest = description.substr(colon + 1);
    }
    return scan_decimal(rest, raw_bay);
}

NvmeAddressSource get_nvme_pci_info(const char* adapter, std::span<const PciDeviceInfo> devices,
                                    NvmePciAddress* address, int* bay)
{
    agent_debug_log("pcie_disk:  get_nvme_pci_info() for devName [%s]\n", adapter);
    *address = {};
    *bay = 0;
    NvmeAddressSource source = NvmeAddressSource::kAdapterList;
    if (!address_from_adapter_list(adapter, address)) {
        const PciDeviceInfo* function = function_named(devices, adapter);
        if (!function)
            return NvmeAddressSource::kNone;
        *address = {function->bus, function->device, function->function};
        source = NvmeAddressSource::kPciInventory;
    }
    agent_debug_log("pcie_disk:  get_nvme_pci_info() - got PCI info nums [%x:%x.%x]\n",
                    address->bus, address->device, address->function);
    *bay = bay_of(devices, *address);
    return source;
}

NvmePciAddress unplaced_controller_index(std::string_view adapter, uint32_t fallback_number)
{
    constexpr uint32_t kNumbers = 32768;
    size_t digits = adapter.size();
    while (digits > 0 && adapter[digits - 1] >= '0' && adapter[digits - 1] <= '9')
        --digits;
    uint32_t number = fallback_number % kNumbers;
    if (digits < adapter.size()) {
        number = 0;
        for (char c : adapter.substr(digits))
            number = (number * 10 + static_cast<uint32_t>(c - '0')) % kNumbers;
    }
    return {kMaxBus - number / 256, number / 8 % (kMaxDevice + 1), number % (kMaxFunction + 1)};
}

void nvme_disk_location(const NvmePciAddress* address, int bay,
                        std::span<const SYSTEM_SLOT> slots,
                        std::span<const DEVICE_CORRELATION> devices, char* location, size_t size)
{
    const SYSTEM_SLOT* slot = nullptr;
    for (const SYSTEM_SLOT& record : slots) {
        if (address && record.busNum == address->bus &&
            static_cast<uint32_t>(record.devFuncNum >> 3) == address->device &&
            static_cast<uint32_t>(record.devFuncNum & 0x07) == address->function) {
            slot = &record;
            break;
        }
    }
    for (const DEVICE_CORRELATION& device : devices) {
        if (slot && device.deviceHandle == slot->header.handle) {
            copy_text_field(location, size, device.uefiDeviceLocation,
                            sizeof(device.uefiDeviceLocation));
            return;
        }
    }
    if (address)
        snprintf(location, size, "Bay %de", bay);
    else if (size > 0)
        location[0] = '\0';
}
