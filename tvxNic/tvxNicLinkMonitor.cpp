#include "tvxNic/tvxNicLinkMonitor.h"

#include <vector>

#include "common/periodic_check.h"
#include "main/logging.h"
#include "tvxNic/data_access/tvxnic.h"
#include "tvxNic/nic_table_load.h"
#include "tvxNic/tvxNicTrap.h"

time_t tvxNic_timeToScan = 0;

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

// Under the store's lock: probes the links of the store as it stands and
// rebuilds it only when one changed (a rebuild runs the host's network
// listings; an idle agent has no need of them), then makes the traps of the
// events found.
std::vector<TvxNicTrap> scan_links()
{
    NicMibVars& store = *nic_store();
    if (any_link_changed(store)) {
        agent_debug_log("tvxNic: statusChange Detected.\n");
        iTimeToRecache = 0;  // the rebuild now evaluates every link
        refreshed_nic_store();
    }
    std::vector<TvxNicTrap> traps;
    for (const NicLinkEvent& event : take_nic_link_events())
        traps.push_back(prepare_tvxnic_trap(store, event));
    return traps;
}

}  // namespace

int check_nic_link_status()
{
    if (!periodic_scan_due(tvxNic_timeToScan, kNicLinkCheckInterval))
        return 0;
    agent_debug_log("tvxNic2: check_nic_link_status() inside timeToScan...\n");

    if (!nic_store_initialized()) {
        agent_debug_log("tvxNic2: check_nic_link_status().  NicMibVars not yet initialized.  "
                        "Try to initialize...\n");
        refreshed_nic_store();
        if (!nic_store_initialized()) {
            agent_debug_log("tvxNic2: check_nic_link_status().  NicMibVars STILL NOT initialized "
                            "after call to pstrGetNicMibVariables(). Try again later...\n");
            return 0;
        }
    }

    if (lock_mibvar_mutex() != 0)
        return 0;
    std::vector<TvxNicTrap> traps = scan_links();
    unlock_mibvar_mutex();
    // Sent with the store unlocked: a request served in a trap's event pass
    // reads the store as the rebuild left it, and the group's condition is
    // already the one the traps report.
    for (TvxNicTrap& trap : traps)
        send_tvxnic_trap(trap);
    agent_debug_log("tvxNic: check_nic_link_status returns ...\n");
    return 0;
}
