// The host's own SNMP agent as one logical entity: whether ESXi's SNMP
// service is enabled, its community and engine ID (from "localcli
// --formatter=xml system snmp get", parsed again only when
// "/etc/vmware/snmp.xml" has changed), and the host's management address
// (from the companion script intf-mgmt.py, which chooses it from the host's
// two IP listings: it is handed the snapshots the NIC store shares, so that
// it does not run them again).
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <sys/stat.h>

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

#include "common/host_lines.h"
#include "host/command.h"

inline constexpr size_t kTransportDomainLength = 9;

struct EntityLogicalData {
    int snmpEnabled;
    char community[256];
    char taddress[256];
    oid tdomain[kTransportDomainLength];
    char label[8];  // "IPv4" or "IPv6"
    char contextEngineId[256];
    char descr[256];
    time_t prevTimeStamp;  // modification time of snmp.xml at the last parse
    struct stat snmpXmlStat;
    time_t nextPollTime;
};

extern EntityLogicalData g_entity_logical;

// What one parse of the host's SNMP configuration found.
struct HostSnmpConfig {
    int enabled;
    char community[256];
    char engineId[256];
    bool usersExist;
};

// Parses the lines after the first of "localcli --formatter=xml system snmp
// get"; the community and the engine ID are taken only while enabled.
void parse_host_snmp_config(LineReader& lines, HostSnmpConfig* config);

// The text between the first ">" and the next "<" of a line taken at most
// 127 characters long (to its end when no "<" follows).
std::string xml_line_text(std::string_view line);

// The management address reported by intf-mgmt.py.
struct ManagementAddress {
    char address[256];
    bool ipv6;
};

// The listings handed to the script at most, together; longer ones it reads
// itself (a command line has its limits).
inline constexpr size_t kScriptListingsMax = 64u << 10;

// The command that runs `script` with the two IP listings as its inputs
// ("--ipv4-get TEXT --ipv6-address-list TEXT", each text quoted), or, when
// either listing is unread or they are too long, alone: the script then
// runs the listings itself.
std::string management_address_command(const std::string& script, const HostListing& ipv4,
                                       const HostListing& ipv6);

// The IPv4 address of the first "IPv4" line, or else the first global
// address of the "IPv6" line that follows it. False when neither is there.
bool parse_management_address(LineReader& lines, ManagementAddress* address);

// An address word without the decoration the script's output may carry
// (u ' , ] }), cut to 255 characters.
std::string management_address_word(std::string_view word);

void netsnmp_arch_entityLogical_init();

// The logical poll: at most every 120 s, refreshes the data above.
void netsnmp_arch_entityLogical_container_load();

// Fills the container with the one row while the host's SNMP service is
// enabled; 0 or -1.
int entityLogical_container_load(netsnmp_container* container);
