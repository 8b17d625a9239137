// Where an NVMe controller is: its PCI address from the host's storage
// adapter list, a drive bay from the slot description of its PCI function,
// and its location from the firmware's slot and device records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/pci_inventory.h"
#include "platform/smbios.h"

struct NvmePciAddress {
    uint32_t bus;
    uint32_t device;
    uint32_t function;
};

// The address in `adapter`'s line of "localcli storage core adapter list":
// the line's first word is the adapter's name, whole, and the description
// starts with "(<domain>:<bus>:<device>.<function>)". False for another
// adapter's line and for a line without such an address.
bool adapter_line_pci_address(std::string_view line, std::string_view adapter,
                              NvmePciAddress* address);

// The raw bay in a slot description: the first number after "bdf" when it
// holds one, else the first number after its first ":". False when the
// description has no such number.
bool raw_bay_from_slot_description(std::string_view description, int64_t* raw_bay);

// The controller's address from the adapter list and its bay from the slot
// description of the PCI function at that address (the snapshot's records,
// searched from the last); the bay is the raw bay less one, 0 when there is
// none. False, and the address 0.0.0, when the list gives no address.
bool get_nvme_pci_info(const char* adapter, std::span<const PciDeviceInfo> devices,
                       NvmePciAddress* address, int* bay);

// The device location the firmware records for the slot at that address
// (its system-slot record and the device record of that slot), else
// "Bay <bay>e". Without an address only the bay can say where it is.
void nvme_disk_location(const NvmePciAddress* address, int bay,
                        std::span<const SYSTEM_SLOT> slots,
                        std::span<const DEVICE_CORRELATION> devices, char* location,
                        size_t size);
