#include "tvxSe/tvxSe.h"

#include "tvxSe/data_access/nvme_disks.h"
#include "tvxSe/data_access/pci_snapshot.h"
#include "tvxSe/tvxSePciFunctTable.h"
#include "tvxSe/tvxSePciSlotTable.h"
#include "tvxSe/tvxSePcieDisk.h"
#include "tvxSe/tvxSePcieDiskTable.h"

void init_tvxStdPciTable()
{
    pci_vmware_init();
    initialize_table_tvxSePciSlotTable();
    initialize_table_tvxSePciFunctTable();
    pcie_disk_data_init();
    initialize_table_tvxSePcieDiskTable();
    initialize_scalar_tvxSePcieDisk();
}
