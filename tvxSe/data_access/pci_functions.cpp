#include "tvxSe/data_access/pci_functions.h"

#include <iterator>

namespace {

constexpr uint32_t kStatusCapabilityList = 0x10;
constexpr uint32_t kClassNetwork = 0x02;
constexpr uint32_t kMakerVendors[] = {0x1E9B, 0x0F7D};

struct ClassNames {
    uint32_t class_code;
    const char* other_subclasses;
    const char* subclasses[9];  // by sub-class number; nullptr past the named ones
};

constexpr ClassNames kClassNames[] = {
    {0x01, "Storage Controller",
     {"SCSI Controller", "IDE Controller", "Floppy disk controller", "IPI controller",
      "RAID Controller", "ATA with ADMA Controller", "SATA Contrller", "SAS Controller",
      "SSD Controller"}},
    {0x02, "Network Controller",
     {"Ethernet Controller", "Token ring", "FDDI Controller", "ATM controller"}},
    {0x03, "Display Controller", {"VGA/8514 Compatible Controller", "XGA Controller"}},
    {0x04, "Multimedia Device", {"Video device", "Audio device"}},
    {0x05, "Memory Controller", {"RAM Controller", "Flash memory controller"}},
    {0x06, "Bridge Device", {"Host/PCI bridge", "PCI/ISA bridge"}},
    {0x08, "Base System Peripheral", {}},
    {0x0C, "Serial Bus Controller",
     {"Firewire Controller", "ACCESS bus Controller", "SSA Controller", "USB Controller"}},
    {0x11, "Signal Processing Controller", {}},
};

bool is_maker_network_function(const PciDeviceInfo& record)
{
    if (record.class_code != kClassNetwork)
        return false;
    for (uint32_t vendor : kMakerVendors)
        if (record.subsystem_vendor_id == vendor)
            return true;
    return false;
}

}  // namespace

const char* pci_class_name(uint32_t class_code, uint32_t subclass_code)
{
    for (const ClassNames& names : kClassNames) {
        if (names.class_code != class_code)
            continue;
        if (subclass_code < std::size(names.subclasses) && names.subclasses[subclass_code])
            return names.subclasses[subclass_code];
        return names.other_subclasses;
    }
    return "Other";
}

void pci_class_code_octets(const PciDeviceInfo& record, uint8_t (&octets)[3])
{
    octets[0] = static_cast<uint8_t>(record.prog_if);
    octets[1] = static_cast<uint8_t>(record.subclass_code);
    octets[2] = static_cast<uint8_t>(record.class_code);
}

uint32_t shown_device_id(const PciDeviceInfo& record)
{
    return is_maker_network_function(record) ? record.subsystem_id : record.device_id;
}

uint32_t shown_vendor_id(const PciDeviceInfo& record)
{
    return is_maker_network_function(record) ? record.subsystem_vendor_id : record.vendor_id;
}

int64_t capability_list_state(const PciDeviceInfo& record)
{
    return record.status & kStatusCapabilityList ? kCapabilityListPresent : kCapabilityListAbsent;
}
