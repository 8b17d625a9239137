// The host's SATA controller: the first embedded IDE or SATA function of
// the PCI inventory, found once and kept for the life of the process (a
// controller in a PCI slot is never taken).
#pragma once

#include "platform/pci_inventory.h"

inline constexpr uint32_t kPciSubclassIde = 0x01;
inline constexpr uint32_t kPciSubclassSata = 0x06;

// The controller found (valid while NumSataHost is 1).
extern PciDeviceInfo SataHostTbl;
// Controllers kept: 0 or 1.
extern int NumSataHost;

// Searches the PCI inventory until a controller is found; NumSataHost.
int getSataHosts();

// The search applied to a list of mass-storage records (the inventory's,
// or a test's): the first record of subclass IDE or SATA whose slot is 0.
// False when there is none.
bool find_embedded_sata_controller(const PciDeviceInfo* records, int count, PciDeviceInfo* found);

// Forgets the controller.
void forget_sata_host();
