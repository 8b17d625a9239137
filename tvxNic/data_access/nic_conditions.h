// The network group's condition roll-ups over the store's adapters, which
// every rebuild recomputes: MapOverallCondition adapter by adapter as each
// is loaded, MibCondition over all of them once they are.
#pragma once

// The roll-up rule, applied per adapter in store order: a failed (4) or
// degraded (3) adapter makes the result worse; an adapter of condition
// other (1) leaves a degraded or failed result alone and otherwise gives 1
// when its link has been up (`linkEverUp` 1) but 2 when it never was, so a
// port that was never cabled does not degrade the group.
int fold_nic_condition(int rolled_up, int adapter_condition, int linkEverUp);

// The same rule with the debug line of each roll-up.
int fold_map_overall_condition(int overall, int adapter_condition, int linkEverUp);
int fold_mib_condition(int mib_condition, int adapter_condition, int linkEverUp);
