// The link traps of the network group: 18011 (connectivity restored) and
// 18012 (connectivity lost), sent for one physical adapter of the NIC store.
#pragma once

inline constexpr int kTvxNicTrapConnectivityRestored = 18011;
inline constexpr int kTvxNicTrapConnectivityLost = 18012;

// Sends `trap_number` for the adapter at 0-based position `physNicIndex` of
// the NIC store, then lets the agent process one round of pending traffic.
// Returns 0 when sent (or when the number is neither link trap), 1 when the
// position is negative. The caller holds the store (this reads it as is).
int send_tvxnic_trap(int trap_number, int physNicIndex);
