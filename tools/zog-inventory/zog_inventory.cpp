// zog-inventory: prints the SMBIOS records, the firmware inventory and the
// PCI inventory exactly as the agent sees them: the same code reads the same
// host (ZOG_HOST_ROOT is honoured as the agent honours it).
//
//   zog-inventory [smbios] [firmware] [pci]     (all three by default)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/host_root.h"
#include "platform/pci_inventory.h"
#include "platform/smbios.h"

namespace {

// Host text shown on a terminal: control characters become ".".
std::string shown(const char* text)
{
    std::string out(text);
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '.';
    }
    return out;
}

template <typename Record>
struct Records {
    Record* records = nullptr;
    int count = 0;
    Records() { getSmBiosRecordsByType(Record::kType, &records, &count); }
    ~Records() { free(records); }
    Records(const Records&) = delete;
    Records& operator=(const Records&) = delete;
    const Record* begin() const { return records; }
    const Record* end() const { return records + count; }
};

void print_header(const char* what, const SmBiosHeader& h)
{
    printf("  %s (type %u, length %u, handle 0x%04x)\n", what, h.type, h.length, h.handle);
}

void print_field(const char* name, const char* text)
{
    printf("    %-26s %s\n", name, shown(text).c_str());
}

// `hex_digits` 0 prints the value in decimal.
void print_field(const char* name, unsigned value, int hex_digits = 2)
{
    if (hex_digits == 0)
        printf("    %-26s %u\n", name, value);
    else
        printf("    %-26s 0x%0*x\n", name, hex_digits, value);
}

void print_bios()
{
    for (const BIOS_INFORMATION& r : Records<BIOS_INFORMATION>()) {
        print_header("BIOS information", r.header);
        print_field("vendor", r.vendor);
        print_field("version", r.version);
        print_field("release date", r.releaseDate);
        print_field("address segment", r.address, 4);
        print_field("ROM size (KiB)", r.romSize, 0);
        printf("    %-26s", "characteristics");
        for (uint8_t b : r.characteristics)
            printf(" %02x", b);
        printf(" / %02x %02x\n", r.extCharacteristics1, r.extCharacteristics2);
    }
}

void print_systems()
{
    for (const SYSTEM_INFORMATION& r : Records<SYSTEM_INFORMATION>()) {
        print_header("System information", r.header);
        print_field("manufacturer", r.manufacturer);
        print_field("product name", r.productName);
        print_field("version", r.version);
        print_field("serial number", r.serialNumber);
        print_field("UUID", r.uuid);
        print_field("wake-up type", r.wakeupType);
        print_field("SKU", r.sku);
        print_field("family", r.family);
    }
}

void print_slots()
{
    for (const SYSTEM_SLOT& r : Records<SYSTEM_SLOT>()) {
        print_header("System slot", r.header);
        print_field("designation", r.designation);
        print_field("slot type", r.type);
        print_field("data bus width", r.busDataWidth);
        print_field("current usage", r.currentUsage);
        print_field("slot length", r.length);
        print_field("slot ID", r.id, 0);
        print_field("characteristics", static_cast<unsigned>(r.characteristics1 | r.characteristics2 << 8), 4);
        printf("    %-26s %04x:%02x:%02x.%x\n", "PCI address", r.segmentGroupNum, r.busNum, r.devFuncNum >> 3,
               r.devFuncNum & 7);
    }
}

void print_onboard_devices()
{
    for (const ONBOARD_DEVICES_EXTENDED_INFO& r : Records<ONBOARD_DEVICES_EXTENDED_INFO>()) {
        print_header("Onboard device", r.header);
        print_field("reference designation", r.referenceDesignation);
        print_field("device type", r.deviceType);
        print_field("type instance", r.deviceTypeInstance, 0);
        printf("    %-26s %04x:%02x:%02x.%x\n", "PCI address", r.segmentNum, r.busNum, r.devFuncNum >> 3,
               r.devFuncNum & 7);
    }
}

void print_oem_records()
{
    for (const SERVER_SYSTEM_ID& r : Records<SERVER_SYSTEM_ID>()) {
        print_header("Server system ID", r.header);
        print_field("system ID", r.serverSystemIdStr);
    }
    for (const DEVICE_CORRELATION& r : Records<DEVICE_CORRELATION>()) {
        print_header("Device correlation", r.header);
        print_field("device handle", r.deviceHandle, 4);
        printf("    %-26s %04x:%04x %04x:%04x class %02x/%02x\n", "PCI IDs", r.pciVendorId, r.pciDeviceId,
               r.pciSubVendorId, r.pciSubDeviceId, r.pciClassCode, r.pciSubClassCode);
        print_field("parent handle", r.parentHandle, 4);
        print_field("flags", r.flags, 4);
        printf("    %-26s %u/%u/%u/%u bay %u enclosure %u\n", "type/location/instance", r.deviceType,
               r.deviceLocation, r.deviceInstance, r.deviceSubInstance, r.bay, r.enclosure);
        print_field("UEFI device path", r.uefiDevicePath);
        print_field("UEFI structured name", r.uefiDeviceStructuredName);
        print_field("UEFI device name", r.uefiDeviceName);
        print_field("UEFI device location", r.uefiDeviceLocation);
        print_field("slot record handle", r.associatedType9Handle, 4);
    }
    for (const FIRMWARE_INVENTORY& r : Records<FIRMWARE_INVENTORY>()) {
        print_header("Firmware inventory", r.header);
        print_field("device handle", r.deviceHandle, 4);
        print_field("package version", r.fwPackageVersion, 8);
        print_field("package version text", r.fwPackageVersionStr);
    }
}

void print_smbios(bool loaded)
{
    printf("SMBIOS records (%s)\n", kSmBiosDevicePath);
    if (!loaded) {
        printf("  not loaded: the device is missing, unreadable or holds no \"_SM_\" entry point\n\n");
        return;
    }
    print_bios();
    print_systems();
    print_slots();
    print_onboard_devices();
    print_oem_records();
    printf("\n");
}

void print_firmware_table()
{
    int count = 0;
    const FirmwareTableEntry* table = smbios_firmware_table(&count);
    printf("Firmware inventory (%d entries)\n", count);
    for (int i = 0; i < count; ++i) {
        const FirmwareTableEntry& e = table[i];
        printf("  PCI %02x:%02x.%x  %-20s %s  [%s]\n", e.pciBus, e.pciDevice, e.pciFunction,
               shown(e.fwPackageVersionStr).c_str(), shown(e.deviceName).c_str(), shown(e.deviceUefiPath).c_str());
    }
    printf("\n");
}

void print_pci_inventory(int init_rc)
{
    const int count = pci_device_count(0);
    printf("PCI inventory (%d devices)\n", count);
    if (init_rc < 0)
        printf("  no SMBIOS slot map: slots come from localcli only\n");
    if (count == 0) {
        printf("\n");
        return;
    }
    auto* records = static_cast<PciDeviceInfo*>(calloc(static_cast<size_t>(count), sizeof(PciDeviceInfo)));
    if (records == nullptr || getPciDeviceInfo(records, count, 0) != 0) {
        free(records);
        printf("  cannot copy the inventory\n\n");
        return;
    }
    for (int i = 0; i < count; ++i) {
        const PciDeviceInfo& r = records[i];
        printf("  %04x:%02x:%02x.%x  %04x:%04x %04x:%04x  class %02x/%02x/%02x  rev %s\n", r.segment, r.bus,
               r.device, r.function, r.vendor_id, r.device_id, r.subsystem_vendor_id, r.subsystem_id,
               r.class_code, r.subclass_code, r.prog_if, r.revision_text);
        print_field("vendor", r.vendor_name);
        print_field("product", r.product_name);
        printf("    %-26s %u (slot type 0x%02x)\n", "slot", r.slot, r.slot_type);
        print_field("slot description", r.slot_description);
        print_field("driver", r.driver_name);
        print_field("VMkernel name", r.vmkernel_name);
        print_field("address", r.address_text);
        printf("    %-26s %d\n", "IRQ", r.irq);
    }
    free(records);
    printf("\n");
}

[[noreturn]] void usage(int status)
{
    fprintf(status == 0 ? stdout : stderr,
            "usage: zog-inventory [smbios] [firmware] [pci]\n"
            "Prints what the agent reads from this host (all sections by default).\n"
            "Under ZOG_HOST_ROOT the host is the tree below that directory.\n");
    exit(status);
}

}  // namespace

int main(int argc, char* argv[])
{
    bool smbios = argc == 1;
    bool firmware = argc == 1;
    bool pci = argc == 1;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "smbios") == 0)
            smbios = true;
        else if (strcmp(argv[i], "firmware") == 0)
            firmware = true;
        else if (strcmp(argv[i], "pci") == 0)
            pci = true;
        else if (strcmp(argv[i], "-h") == 0 || strcmp(argv[i], "--help") == 0)
            usage(0);
        else
            usage(2);
    }

    host_root_init();
    // As at the agent's start-up: SMBIOS with its firmware table first,
    // since the PCI inventory takes its slots from it.
    const bool loaded = smbios_init(0) == 0;
    if (smbios)
        print_smbios(loaded);
    if (firmware)
        print_firmware_table();
    if (pci)
        print_pci_inventory(pci_inventory_init());
    pci_inventory_deinit();
    smbios_deinit();
    return 0;
}
