#include "main/main_loop.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <csignal>

#include "common/trap.h"
#include "host/stop.h"
#include "main/logging.h"
#include "main/mib_modules.h"
#include "main/zoghelper.h"

namespace {

volatile sig_atomic_t g_received_signal = 0;

// Only async-signal-safe work here: the message is written by the loop as
// soon as the interrupted wait returns.
void SignalHandler(int signal_number)
{
    g_received_signal = signal_number;
    keep_running = 0;
    host_request_stop();
}

// The stop request's descriptor among the library's own: a signal that
// arrives between two waits still ends the next one at once.
void stop_request_arrived(int /*fd*/, void* /*data*/)
{
}

// The library's wait ends on its own timers; this one makes it end at least
// once a second, so that every periodic check comes round on its own
// interval whether or not requests arrive (each check still waits out its
// interval itself).
constexpr unsigned kLoopTurnSeconds = 1;

void loop_turn(unsigned /*clientreg*/, void* /*clientarg*/)
{
}

void log_received_signal()
{
    if (g_received_signal != 0) {
        agent_syslog("zoghelper: SignalHandler: Received signal %d.",
                     static_cast<int>(g_received_signal));
        g_received_signal = 0;
    }
}

}  // namespace

void install_signal_handlers()
{
    host_stop_init();
    struct sigaction action{};
    action.sa_handler = SignalHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the signal must end the wait
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

void run_main_loop()
{
    if (host_stop_fd() >= 0)
        register_readfd(host_stop_fd(), stop_request_arrived, nullptr);
    snmp_alarm_register(kLoopTurnSeconds, SA_REPEAT, loop_turn, nullptr);
    int step = 0;
    while (keep_running) {
        const int processed = agent_check_and_process(1);
        if (processed < 0 || !keep_running)
            break;
        send_pending_traps();  // a session registered again gets what waited
        run_periodic_step(step);
        step = (step + 1) % kPeriodicStepCount;
    }
    log_received_signal();
}
