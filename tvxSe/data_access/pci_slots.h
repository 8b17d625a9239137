// The rows of the PCI slot table, derived from the start-up snapshot: one
// row per PCI device (a function 0, a function of sub-class 06h, or the
// maker's embedded software RAID controller) and one per PCI or mezzanine
// slot that the firmware lists as available or of unknown use and that
// holds none of those devices.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/pci_inventory.h"
#include "platform/smbios.h"

inline constexpr int64_t kSlotWidthUndescribed = 2;
inline constexpr int64_t kSlotBusTypePci = 2;
inline constexpr int64_t kSlotBusTypePciExpress = 6;
inline constexpr uint8_t kFirstPciExpressSlotType = 0xA5;
inline constexpr int64_t kSlotOccupied = 1;
inline constexpr int64_t kSlotEmpty = 2;

struct PciSlotRow {
    // The row's key, in this order.
    uint32_t bus;
    uint32_t device;
    uint32_t function;
    uint32_t slot;
    uint8_t boardId[8];  // "%04X%04X" vendor and device ID; eight FFh for an empty slot
    char description[256];
    int64_t width;    // the slot's data bus width code
    int64_t busType;  // kSlotBusTypePci or kSlotBusTypePciExpress
    int64_t occupancy;
};

// Device rows (records from the last to the first), then empty-slot rows
// (in SMBIOS order); an empty slot whose key a device row already has is
// left out.
std::vector<PciSlotRow> pci_slot_rows(std::span<const PciDeviceInfo> devices,
                                      std::span<const SYSTEM_SLOT> slots);

// Bus type of an SMBIOS slot type: PCI Express from A5h on.
int64_t slot_bus_type(uint32_t slot_type);

// The width code of the device's slot: the data bus width (less 2) of the
// first PCI or mezzanine system slot with that slot ID; 2 without one.
int64_t slot_width_code(std::span<const SYSTEM_SLOT> slots, uint32_t slot);

// The maker's embedded software RAID controller, which has a row of its own
// even on a function other than 0, and the product name it is shown with.
bool is_maker_software_raid(const PciDeviceInfo& record);
const char* maker_software_raid_name(const PciDeviceInfo& record);
