#include "tvxNic/tvxNic.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include "common/condition.h"
#include "common/enterprise.h"
#include "common/scalar_group.h"
#include "main/logging.h"
#include "tvxHost/tvxHostStatus.h"
#include "tvxNic/data_access/tvxnic.h"
#include "tvxNic/ifTable.h"
#include "tvxNic/ipAddrTable.h"
#include "tvxNic/ipRouteTable.h"
#include "tvxNic/nic_table_load.h"
#include "tvxNic/tvxNicIfLogMapTable.h"
#include "tvxNic/tvxNicIfPhysAdapterTable.h"

namespace {

const oid tvxNic_oid[] = {TVX_ENTERPRISE_OID, 18, 1};
const oid tvxNicIfLogMap_oid[] = {TVX_ENTERPRISE_OID, 18, 2, 2};

enum : oid {
    kTvxNicMibRevMajorObject = 1,
    kTvxNicMibRevMinorObject = 2,
    kTvxNicMibConditionObject = 3,
    kOverallConditionObject = 2,
};

bool answer_tvxNic(netsnmp_variable_list* var, oid object)
{
    long value;
    switch (object) {
    case kTvxNicMibRevMajorObject:
        value = kTvxNicMibRevMajor;
        break;
    case kTvxNicMibRevMinorObject:
        value = kTvxNicMibRevMinor;
        break;
    case kTvxNicMibConditionObject:
        value = tvxHostMibHealthStatusArray[kTvxNicHealthSlot];
        break;
    default:
        return false;
    }
    snmp_set_var_typed_integer(var, ASN_INTEGER, value);
    return true;
}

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

int fold_nic_condition(int rolled_up, int adapter_condition, int linkEverUp)
{
    switch (adapter_condition) {
    case TVX_CONDITION_OK:
        return rolled_up;
    case TVX_CONDITION_FAILED:
        return TVX_CONDITION_FAILED;
    case TVX_CONDITION_DEGRADED:
        return rolled_up == TVX_CONDITION_FAILED ? rolled_up : TVX_CONDITION_DEGRADED;
    default:
        if (rolled_up == TVX_CONDITION_DEGRADED || rolled_up == TVX_CONDITION_FAILED)
            return rolled_up;
        return linkEverUp == kLinkUp ? TVX_CONDITION_OTHER : TVX_CONDITION_OK;
    }
}

int fold_map_overall_condition(int overall, int adapter_condition, int linkEverUp)
{
    if (adapter_condition == TVX_CONDITION_OK)
        return overall;
    agent_debug_log("tvxNic2: Updating NicMibVars.MapOverallCondition...\n");
    return fold_nic_condition(overall, adapter_condition, linkEverUp);
}

int fold_mib_condition(int mib_condition, int adapter_condition, int linkEverUp)
{
    if (adapter_condition == TVX_CONDITION_OK)
        return mib_condition;
    agent_debug_log("tvxNic2: Updating NicMibVars.MibCondition...\n");
    return fold_nic_condition(mib_condition, adapter_condition, linkEverUp);
}

void publish_nic_mib_condition(int condition)
{
    set_group_condition(kTvxNicGroup, kTvxNicHealthSlot, condition);
}

void init_tvxNic()
{
    agent_debug_log("tvxNic: Initializing\n");
    // The group's record is complete but not flagged until everything is
    // registered.
    unsigned char* record = tvxHostMibStatusArray + 4 * kTvxNicGroup;
    record[1] = TVX_CONDITION_OK;
    record[2] = kTvxNicMibRevMajor;
    record[3] = kTvxNicMibRevMinor;
    tvxHostMibHealthStatusArray[kTvxNicHealthSlot] = TVX_CONDITION_OK;

    InitLibTvxNic();

    initialize_table_tvxNicIfPhysAdapterTable();
    initialize_table_tvxNicIfLogMapTable();
    register_scalar_group("tvxNicIfLogMapOverallCondition",
                          tvxNicIfLogMapOverallCondition_handler, tvxNicIfLogMap_oid,
                          OID_LENGTH(tvxNicIfLogMap_oid), kOverallConditionObject,
                          kOverallConditionObject);

    initialize_table_interfaceTable();
    initialize_scalar_interfaceIfNumber();
    initialize_table_ipAddressTable();
    initialize_table_ipRouteTable();

    register_scalar_group("tvxNic", tvxNic_handler, tvxNic_oid, OID_LENGTH(tvxNic_oid),
                          kTvxNicMibRevMajorObject, kTvxNicMibConditionObject);
    record[0] = 1;
}

void shutdown_tvxNic()
{
    DeinitLibTvxNic();
}

int tvxNic_handler(netsnmp_mib_handler* /*handler*/, netsnmp_handler_registration* /*reginfo*/,
                   netsnmp_agent_request_info* reqinfo, netsnmp_request_info* requests)
{
    return serve_scalar_group("tvxNic_handler", reqinfo, requests, answer_tvxNic);
}

int tvxNicIfLogMapOverallCondition_handler(netsnmp_mib_handler* /*handler*/,
                                           netsnmp_handler_registration* /*reginfo*/,
                                           netsnmp_agent_request_info* reqinfo,
                                           netsnmp_request_info* requests)
{
    return serve_scalar_group("tvxNicIfLogMapOverallCondition_handler", reqinfo, requests,
                              answer_overall_condition);
}
