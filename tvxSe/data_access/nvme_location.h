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

// Where a controller's address came from.
enum class NvmeAddressSource {
    kNone,         // neither listing knows the adapter
    kAdapterList,  // its line of the storage adapter list
    kPciInventory, // the PCI function the host's PCI list names after it
};

// The controller's address from its line of the adapter list, else from
// the snapshot's function whose VMkernel name is the adapter's (the adapter
// list may leave out an adapter the PCI list shows); its bay from the slot
// description of that function (the snapshot's records at that address,
// searched from the last): the raw bay less one, 0 when there is none.
// kNone, the address 0.0.0 and bay 0 when neither gives an address.
NvmeAddressSource get_nvme_pci_info(const char* adapter, std::span<const PciDeviceInfo> devices,
                                    NvmePciAddress* address, int* bay);

// The index of a controller that neither listing places, from its adapter
// number N (the digits that end its name, else `fallback_number`; modulo
// 32768): bus 255 - N / 256, device N / 8 mod 32, function N mod 8
// (vmhba10 is 255.1.2), so no two such controllers share a row and none
// takes 0.0.0.
NvmePciAddress unplaced_controller_index(std::string_view adapter, uint32_t fallback_number);

// The device location the firmware records for the slot at that address
// (its system-slot record and the device record of that slot), else
// "Bay <bay>e". Without an address nothing says where it is: empty.
void nvme_disk_location(const NvmePciAddress* address, int bay,
                        std::span<const SYSTEM_SLOT> slots,
                        std::span<const DEVICE_CORRELATION> devices, char* location,
                        size_t size);
