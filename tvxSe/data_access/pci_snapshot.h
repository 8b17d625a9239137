// The host's system slots and PCI functions as the system-expansion group
// sees them: a copy of the SMBIOS system-slot records and of every PCI
// inventory record, taken once at start-up and kept until shutdown, so the
// slot and function tables (and the PCIe disks' slot lookup) show the host
// as the agent found it.
#pragma once

#include <span>

#include "platform/pci_inventory.h"
#include "platform/smbios.h"

// Takes the snapshot; a second call returns at once.
void pci_vmware_init();
// Frees both copies (module shutdown); a later init takes a new snapshot.
void pci_vmware_deinit();

// The copies, empty before init and when the host gave none.
std::span<const SYSTEM_SLOT> pci_snapshot_slots();
std::span<const PciDeviceInfo> pci_snapshot_devices();  // pciDevTbl
