// What the management-processor fuzz targets share: the in-process channel
// device of the transport's unit tests on every channel path, sleeps that
// return at once, and a host root whose virtual syslog takes the event-log
// texts (so no input reaches this machine's syslog).
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "host/clock.h"
#include "host/host_root.h"
#include "tests/unit/transport/fake_mpx_device.h"

namespace mpx_fuzz {

inline time_t real_now()
{
    return time(nullptr);
}

inline void no_sleep(unsigned long long) {}

inline const ClockOps kInstantClock = {real_now, no_sleep};

inline int g_syslog = -1;

// Installs the fake channel and returns it.
inline FakeMpxDevice& set_up_channel()
{
    static char root[] = "/tmp/zog-fuzz-XXXXXX";
    if (mkdtemp(root) == nullptr)
        abort();
    setenv("ZOG_HOST_ROOT", root, 1);
    host_root_init();
    const std::string dev = std::string(root) + "/dev";
    mkdir(dev.c_str(), 0755);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof(address.sun_path), "%s/log", dev.c_str());
    g_syslog = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    if (bind(g_syslog, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        abort();
    snmp_disable_log();
    host_clock_install_fake(&kInstantClock);
    return FakeMpxDevice::install();
}

// Throws away the syslog lines one input wrote.
inline void drain_syslog()
{
    char line[4096];
    while (recv(g_syslog, line, sizeof(line), MSG_DONTWAIT) > 0) {
    }
}

}  // namespace mpx_fuzz
