#include "main/mib_modules.h"

#include <unistd.h>

#include "entityMIB/entityLogical.h"
#include "entityMIB/entityPhysical.h"
#include "main/logging.h"
#include "platform/pci_inventory.h"
#include "platform/smbios.h"
#include "tvxHost/libtvxhost/sw_installed.h"
#include "tvxHost/tvxHost.h"
#include "tvxHost/tvxHostOsMem.h"
#include "tvxNic/tvxNic.h"

void init_mib_modules()
{
    agent_debug_log("zogd: ****CALLING INIT_TVXNIC()...****\n");
    init_tvxNic();

    agent_debug_log("zogd: ****CALLING INIT_TVXSCSI()...****\n");
    // SAS group

    agent_debug_log("zogd: ****CALLING INIT_TVXIDE()...****\n");
    // IDE group

    agent_debug_log("zogd: ****CALLING INIT_TVXFIBREARRAY()...****\n");
    // Fibre Channel group

    agent_debug_log("zogd: ****CALLING INIT_TVXSTDPCITABLE()...****\n");
    // system expansion: PCI slots and functions, PCIe disks

    agent_debug_log("zogd: ****CALLING INIT_TVXPCI()...****\n");
    getDistro(&tvxHost_distro);
    init_tvxHost();
    update_mem_info();

    agent_debug_log("zogd: ****CALLING INIT_TVXISCI()...****\n");
    // iSCSI group

    agent_debug_log("zogd: ****CALLING INIT_TVXSEUSBPORTTABLE()...****\n");
    // USB port table, then the microSD monitor

    agent_debug_log("zogd: ****CALLING INIT_ENTITY()...****\n");
    netsnmp_arch_entityPhysical_init();
    initialize_table_entityPhysical();
    netsnmp_arch_entityLogical_init();
    initialize_table_entityLogical();
}

void shutdown_mib_modules()
{
    // iSCSI, SAS, IDE, system-expansion data
    shutdown_tvxNic();
    shutdown_tvxHost();
    // Fibre Channel
    free_sw_installed_table();
    pci_inventory_deinit();
    smbios_deinit();
    sleep(2);
}
