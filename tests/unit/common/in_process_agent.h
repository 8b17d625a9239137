// A net-snmp master agent inside the test process, listening on a loopback
// UDP port, and a client session to it: requests go through the library's
// real dispatch (the registrations and their handlers), and the agent's
// notifications are captured as the library hands them on.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <string>
#include <vector>

struct Value {
    std::vector<oid> name;
    u_char type;
    long integer;
    std::string octets;  // octet strings, and OIDs as dotted text
};

struct Notification {
    std::vector<Value> varbinds;  // sysUpTime.0, snmpTrapOID.0, then the sender's
};

namespace in_process_agent {

// Once per process (the library's state is process-wide).
void start();

std::vector<Value> get(const std::vector<std::vector<oid>>& names);
Value get(const std::vector<oid>& name);
Value get_next(const std::vector<oid>& name);
// Every varbind below `root`, by GETNEXT.
std::vector<Value> walk(const std::vector<oid>& root);

// Notifications sent since the last call.
std::vector<Notification> take_notifications();

std::string dotted(const std::vector<oid>& name);

}  // namespace in_process_agent
