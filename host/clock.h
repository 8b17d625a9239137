// Wall clock and sleeps, behind one seam so that unit tests can run the
// agent's deadlines and pauses (handshake waits, the reset pause) on a fake
// clock. A stop request (host/stop.h) ends a real sleep at once.
#pragma once

#include <ctime>

struct ClockOps {
    time_t (*now)();
    void (*sleep_microseconds)(unsigned long long microseconds);
};

time_t host_now();
void host_sleep_seconds(unsigned seconds);
void host_sleep_microseconds(unsigned long long microseconds);

// Installs a fake clock for unit tests (nullptr restores the real one).
void host_clock_install_fake(const ClockOps* ops);
