// The NIC PCI table: the PCI inventory's network functions, copied once at
// initialisation, each with its position in its run of functions on one
// bus and device (the adapter's port order).
#pragma once

#include <cstdint>

#include "platform/pci_inventory.h"

struct NicPciEntry {
    PciDeviceInfo pci;
    int32_t functionIndex;  // 0 for the first function of a bus/device run, then 1, 2...
};

// Copies the inventory's network controllers (0, or -1 when there are none
// or memory runs out: the table is then empty).
int build_nic_pci_table();
void free_nic_pci_table();

// Derives function indexes and the Intel subsystem rule for `count` records
// in inventory order.
void derive_nic_pci_entries(NicPciEntry* entries, int count);

// Replaces the table (for tests; takes a copy).
void set_nic_pci_table(const NicPciEntry* entries, int count);

// The first entry at that address, or nullptr.
const NicPciEntry* nic_pci_entry(uint32_t bus, uint32_t device, uint32_t function);
const NicPciEntry* nic_pci_entry(uint32_t segment, uint32_t bus, uint32_t device,
                                 uint32_t function);
