#include "tvxScsi/tvxScsi.h"

#include "common/scalar_group.h"
#include "main/logging.h"
#include "tvxScsi/data_access/sas_engine.h"
#include "tvxScsi/tvxSasHbaTable.h"
#include "tvxScsi/tvxSasPhyDrvTable.h"

void init_tvxScsi()
{
    sas_engine_startup();
    start_sas_drive_checks();
    register_group_scalars("tvxScsi", tvxScsi_handler, tvxScsi_group);
    initialize_table_tvxSasHbaTable();
    initialize_table_tvxSasPhyDrvTable();
}

void shutdown_tvxScsi()
{
    sas_engine_shutdown();
}

int tvxScsi_handler(netsnmp_mib_handler* /*handler*/, netsnmp_handler_registration* /*reginfo*/,
                    netsnmp_agent_request_info* reqinfo, netsnmp_request_info* requests)
{
    if (reqinfo->mode == MODE_GET)
        for (netsnmp_request_info* request = requests; request; request = request->next) {
            const netsnmp_variable_list* var = request->requestvb;
            if (var->name_length >= 2 && var->name[var->name_length - 2] == 3)
                DEBUGMSGTL(("sas:tvxScsi", "tvxHostMibHealthStatusArray for SCSI = %d\n",
                            mib_group_condition(tvxScsi_group)));
        }
    return serve_group_scalars(tvxScsi_group, {"tvxScsi_handlery", "tvxScsi_handler"}, reqinfo,
                               requests);
}
