// The link traps of the network group: 18011 (connectivity restored) and
// 18012 (connectivity lost), sent for a link event of the NIC store through
// the recipe's row trap: the adapter's row of tvxNicIfPhysAdapterTable and
// the group's binding list.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "tvxNic/data_access/tvxnic.h"

inline constexpr int kTvxNicTrapConnectivityRestored = 18011;
inline constexpr int kTvxNicTrapConnectivityLost = 18012;

// The ten bindings of the trap for the adapter at `physNicIndex` (valid in
// `store`), in their order: sysName.0, tvxHoTrapFlags.0, the adapter's slot
// and port, the server system ID, the adapter's state, its model (as the
// PCI slot description of its bus and device/function), its part number,
// and the IPv4 (as ipAdEntAddr instance and value) and IPv6 address of the
// VMkernel interface that uses it. The caller frees the list.
netsnmp_variable_list* build_tvxnic_trap_varbinds(int trap_number, const NicMibVars& store,
                                                  int physNicIndex);

// A link trap made from the store while it is locked, to be sent once it is
// not.
struct TvxNicTrap {
    int trap_number;
    int physNicIndex;
    netsnmp_variable_list* varbinds;  // nullptr when the event names no adapter of the store
};
TvxNicTrap prepare_tvxnic_trap(const NicMibVars& store, const NicLinkEvent& event);

// Sends a prepared trap (its bindings are freed), then lets the agent
// process one round of pending traffic. Returns 0 when sent, 1 when the
// trap names no adapter (a negative position, or one beyond the store).
int send_tvxnic_trap(TvxNicTrap& trap);
