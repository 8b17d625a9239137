// The link monitor: every 30 seconds the link of each physical adapter is
// probed through the NIC management library, and a link that differs from
// what the NIC store last acted upon forces an immediate store rebuild,
// which evaluates every adapter's link; the monitor then publishes the
// group's condition and sends the link traps of the events the rebuild
// found.
#pragma once

#include <ctime>

inline constexpr int kNicLinkCheckInterval = 30;

// Seconds since the epoch before which the check does nothing; 0 at start.
extern time_t tvxNic_timeToScan;

// The periodic check of the main loop; returns 0.
int check_nic_link_status();
