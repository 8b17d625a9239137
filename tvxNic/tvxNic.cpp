#include "tvxNic/tvxNic.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include "common/enterprise.h"
#include "common/scalar_group.h"
#include "main/logging.h"
#include "tvxNic/ifTable.h"
#include "tvxNic/ifXTable.h"
#include "tvxNic/ipAddrTable.h"
#include "tvxNic/ipRouteTable.h"
#include "tvxNic/nic_table_load.h"
#include "tvxNic/tvxNicIfLogMapTable.h"
#include "tvxNic/tvxNicIfPhysAdapterTable.h"

namespace {

constexpr oid kOverallConditionObject = 2;
const oid tvxNicIfLogMapOverallCondition_oid[] = {TVX_ENTERPRISE_OID, 18, 2, 2,
                                                  kOverallConditionObject};

// Reading the overall condition may rebuild the store first; 0 tells the
// manager that the store could not be read for this request.
bool answer_overall_condition(netsnmp_variable_list* var, oid object)
{
    if (object != kOverallConditionObject)
        return false;
    long value = 0;
    with_nic_store([&](const NicMibVars& store) { value = store.MapOverallCondition; });
    snmp_set_var_typed_integer(var, ASN_INTEGER, value);
    return true;
}

}  // namespace

void publish_nic_group_condition(const NicMibVars& store)
{
    set_mib_group_condition(tvxNic_group, store.MibCondition);
}

void init_tvxNic()
{
    agent_debug_log("tvxNic: Initializing\n");
    InitLibTvxNic();

    initialize_table_tvxNicIfPhysAdapterTable();
    initialize_table_tvxNicIfLogMapTable();
    register_nic_scalar("tvxNicIfLogMapOverallCondition", tvxNicIfLogMapOverallCondition_handler,
                        tvxNicIfLogMapOverallCondition_oid,
                        OID_LENGTH(tvxNicIfLogMapOverallCondition_oid));

    initialize_table_interfaceTable();
    initialize_scalar_interfaceIfNumber();
    initialize_table_ifXTable();
    initialize_table_ipAddressTable();
    initialize_table_ipRouteTable();

    register_group_scalars("tvxNic", tvxNic_handler, tvxNic_group);
}

void shutdown_tvxNic()
{
    DeinitLibTvxNic();
}

int tvxNic_handler(netsnmp_mib_handler* /*handler*/, netsnmp_handler_registration* /*reginfo*/,
                   netsnmp_agent_request_info* reqinfo, netsnmp_request_info* requests)
{
    return serve_group_scalars(tvxNic_group, "tvxNic_handler", reqinfo, requests);
}

int tvxNicIfLogMapOverallCondition_handler(netsnmp_mib_handler* /*handler*/,
                                           netsnmp_handler_registration* /*reginfo*/,
                                           netsnmp_agent_request_info* reqinfo,
                                           netsnmp_request_info* requests)
{
    return serve_scalar_group("tvxNicIfLogMapOverallCondition_handler", reqinfo, requests,
                              answer_overall_condition);
}
