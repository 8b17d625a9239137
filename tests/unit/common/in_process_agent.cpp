#include "tests/unit/common/in_process_agent.h"

#include <net-snmp/agent/net-snmp-agent-includes.h>
#include <net-snmp/agent/agent_callbacks.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace in_process_agent {
namespace {

netsnmp_session* g_client = nullptr;
std::vector<Notification> g_notifications;

struct PendingResponse {
    bool done = false;
    std::vector<Value> values;
};

Value to_value(const netsnmp_variable_list* var)
{
    Value value{std::vector<oid>(var->name, var->name + var->name_length), var->type, 0, {}};
    switch (var->type) {
    case ASN_INTEGER:
    case ASN_COUNTER:
    case ASN_GAUGE:
    case ASN_TIMETICKS:
        value.integer = *var->val.integer;
        break;
    case ASN_OCTET_STR:
        value.octets.assign(reinterpret_cast<const char*>(var->val.string), var->val_len);
        break;
    case ASN_OBJECT_ID:
        value.octets =
            dotted(std::vector<oid>(var->val.objid, var->val.objid + var->val_len / sizeof(oid)));
        break;
    default:
        break;
    }
    return value;
}

int on_response(int operation, netsnmp_session*, int, netsnmp_pdu* pdu, void* magic)
{
    auto* pending = static_cast<PendingResponse*>(magic);
    pending->done = true;
    if (operation == NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE && pdu)
        for (netsnmp_variable_list* var = pdu->variables; var; var = var->next_variable)
            pending->values.push_back(to_value(var));
    return 1;
}

int on_notification(int, int, void* server_arg, void*)
{
    Notification notification;
    for (netsnmp_variable_list* var = static_cast<netsnmp_pdu*>(server_arg)->variables; var;
         var = var->next_variable)
        notification.varbinds.push_back(to_value(var));
    g_notifications.push_back(notification);
    return 0;
}

// Keeps every blocking event pass short: the agent and the client share
// this thread, and the recipe's trap path blocks for one event.
void wake_up(unsigned int, void*) {}

std::vector<Value> request(int command, const std::vector<std::vector<oid>>& names)
{
    netsnmp_pdu* pdu = snmp_pdu_create(command);
    for (const auto& name : names)
        snmp_add_null_var(pdu, name.data(), name.size());
    PendingResponse pending;
    if (snmp_async_send(g_client, pdu, on_response, &pending) == 0) {
        snmp_free_pdu(pdu);
        throw std::runtime_error("could not send the request");
    }
    for (int pass = 0; !pending.done && pass < 200; ++pass)
        agent_check_and_process(1);
    if (!pending.done)
        throw std::runtime_error("no answer from the in-process agent");
    return pending.values;
}

// A port nobody listens on right now; the agent binds it a moment later.
int free_loopback_port()
{
    const int probe = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (probe < 0 || bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no loopback port for the in-process agent");
    close(probe);
    return ntohs(address.sin_port);
}

}  // namespace

void start()
{
    if (g_client)
        return;
    char directory[] = "/tmp/zog-agent-XXXXXX";
    if (!mkdtemp(directory))
        throw std::runtime_error("mkdtemp failed");
    const std::string address = "udp:127.0.0.1:" + std::to_string(free_loopback_port());

    netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_ROLE, 0);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_string(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_PORTS, address.c_str());
    setenv("SNMPCONFPATH", directory, 1);
    setenv("MIBS", "", 1);
    netsnmp_config_remember(const_cast<char*>("rocommunity public 127.0.0.1"));
    init_agent("zogunit");
    init_snmp("zogunit");
    rmdir(directory);  // it only kept the machine's own configuration out of the read
    if (init_master_agent() != 0)
        throw std::runtime_error("the in-process agent could not listen on " + address);
    snmp_register_callback(SNMP_CALLBACK_APPLICATION, SNMPD_CALLBACK_SEND_TRAP2,
                           on_notification, nullptr);
    snmp_alarm_register_hr({0, 50000}, SA_REPEAT, wake_up, nullptr);

    netsnmp_session session;
    snmp_sess_init(&session);
    session.version = SNMP_VERSION_2c;
    session.peername = const_cast<char*>(address.c_str());
    session.community = reinterpret_cast<u_char*>(const_cast<char*>("public"));
    session.community_len = 6;
    g_client = snmp_open(&session);
    if (!g_client)
        throw std::runtime_error("could not open a client session to " + address);
}

std::vector<Value> get(const std::vector<std::vector<oid>>& names)
{
    return request(SNMP_MSG_GET, names);
}

Value get(const std::vector<oid>& name)
{
    return get(std::vector<std::vector<oid>>{name}).at(0);
}

Value get_next(const std::vector<oid>& name)
{
    return request(SNMP_MSG_GETNEXT, {name}).at(0);
}

std::vector<Value> walk(const std::vector<oid>& root)
{
    std::vector<Value> found;
    std::vector<oid> cursor = root;
    for (;;) {
        const std::vector<Value> next = request(SNMP_MSG_GETNEXT, {cursor});
        if (next.empty() || next[0].type == SNMP_ENDOFMIBVIEW ||
            next[0].name.size() < root.size() ||
            !std::equal(root.begin(), root.end(), next[0].name.begin()))
            return found;
        found.push_back(next[0]);
        cursor = next[0].name;
    }
}

std::vector<Notification> take_notifications()
{
    return std::exchange(g_notifications, {});
}

std::string dotted(const std::vector<oid>& name)
{
    std::string text;
    for (oid part : name)
        text += (text.empty() ? "" : ".") + std::to_string(part);
    return text;
}

}  // namespace in_process_agent
