#include "main/main_loop.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <csignal>

#include "entityMIB/ent_mib_xml.h"
#include "main/logging.h"
#include "main/zoghelper.h"
#include "tvxHost/tvxHostOsMem.h"
#include "tvxNic/tvxNicLinkMonitor.h"

namespace {

volatile sig_atomic_t g_received_signal = 0;

// Only async-signal-safe work here: the message is written by the loop as
// soon as the interrupted wait returns.
void SignalHandler(int signal_number)
{
    g_received_signal = signal_number;
    keep_running = 0;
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
    struct sigaction action{};
    action.sa_handler = SignalHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the signal must end the wait
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

void run_periodic_step(int step)
{
    switch (step) {
    case 0:  // NIC link check
        check_nic_link_status();
        break;
    case 1:  // SAS drives
        break;
    case 2:  // IDE disks
        break;
    case 3:  // FC controllers
        break;
    case 4:  // NVMe disks
        break;
    case 5:  // microSD events
        break;
    case 6:  // memory, then the VMware entity XML
        update_mem_info();
        update_ent_mib_xml();
        break;
    default:
        break;
    }
}

void run_main_loop()
{
    int step = 0;
    while (keep_running) {
        const int processed = agent_check_and_process(1);
        if (processed < 0 || !keep_running)
            break;
        run_periodic_step(step);
        step = (step + 1) % kPeriodicStepCount;
    }
    log_received_signal();
}
