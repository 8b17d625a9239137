#include "host/clock.h"

#include <poll.h>

#include <cerrno>
#include <chrono>

#include "host/stop.h"

namespace {

time_t real_now()
{
    return time(nullptr);
}

// Sleeps the whole time unless a stop is requested, which ends the sleep
// at once (a signal that is no stop request does not shorten it).
void real_sleep_microseconds(unsigned long long microseconds)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::microseconds(microseconds);
    pollfd stop{host_stop_fd(), POLLIN, 0};
    while (!host_stop_requested()) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(end - Clock::now());
        if (left.count() <= 0)
            return;
        const timespec wait{static_cast<time_t>(left.count() / 1000000000),
                            static_cast<long>(left.count() % 1000000000)};
        ppoll(&stop, stop.fd >= 0 ? 1 : 0, &wait, nullptr);
    }
}

const ClockOps kRealClock = {real_now, real_sleep_microseconds};
const ClockOps* g_clock = &kRealClock;

}  // namespace

time_t host_now()
{
    return g_clock->now();
}

void host_sleep_seconds(unsigned seconds)
{
    g_clock->sleep_microseconds(static_cast<unsigned long long>(seconds) * 1000000ULL);
}

void host_sleep_microseconds(unsigned long long microseconds)
{
    g_clock->sleep_microseconds(microseconds);
}

void host_clock_install_fake(const ClockOps* ops)
{
    g_clock = ops ? ops : &kRealClock;
}
