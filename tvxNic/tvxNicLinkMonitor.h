// The link monitor: every 30 seconds the link of each physical adapter is
// probed through the NIC management library, and a link that differs from
// what the NIC store last acted upon forces an immediate store rebuild,
// which evaluates every adapter's link and sends the link traps.
#pragma once

#include <ctime>

inline constexpr int kNicLinkCheckInterval = 30;

// Seconds since the epoch before which the check does nothing; 0 at start.
extern time_t timeToScan;

// The periodic check of the main loop; returns 0.
int check_nic_link_status();
