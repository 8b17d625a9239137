#include "host/stop.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kStopGrace{2000};

volatile sig_atomic_t g_stop_requested = 0;
int g_wake[2] = {-1, -1};
bool g_grace_started = false;
Clock::time_point g_grace_end;

void drain_wake_pipe()
{
    char buffer[64];
    while (g_wake[0] >= 0 && read(g_wake[0], buffer, sizeof(buffer)) > 0) {
    }
}

}  // namespace

void host_stop_init()
{
    if (g_wake[0] >= 0)
        return;
    if (pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        g_wake[0] = g_wake[1] = -1;
}

void host_request_stop()
{
    const int saved_errno = errno;
    g_stop_requested = 1;
    if (g_wake[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = write(g_wake[1], &byte, 1);
    }
    errno = saved_errno;
}

bool host_stop_requested()
{
    return g_stop_requested != 0;
}

int host_stop_fd()
{
    return g_wake[0];
}

void host_stop_restart_grace()
{
    if (!host_stop_requested())
        return;
    g_grace_started = true;
    g_grace_end = Clock::now() + kStopGrace;
}

int host_stop_bounded_wait_ms(int timeout_ms)
{
    if (!host_stop_requested())
        return timeout_ms;
    const Clock::time_point now = Clock::now();
    if (!g_grace_started) {
        g_grace_started = true;
        g_grace_end = now + kStopGrace;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(g_grace_end - now);
    const int grace_ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    return timeout_ms < 0 || timeout_ms > grace_ms ? grace_ms : timeout_ms;
}

void host_stop_reset()
{
    g_stop_requested = 0;
    g_grace_started = false;
    drain_wake_pipe();
}
