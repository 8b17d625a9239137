// A stop request made `ms` from now by a timer signal, as SIGTERM makes
// it, and forgotten again when the test ends.
#pragma once

#include <signal.h>
#include <sys/time.h>

#include "host/stop.h"

inline void request_stop_on_alarm(int)
{
    host_request_stop();
}

class StopLater {
public:
    explicit StopLater(int ms)
    {
        host_stop_init();
        struct sigaction action{};
        action.sa_handler = request_stop_on_alarm;
        sigaction(SIGALRM, &action, &previous_);
        itimerval timer{{0, 0}, {ms / 1000, (ms % 1000) * 1000}};
        setitimer(ITIMER_REAL, &timer, nullptr);
    }
    ~StopLater()
    {
        itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &previous_, nullptr);
        host_stop_reset();
    }
    StopLater(const StopLater&) = delete;
    StopLater& operator=(const StopLater&) = delete;

private:
    struct sigaction previous_{};
};
