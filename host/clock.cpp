#include "host/clock.h"

#include <cerrno>

namespace {

time_t real_now()
{
    return time(nullptr);
}

void real_sleep_microseconds(unsigned long long microseconds)
{
    timespec left{static_cast<time_t>(microseconds / 1000000),
                  static_cast<long>(microseconds % 1000000) * 1000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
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
