#include "main/mib_modules.h"

#include <unistd.h>

#include "entityMIB/ent_mib_xml.h"
#include "entityMIB/entityLogical.h"
#include "entityMIB/entityPhysical.h"
#include "main/logging.h"
#include "platform/pci_inventory.h"
#include "platform/smbios.h"
#include "tvxFca/tvxFca.h"
#include "tvxFca/tvxFcaHostCntlrTable.h"
#include "tvxHost/libtvxhost/sw_installed.h"
#include "tvxHost/tvxHost.h"
#include "tvxHost/tvxHostOsMem.h"
#include "tvxIde/tvxIde.h"
#include "tvxIde/tvxIdeAtaDiskTable.h"
#include "tvxNic/tvxNic.h"
#include "tvxNic/tvxNicLinkMonitor.h"
#include "tvxScsi/tvxSasPhyDrvTable.h"
#include "tvxScsi/tvxScsi.h"
#include "tvxSe/data_access/nvme_disks.h"
#include "tvxSe/data_access/pci_snapshot.h"
#include "tvxSe/tvxSe.h"
#include "tvxSe/tvxSePcieDiskTable.h"
#include "tvxSe/tvxSeUsbTrap.h"
#include "tvxiScsi/tvxiScsi.h"

namespace {

// The host OS identity, then the group, then the first memory refresh.
void start_host_group()
{
    getDistro(&tvxHost_distro);
    init_tvxHost();
    update_mem_info();
}

void start_entity_tables()
{
    netsnmp_arch_entityPhysical_init();
    initialize_table_entityPhysical();
    netsnmp_arch_entityLogical_init();
    initialize_table_entityLogical();
}

// Every group's line is written in this order; a group not built yet has
// its line alone, and building it fills in its group and its init.
const ModuleStart kStartOrder[] = {
    {"zogd: ****CALLING INIT_TVXNIC()...****\n", &tvxNic_group, init_tvxNic},
    {"zogd: ****CALLING INIT_TVXSCSI()...****\n", &tvxScsi_group, init_tvxScsi},
    {"zogd: ****CALLING INIT_TVXIDE()...****\n", &tvxIde_group, init_tvxIde},
    {"zogd: ****CALLING INIT_TVXFIBREARRAY()...****\n", &tvxFca_group, init_tvxFibreArray},
    {"zogd: ****CALLING INIT_TVXSTDPCITABLE()...****\n", &tvxSe_group, init_tvxStdPciTable},
    {"zogd: ****CALLING INIT_TVXPCI()...****\n", &tvxHost_group, start_host_group},
    {"zogd: ****CALLING INIT_TVXISCI()...****\n", &tvxiScsi_group, init_tvxiScsi},
    {"zogd: ****CALLING INIT_TVXSEUSBPORTTABLE()...****\n", nullptr, init_tvxSeUSBPortTable},
    {"zogd: ****CALLING INIT_ENTITY()...****\n", nullptr, start_entity_tables},
};

// Steps: 0 NIC links, 1 SAS drives, 2 IDE disks, 3 FC controllers, 4 NVMe
// disks, 5 microSD events, 6 memory, then the VMware entity XML.
const PeriodicCheck kChecks[] = {
    {0, check_nic_link_status},
    {1, check_sasdrv_status},
    {2, check_ide_drv_status},
    {3, check_FcaHostCntlr_status},
    {4, check_nvme_status},
    {5, check_usb_device_events},
    {6, update_mem_info},
    {6, update_ent_mib_xml},
};

// Order: iSCSI, SAS, IDE, the system-expansion data, network, host, Fibre
// Channel, then the installed-software list, the PCI inventory and the
// SMBIOS tables.
const ModuleShutdown kShutdownOrder[] = {
    shutdown_tvxiScsi,
    shutdown_tvxScsi,
    tvxIde_deinit,
    pci_vmware_deinit,
    pcie_disk_data_deinit,
    shutdown_tvxNic,
    shutdown_tvxHost,
    shutdown_tvxFibreArray,
    free_sw_installed_table,
    pci_inventory_deinit,
    smbios_deinit,
};

}  // namespace

const std::span<const ModuleStart> kModuleStarts = kStartOrder;
const std::span<const PeriodicCheck> kPeriodicChecks = kChecks;
const std::span<const ModuleShutdown> kModuleShutdowns = kShutdownOrder;

void start_modules(std::span<const ModuleStart> modules)
{
    for (const ModuleStart& module : modules) {
        agent_debug_log("%s", module.debug_line);
        if (module.group)
            announce_mib_group(*module.group);
        if (module.init)
            module.init();
    }
}

void run_periodic_checks(std::span<const PeriodicCheck> checks, int step)
{
    for (const PeriodicCheck& check : checks)
        if (check.step == step)
            check.check();
}

void shut_down_modules(std::span<const ModuleShutdown> modules)
{
    for (ModuleShutdown shutdown : modules)
        shutdown();
}

void init_mib_modules()
{
    start_modules(kModuleStarts);
}

void run_periodic_step(int step)
{
    run_periodic_checks(kPeriodicChecks, step);
}

void shutdown_mib_modules()
{
    shut_down_modules(kModuleShutdowns);
    sleep(2);
}
