// The host's PCI functions, built once at start-up from "localcli hardware
// pci list", named from the PCI ID files and model tables, and placed in
// slots from the SMBIOS system-slot records. Hot-plugged devices appear only
// after the agent restarts.
#pragma once

#include <cstdint>

// One non-bridge PCI function; copied by value between modules.
struct PciDeviceInfo {
    uint32_t segment;
    uint32_t bus;
    uint32_t device;    // 0..31
    uint32_t function;  // 0..7
    uint32_t class_code;     // base class, bits 15..8 of the device class
    uint32_t subclass_code;  // bits 7..0 of the device class
    uint32_t prog_if;
    uint32_t device_id;
    uint32_t vendor_id;
    uint32_t revision_id;
    uint32_t subsystem_id;
    uint32_t subsystem_vendor_id;
    char vendor_name[128];
    char product_name[128];
    char revision_text[32];  // "%02x"
    uint32_t slot;           // physical slot, 0 when none is known
    // SMBIOS slot type of the slot: 1 (other) when SMBIOS placed the device
    // in no slot, 0 when it did but no system-slot record matches.
    uint32_t slot_type;
    int32_t irq;  // 0..255
    uint32_t status;
    uint32_t bar[6];
    char vmkernel_name[128];  // vmnic0, vmhba1, or ""
    char address_text[16];    // "0" and localcli's address
    char driver_name[128];
    char slot_description[128];
};

// PCI base classes that callers ask for.
inline constexpr int kPciClassMassStorage = 0x01;
inline constexpr int kPciClassNetwork = 0x02;
inline constexpr int kPciClassBridge = 0x06;

// 0, or -1 when the SMBIOS slot map could not be built (the inventory is
// built all the same) or the inventory is already initialised.
int pci_inventory_init();
void pci_inventory_deinit();

// Records of that base class; all records for class 0. Takes no lock.
int pci_device_count(int pci_class);

// Copies into `records` (room for `count`) the first `count` records for
// `pci_class` <= 0, else the records of that base class in inventory order,
// at most `count`. -1 when `records` is missing, `count` <= 0, or the
// inventory is not initialised. Size the array with pci_device_count().
int getPciDeviceInfo(PciDeviceInfo* records, int count, int pci_class);

// The slot of the record at bus, device and function; -1 when there is none
// or the inventory is not initialised.
int pci_slot_for_device(uint32_t bus, uint32_t device, uint32_t function, uint32_t* slot);

// The SMBIOS slot ID for bus and device (any function), 0 when no system-slot
// record carries that address. Always returns 0.
int smbios_slot_for_device(uint32_t bus, uint32_t device, uint32_t function, uint32_t* slot);

// Reads the listing into the inventory: 0, or -1 when localcli cannot be run
// or lists no devices.
int getPCIDevicesFrom_HDWARE_PCI_LIST();
