#include "tvxNic/tvxNicLinkMonitor.h"

#include "common/periodic_check.h"
#include "main/logging.h"
#include "tvxNic/data_access/tvxnic.h"

time_t timeToScan = 0;

namespace {

// True when an adapter's link differs from what the store last acted upon;
// the first such adapter is enough, the forced rebuild looks at them all.
bool any_link_changed(NicMibVars& store)
{
    for (int i = 0; i < store.physCount; ++i) {
        IfPhys& phys = store.phys[i];
        agent_debug_log("tvxNic2: native nic cmn [%d]. acquiring status \n", phys.native);
        const int link_status = get_phys_link_status_native_common(&phys);
        agent_debug_log("tvxNic2: physNic[%d] current linkStatus is [%d]\n", i, link_status);
        agent_debug_log("tvxNic2: physNic[%d] saved   linkStatus is [%d]\n", i,
                        phys.savedLinkStatus);
        if (link_status != phys.savedLinkStatus) {
            agent_debug_log("tvxNic2: Detected at least one link status changed or iLoop [%d].\n",
                            i);
            return true;
        }
    }
    return false;
}

}  // namespace

int check_nic_link_status()
{
    if (!periodic_scan_due(timeToScan, kNicLinkCheckInterval))
        return 0;
    agent_debug_log("tvxNic2: check_nic_link_status() inside timeToScan...\n");

    if (!nic_store_initialized()) {
        agent_debug_log("tvxNic2: check_nic_link_status().  NicMibVars not yet initialized.  "
                        "Try to initialize...\n");
        iGetLogicalInfo();
        if (!nic_store_initialized()) {
            agent_debug_log("tvxNic2: check_nic_link_status().  NicMibVars STILL NOT initialized "
                            "after call to pstrGetNicMibVariables(). Try again later...\n");
            return 0;
        }
    }

    if (lock_mibvar_mutex() != 0)
        return 0;
    if (any_link_changed(*iGetLogicalInfo())) {
        agent_debug_log("tvxNic: statusChange Detected.\n");
        iTimeToRecache = 0;  // the rebuild now evaluates every link
        iGetLogicalInfo();
    }
    unlock_mibvar_mutex();
    agent_debug_log("tvxNic: check_nic_link_status returns ...\n");
    return 0;
}
