#include "tvxSe/tvxSe.h"

#include "tvxSe/data_access/microsd_device.h"
#include "tvxSe/data_access/nvme_disks.h"
#include "tvxSe/data_access/pci_snapshot.h"
#include "tvxSe/tvxSePciFunctTable.h"
#include "tvxSe/tvxSePciSlotTable.h"
#include "tvxSe/tvxSePcieDisk.h"
#include "tvxSe/tvxSePcieDiskTable.h"
#include "tvxSe/tvxSeUSBPortTable.h"
#include "tvxSe/tvxSeUsbTrap.h"

void init_tvxStdPciTable()
{
    pci_vmware_init();
    initialize_table_tvxSePciSlotTable();
    initialize_table_tvxSePciFunctTable();
    pcie_disk_data_init();
    initialize_table_tvxSePcieDiskTable();
    initialize_scalar_tvxSePcieDisk();
}

void init_tvxSeUSBPortTable()
{
    initialize_table_tvxSeUSBPortTable();
    netsnmp_arch_usb_init();
    send_usb_device_traps();
}
