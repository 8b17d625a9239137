#include "tvxFca/tvxFca.h"

#include "common/scalar_group.h"
#include "tvxFca/data_access/tvxfca.h"
#include "tvxFca/tvxFcaHostCntlrTable.h"

void init_tvxFibreArray()
{
    register_group_scalars("tvxFca", tvxFca_handler, tvxFca_group);
    tvxFca_init();
    initialize_table_tvxFcaHostCntlrTable();
}

void shutdown_tvxFibreArray()
{
    shutdown_table_tvxFcaHostCntlrTable();
    tvxFca_deinit();
}

int tvxFca_handler(netsnmp_mib_handler* /*handler*/, netsnmp_handler_registration* /*reginfo*/,
                   netsnmp_agent_request_info* reqinfo, netsnmp_request_info* requests)
{
    return serve_group_scalars(tvxFca_group, {"handle_tvxFcaMibRevMajor", "tvxFibreArray_handler"},
                               reqinfo, requests);
}
