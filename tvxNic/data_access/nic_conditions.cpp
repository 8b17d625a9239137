#include "tvxNic/data_access/nic_conditions.h"

#include "common/condition.h"
#include "main/logging.h"
#include "tvxNic/data_access/tvxnic.h"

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
