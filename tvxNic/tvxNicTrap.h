// The link traps of the network group: 18011 (connectivity restored) and
// 18012 (connectivity lost), sent for one physical adapter of the NIC store.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

struct NicMibVars;

inline constexpr int kTvxNicTrapConnectivityRestored = 18011;
inline constexpr int kTvxNicTrapConnectivityLost = 18012;

// Sends `trap_number` for the adapter at 0-based position `physNicIndex` of
// the NIC store, then lets the agent process one round of pending traffic.
// Returns 0 when sent (or when the number is neither link trap), 1 when the
// position is negative (or beyond the store). Called from inside the
// store's rebuild; it reads the store as it is.
int send_tvxnic_trap(int trap_number, int physNicIndex);

// The ten bindings of the trap for the adapter at `physNicIndex` (valid in
// `store`), in their order: sysName.0, tvxHoTrapFlags.0, the adapter's slot
// and port, the server system ID, the adapter's state, its model (as the
// PCI slot description of its bus and device/function), its part number,
// and the IPv4 (as ipAdEntAddr instance and value) and IPv6 address of the
// VMkernel interface that uses it. The caller frees the list.
netsnmp_variable_list* build_tvxnic_trap_varbinds(int trap_number, const NicMibVars& store,
                                                  int physNicIndex);
