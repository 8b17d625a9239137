// The system expansion group (tvxEnterprise.1): PCI slots and functions,
// PCIe (NVMe) disks, and the dual microSD boot device served as a USB
// port. The group keeps no record in the host status arrays.
#pragma once

#include "common/mib_group.h"

inline constexpr MibGroup tvxSe_group = {
    .arc = 1, .health_slot = kNoHealthSlot, .revision_major = 0, .revision_minor = 0};

// The PCI step of the module start-up: the PCI snapshot, the slot and
// function tables, then the PCIe disk data, table and scalar. Their data
// is released by pci_vmware_deinit and then pcie_disk_data_deinit.
void init_tvxStdPciTable();

// The USB step of the module start-up: the USB port table, then the
// microSD device monitor (netsnmp_arch_usb_init) and the traps of its
// first read. The monitor keeps no data that needs releasing.
void init_tvxSeUSBPortTable();
