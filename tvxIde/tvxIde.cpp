#include "tvxIde/tvxIde.h"

#include "common/scalar_group.h"
#include "main/logging.h"
#include "tvxIde/tvxIdeAtaDiskTable.h"
#include "tvxIde/tvxIdeControllerTable.h"

void init_tvxIde()
{
    agent_debug_log("ide_vmware: init_tvxIde: Initializing\n");
    register_group_scalars("tvxIde", tvxIde_handler, tvxIde_group);
    initialize_table_tvxIdeControllerTable();
    initialize_table_tvxIdeAtaDiskTable();
    // The first disk check decides the condition; until then the group is ok.
    announce_mib_group(tvxIde_group);
}

int tvxIde_handler(netsnmp_mib_handler* /*handler*/, netsnmp_handler_registration* /*reginfo*/,
                   netsnmp_agent_request_info* reqinfo, netsnmp_request_info* requests)
{
    return serve_group_scalars(tvxIde_group, {"tvxIde_handlery", "tvxIde_handler"}, reqinfo,
                               requests);
}
