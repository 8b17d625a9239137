// The floor of the agent's request path: an AgentX sub-agent on the same
// "zqmpx:" transport and management-processor bridge that serves a fixed
// list of varbinds (recorded from a walk of the real agent) from one sorted
// array. Whatever the real agent spends above this is its own handlers,
// caches and loads.
//
//   zog_reference_agent SHAPE_FILE
//
// SHAPE_FILE lines: "R <oid>" registers a subtree; "<oid> <type> <value>"
// is one varbind, <type> one of i (INTEGER), u (Unsigned32), c (Counter32),
// g (Gauge32), t (TimeTicks), C (Counter64), a (IpAddress, dotted),
// o (OID, dotted), x (octets as hex, "-" for none).
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <arpa/inet.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/host_root.h"
#include "snmplib/transports/snmpZQMPXDomain.h"

namespace {

constexpr char kAppName[] = "zogreference";

struct StaticVarbind {
    std::vector<oid> name;
    u_char type = ASN_NULL;
    std::string value;  // the bytes snmp_set_var_typed_value takes for the type
};

std::vector<StaticVarbind> g_varbinds;  // sorted by name
volatile sig_atomic_t g_running = 1;

bool parse_oid(const std::string& text, std::vector<oid>& out)
{
    oid buffer[MAX_OID_LEN];
    size_t length = MAX_OID_LEN;
    if (!read_objid(text.c_str(), buffer, &length))
        return false;
    out.assign(buffer, buffer + length);
    return true;
}

template <typename T>
std::string bytes_of(const T& value)
{
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

bool parse_value(char type, const std::string& text, StaticVarbind& vb)
{
    switch (type) {
    case 'i': vb.type = ASN_INTEGER; vb.value = bytes_of(std::stol(text)); return true;
    case 'u': vb.type = ASN_UNSIGNED; vb.value = bytes_of(std::stoul(text)); return true;
    case 'c': vb.type = ASN_COUNTER; vb.value = bytes_of(std::stoul(text)); return true;
    case 'g': vb.type = ASN_GAUGE; vb.value = bytes_of(std::stoul(text)); return true;
    case 't': vb.type = ASN_TIMETICKS; vb.value = bytes_of(std::stoul(text)); return true;
    case 'C': {
        const unsigned long long v = std::stoull(text);
        counter64 c{static_cast<u_long>(v >> 32), static_cast<u_long>(v & 0xffffffffULL)};
        vb.type = ASN_COUNTER64;
        vb.value = bytes_of(c);
        return true;
    }
    case 'a': {
        in_addr address{};
        if (inet_pton(AF_INET, text.c_str(), &address) != 1)
            return false;
        vb.type = ASN_IPADDRESS;
        vb.value = bytes_of(address.s_addr);
        return true;
    }
    case 'o': {
        std::vector<oid> value;
        if (!parse_oid(text, value))
            return false;
        vb.type = ASN_OBJECT_ID;
        vb.value.assign(reinterpret_cast<const char*>(value.data()), value.size() * sizeof(oid));
        return true;
    }
    case 'x':
        vb.type = ASN_OCTET_STR;
        vb.value.clear();
        for (size_t i = 0; text != "-" && i + 1 < text.size(); i += 2)
            vb.value.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
        return true;
    default:
        return false;
    }
}

bool name_less(const StaticVarbind& a, const StaticVarbind& b)
{
    return snmp_oid_compare(a.name.data(), a.name.size(), b.name.data(), b.name.size()) < 0;
}

void set_value(netsnmp_request_info* request, const StaticVarbind& vb)
{
    snmp_set_var_typed_value(request->requestvb, vb.type,
                             reinterpret_cast<const u_char*>(vb.value.data()), vb.value.size());
}

// GET: the exact name. GETNEXT: the first name after the request's inside
// this registration; none leaves the varbind alone, so the library moves on
// to the next subtree.
int serve_static(netsnmp_mib_handler*, netsnmp_handler_registration* reginfo,
                 netsnmp_agent_request_info* reqinfo, netsnmp_request_info* requests)
{
    for (netsnmp_request_info* request = requests; request; request = request->next) {
        if (request->processed)
            continue;
        StaticVarbind key;
        key.name.assign(request->requestvb->name,
                        request->requestvb->name + request->requestvb->name_length);
        if (reqinfo->mode == MODE_GET) {
            auto found = std::lower_bound(g_varbinds.begin(), g_varbinds.end(), key, name_less);
            if (found != g_varbinds.end() && !name_less(key, *found))
                set_value(request, *found);
            else
                netsnmp_set_request_error(reqinfo, request, SNMP_NOSUCHINSTANCE);
        } else if (reqinfo->mode == MODE_GETNEXT) {
            auto next = std::upper_bound(g_varbinds.begin(), g_varbinds.end(), key, name_less);
            if (next == g_varbinds.end() ||
                netsnmp_oid_is_subtree(reginfo->rootoid, reginfo->rootoid_len, next->name.data(),
                                       next->name.size()) != 0)
                continue;
            snmp_set_var_objid(request->requestvb, next->name.data(), next->name.size());
            set_value(request, *next);
        }
    }
    return SNMP_ERR_NOERROR;
}

bool register_subtree(const std::string& text)
{
    std::vector<oid> root;
    if (!parse_oid(text, root))
        return false;
    netsnmp_handler_registration* registration = netsnmp_create_handler_registration(
        text.c_str(), serve_static, root.data(), root.size(), HANDLER_CAN_RONLY);
    return registration && netsnmp_register_handler(registration) == MIB_REGISTERED_OK;
}

// Reads the varbinds; registrations wait until the session is open.
bool load_shape(const char* path, std::vector<std::string>& subtrees)
{
    std::ifstream in(path);
    if (!in)
        return false;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        std::istringstream fields(line);
        std::string first, type, value;
        if (!(fields >> first))
            continue;
        if (first == "R" && fields >> value) {
            subtrees.push_back(value);
            continue;
        }
        StaticVarbind vb;
        if (!(fields >> type >> value) || type.size() != 1 || !parse_oid(first, vb.name) ||
            !parse_value(type[0], value, vb)) {
            fprintf(stderr, "%s:%d: not a varbind line\n", path, number);
            return false;
        }
        g_varbinds.push_back(std::move(vb));
    }
    std::sort(g_varbinds.begin(), g_varbinds.end(), name_less);
    return true;
}

void stop(int)
{
    g_running = 0;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s SHAPE_FILE\n", argv[0]);
        return 2;
    }
    host_root_init();
    snmp_enable_stderrlog();
    netsnmp_ds_set_string(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_X_SOCKET, "zqmpx:");
    netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_ROLE, 1);
    init_agent(kAppName);
    // The same session settings as the daemon's, so the path is the same.
    netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, kHelloParamSlot, 4);
    netsnmp_ds_set_int(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_TIMEOUT, 120000000);
    netsnmp_ds_set_int(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_PING_INTERVAL, 15);
    netsnmp_mpx_ctor();
    init_snmp(kAppName);

    std::vector<std::string> subtrees;
    if (!load_shape(argv[1], subtrees)) {
        fprintf(stderr, "cannot read the shape file %s\n", argv[1]);
        return 1;
    }
    for (const std::string& subtree : subtrees) {
        if (!register_subtree(subtree)) {
            fprintf(stderr, "cannot register %s\n", subtree.c_str());
            return 1;
        }
    }
    fprintf(stderr, "serving %zu varbinds in %zu subtrees\n", g_varbinds.size(), subtrees.size());
    send_easy_trap(SNMP_TRAP_COLDSTART, 0);

    struct sigaction action{};
    action.sa_handler = stop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    while (g_running) {
        if (agent_check_and_process(1) < 0)
            break;
    }
    snmp_shutdown(kAppName);
    return 0;
}
