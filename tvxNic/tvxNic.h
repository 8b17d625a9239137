// The network group (tvxEnterprise.18): its scalars, the adapter tables, the
// MIB-II interface, address and route tables, and the group's condition in
// the host status arrays.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

inline constexpr unsigned kTvxNicGroup = 18;
inline constexpr int kTvxNicHealthSlot = 14;
inline constexpr int kTvxNicMibRevMajor = 1;
inline constexpr int kTvxNicMibRevMinor = 45;

// Registers everything the group serves and loads its tables once.
void init_tvxNic();
// Releases the NIC store (the registrations stay with the library).
void shutdown_tvxNic();

// The scalar groups "tvxNic" (revision and condition) and
// "tvxNicIfLogMapOverallCondition".
Netsnmp_Node_Handler tvxNic_handler;
Netsnmp_Node_Handler tvxNicIfLogMapOverallCondition_handler;

// The group roll-up rule, applied per adapter in store order: a failed (4)
// or degraded (3) adapter makes the result worse; an adapter of condition
// other (1) leaves a degraded or failed result alone and otherwise gives 1
// when its link has been up (`linkEverUp` 1) but 2 when it never was, so a
// port that was never cabled does not degrade the group.
int fold_nic_condition(int rolled_up, int adapter_condition, int linkEverUp);

// The same rule with the debug line of each roll-up: MapOverallCondition is
// folded right after each adapter is loaded, MibCondition over all adapters
// once they are.
int fold_map_overall_condition(int overall, int adapter_condition, int linkEverUp);
int fold_mib_condition(int mib_condition, int adapter_condition, int linkEverUp);

// Writes the group condition into health slot 14 and the group's record of
// the status array (which tvxNicMibCondition serves).
void publish_nic_mib_condition(int condition);
