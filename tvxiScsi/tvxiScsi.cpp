#include "tvxiScsi/tvxiScsi.h"

#include "common/scalar_group.h"
#include "tvxiScsi/data_access/iscsi_data.h"
#include "tvxiScsi/tvxiScsiConnectionAttributesTable.h"
#include "tvxiScsi/tvxiScsiInstanceAttributesTable.h"
#include "tvxiScsi/tvxiScsiPortalAttributesTable.h"
#include "tvxiScsi/tvxiScsiSessionAttributesTable.h"

namespace {

constexpr oid kConditionObject = 3;

}  // namespace

void init_tvxiScsi()
{
    init_iscsi_data();
    register_group_scalars("tvxiScsi", tvxiScsi_handler, tvxiScsi_group);
    initialize_table_tvxiScsiInstanceAttributesTable();
    initialize_table_tvxiScsiPortalAttributesTable();
    initialize_table_tvxiScsiSessionAttributesTable();
    initialize_table_tvxiScsiConnectionAttributesTable();
}

void shutdown_tvxiScsi()
{
    deinit_iscsi_data();
    forget_iscsi_connection_baseline();
}

int tvxiScsi_handler(netsnmp_mib_handler* /*handler*/, netsnmp_handler_registration* /*reginfo*/,
                     netsnmp_agent_request_info* reqinfo, netsnmp_request_info* requests)
{
    if (reqinfo->mode == MODE_GET)
        for (netsnmp_request_info* request = requests; request; request = request->next) {
            const netsnmp_variable_list* var = request->requestvb;
            if (var->name_length >= 2 && var->name[var->name_length - 2] == kConditionObject)
                DEBUGMSGTL(("sas:tvxScsi", "tvxHostMibHealthStatusArray for ISCSI = %d\n",
                            mib_group_condition(tvxiScsi_group)));
        }
    return serve_group_scalars(tvxiScsi_group, {"tvxiScsi_handlery", "tvxiScsi_handler"},
                               reqinfo, requests);
}
