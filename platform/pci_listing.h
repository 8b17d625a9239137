// The parser of "localcli hardware pci list" and the step that turns one
// listed device into an inventory record; separate from the inventory's
// state so that tests and the fuzz target can drive them with text.
//
// The listing is one block per PCI function, each opened by its
// "   Address: ..." line and holding "   Key: value" lines. Fields are taken
// by key rather than by line position, so a localcli that adds or drops a
// line elsewhere in the block still gives the same records.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

struct PciDeviceInfo;

inline constexpr char kPciListCommand[] = "/sbin/localcli hardware pci list";

// One device block as localcli lists it.
struct PciListingDevice {
    char address[128];
    uint32_t segment;
    uint32_t bus;
    uint32_t slot;      // the device number, low 5 bits
    uint32_t function;  // low 3 bits
    char vmkernel_name[128];
    char device_name[128];  // without a leading "<...> " tag
    uint32_t vendor_id;
    uint32_t device_id;
    uint32_t subvendor_id;
    uint32_t subdevice_id;
    uint32_t device_class;  // base class in bits 15..8
    uint32_t prog_if;
    uint32_t revision_id;
    int32_t irq;
    char module_name[128];
    int32_t physical_slot;  // as listed; 255 in its low byte means none
    char slot_description[128];
};

// Hands out the next line of the listing (fgets semantics); false at the end.
using PciListingLines = std::function<bool(std::string_view* line)>;

// Lines with a "Device Class:" whose base class is not a bridge's.
int pci_listing_count_devices(const PciListingLines& next_line);

// Calls `on_device` for each block in listing order, until the listing ends
// or `on_device` returns false.
void pci_listing_parse(const PciListingLines& next_line,
                       const std::function<bool(const PciListingDevice&)>& on_device);

// False for functions the inventory does not record: bridges and class 0.
bool pci_listing_is_recorded(const PciListingDevice& device);

// Fills `record` from a listed device: IDs, names, slot and slot type (from
// the SMBIOS slot map of the inventory, then localcli), texts.
void pci_record_from_listing(const PciListingDevice& device, PciDeviceInfo* record);
