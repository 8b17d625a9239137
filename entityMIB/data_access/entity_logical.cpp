#include "entityMIB/data_access/entity_logical.h"

#include <cstring>

#include "common/host_lines.h"
#include "common/ip_listings.h"
#include "common/listing_snapshots.h"
#include "common/table_rows.h"
#include "common/text_field.h"
#include "common/text_scan.h"
#include "entityMIB/entityLogical.h"
#include "host/clock.h"
#include "host/host_root.h"
#include "main/logging.h"
#include "common/host_identity.h"

EntityLogicalData g_entity_logical;

namespace {

constexpr int kPollIntervalSeconds = 120;
constexpr char kSnmpGetCommand[] = "localcli --formatter=xml system snmp get";
constexpr char kSnmpXmlFile[] = "/etc/vmware/snmp.xml";
constexpr char kAgentDataDir[] = "/opt/zoghelpr/data";
constexpr size_t kXmlLineMax = 127;

// TRANSPORT-ADDRESS-MIB: transportDomainUdpIpv4 and transportDomainUdpIpv6.
const oid kDomainUdpIpv4[kTransportDomainLength] = {1, 3, 6, 1, 2, 1, 100, 1, 1};
const oid kDomainUdpIpv6[kTransportDomainLength] = {1, 3, 6, 1, 2, 1, 100, 1, 2};

bool contains(std::string_view text, std::string_view what)
{
    return text.find(what) != std::string_view::npos;
}

// The two words from "Address" on; the second is the address word.
std::string_view address_word_after(std::string_view text, size_t address_at)
{
    std::string_view rest = text.substr(address_at);
    next_word(rest);
    return next_word(rest);
}

bool is_link_local_word(std::string_view word)
{
    return word.size() > 2 && word.substr(2).starts_with("fe80");
}

// The "{" groups of the IPv6 line, in order: the first whose address is
// not link-local.
bool first_global_ipv6(std::string_view line, ManagementAddress* address)
{
    size_t brace = line.find('{');
    while (brace != std::string_view::npos) {
        const std::string_view after = line.substr(brace + 1);
        const size_t next_brace = after.find('{');
        const std::string_view group = after.substr(0, next_brace);
        const size_t address_at = group.find("Address");
        if (address_at == std::string_view::npos)
            return false;
        const std::string_view word = address_word_after(group, address_at);
        if (is_link_local_word(word)) {
            agent_debug_log("entity_vmware:  Detected Scope link local. get next ipv6...\n");
        } else {
            const std::string filtered = management_address_word(word);
            agent_debug_log("entity_vmware: Scanned ipv6: [ %s ]\n", filtered.c_str());
            agent_debug_log("entity_vmware: Found valid IPv6 address!!\n");
            copy_text_field(address->address, filtered);
            address->ipv6 = true;
            agent_debug_log("entity_vmware:  IPv6 address: [%s]\n", address->address);
            return true;
        }
        brace = next_brace == std::string_view::npos ? next_brace : brace + 1 + next_brace;
    }
    return false;
}

// Reads the host's SNMP configuration; false when its output is unusable.
bool poll_host_snmp_config()
{
    LineReader localcli = LineReader::command(kSnmpGetCommand);
    if (!localcli.is_open()) {
        agent_debug_log("netsnmp_arch_entityLogical_container_load(): Unable to popen localcli "
                        "system snmp get \n");
        return false;
    }
    if (localcli.next() && !contains(localcli.view(), "xml")) {
        agent_debug_log("Unexpected contents in localcli system snmp get output.  "
                        "get_entlogdata() Failed.\n");
        return false;
    }
    EntityLogicalData& data = g_entity_logical;
    const time_t modified = data.snmpXmlStat.st_mtime;
    agent_debug_log("entity_vmware: snmpXmlCurrTime = 0x%x, prevTimeStamp = 0x%x\n",
                    static_cast<unsigned>(modified), static_cast<unsigned>(data.prevTimeStamp));
    if (modified > data.prevTimeStamp) {
        data.prevTimeStamp = modified;
        agent_debug_log("entity_vmware:  Detected CHANGE IN VMWARE SNMP XML FILE!\n");
        HostSnmpConfig config;
        parse_host_snmp_config(localcli, &config);
        data.snmpEnabled = config.enabled;
        if (config.enabled) {
            copy_text_field(data.community, config.community);
            copy_text_field(data.contextEngineId, config.engineId);
        }
    }
    return true;
}

void poll_management_address()
{
    EntityLogicalData& data = g_entity_logical;
    const std::string commands[] = {kIpv4InterfacesCommand, kIpv6AddressesCommand};
    const std::vector<ListingSnapshot> listings = listing_snapshots(commands);
    LineReader output = LineReader::command(management_address_command(
        host_path(kAgentDataDir) + "/intf-mgmt.py", *listings[0], *listings[1]));
    if (!output.is_open()) {
        agent_debug_log("netsnmp_arch_entityLogical_container_load(): Unable to popen python "
                        "int-mgmt.py \n");
        return;
    }
    // An address the script no longer reports is not served on.
    copy_text_field(data.label, "IPv4");
    memcpy(data.tdomain, kDomainUdpIpv4, sizeof(data.tdomain));
    data.taddress[0] = '\0';
    ManagementAddress address;
    if (parse_management_address(output, &address)) {
        copy_text_field(data.taddress, address.address);
        if (address.ipv6) {
            copy_text_field(data.label, "IPv6");
            memcpy(data.tdomain, kDomainUdpIpv6, sizeof(data.tdomain));
        }
    }
    output.close();

    DistroId distro;
    getDistro(&distro);
    copy_text_field(data.descr,
                    std::string(distro.longDescription) + " SNMP Agent over " + data.label);
}

}  // namespace

std::string management_address_command(const std::string& script, const HostListing& ipv4,
                                       const HostListing& ipv6)
{
    std::string command = "python " + shell_quote(script);
    const auto text_of = [](const HostListing& listing) {
        std::string text;
        for (const std::string& line : listing.lines)
            text += line;
        return text;
    };
    const std::string ipv4_text = text_of(ipv4), ipv6_text = text_of(ipv6);
    if (!ipv4.ran || !ipv6.ran || ipv4_text.size() + ipv6_text.size() > kScriptListingsMax)
        return command;
    return command + " --ipv4-get " + shell_quote(ipv4_text) + " --ipv6-address-list " +
           shell_quote(ipv6_text);
}

std::string xml_line_text(std::string_view line)
{
    line = without_line_end(line.substr(0, kXmlLineMax));
    const size_t open = line.find('>');
    if (open == std::string_view::npos)
        return {};
    const std::string_view text = line.substr(open + 1);
    return std::string(text.substr(0, text.find('<')));
}

void parse_host_snmp_config(LineReader& lines, HostSnmpConfig* config)
{
    memset(config, 0, sizeof(*config));
    std::string community;
    while (lines.next()) {
        if (!contains(lines.view(), "communities"))
            continue;
        if (lines.next() && lines.next() && contains(lines.view(), "<string>"))
            community = xml_line_text(lines.view());
        break;
    }
    while (lines.next()) {
        if (!contains(lines.view(), "enable"))
            continue;
        config->enabled = lines.next() && contains(lines.view(), "true");
        break;
    }
    agent_debug_log("entity_vmware:  snmpEnabled value is [ %d ]\n", config->enabled);
    if (!config->enabled)
        return;
    copy_text_field(config->community, community);

    std::string engine_id;
    while (lines.next()) {
        const std::string_view line = lines.view();
        if (contains(line, "engineid")) {
            if (lines.next() && contains(lines.view(), "<string>")) {
                engine_id = xml_line_text(lines.view());
                agent_debug_log("entity_vmware:  engineId is [ %s ]\n", engine_id.c_str());
            }
        } else if (contains(line, "\"users\"")) {
            if (lines.next() && lines.next() && contains(lines.view(), "<string>")) {
                agent_debug_log("entity_vmware: detected Users exist!\n");
                config->usersExist = true;
                copy_text_field(config->engineId, engine_id);
            }
            break;
        }
    }
}

std::string management_address_word(std::string_view word)
{
    std::string address;
    for (char c : word) {
        if (c == 'u' || c == '\'' || c == ',' || c == ']' || c == '}')
            continue;
        if (address.size() == sizeof(ManagementAddress::address) - 1)
            break;
        address += c;
    }
    return address;
}

bool parse_management_address(LineReader& lines, ManagementAddress* address)
{
    memset(address, 0, sizeof(*address));
    bool found_ipv4_line = false;
    while (lines.next()) {
        if (contains(lines.view(), "IPv4")) {
            found_ipv4_line = true;
            break;
        }
    }
    if (found_ipv4_line) {
        const std::string_view line = lines.view();
        const size_t address_at = line.find("Address");
        if (address_at != std::string_view::npos) {
            agent_debug_log("entity_vmware:  Found IPv4 address!!\n");
            copy_text_field(address->address,
                            management_address_word(address_word_after(line, address_at)));
            agent_debug_log("entity_vmware: IPv4 address: [%s]\n", address->address);
            return true;
        }
    }
    if (!lines.next() || !contains(lines.view(), "IPv6"))
        return false;
    return first_global_ipv6(lines.view(), address);
}

void netsnmp_arch_entityLogical_init()
{
    memset(&g_entity_logical, 0, sizeof(g_entity_logical));
}

void netsnmp_arch_entityLogical_container_load()
{
    EntityLogicalData& data = g_entity_logical;
    const time_t now = host_now();
    if (now < data.nextPollTime)
        return;
    agent_debug_log("entity:  time to Poll logical entity mib data...");
    if (stat(host_path(kSnmpXmlFile).c_str(), &data.snmpXmlStat) != 0)
        memset(&data.snmpXmlStat, 0, sizeof(data.snmpXmlStat));
    data.nextPollTime = now + kPollIntervalSeconds;

    // Output that cannot be read says nothing new: what was parsed before
    // (and the address last found) stays.
    if (!poll_host_snmp_config())
        return;
    if (data.snmpEnabled)
        poll_management_address();
}

int entityLogical_container_load(netsnmp_container* container)
{
    agent_debug_log("entity_vmware:  entityLogical_container_load.  container = %p\n",
                    static_cast<void*>(container));
    netsnmp_arch_entityLogical_container_load();
    if (!g_entity_logical.snmpEnabled)
        return 0;
    entityLogical_entry* entry = entityLogical_createEntry(container, 1);
    if (!entry) {
        agent_debug_log("entity_vmware:  entityLogical_container_load.  createEntry FAILED!\n");
        return -1;
    }
    const EntityLogicalData& data = g_entity_logical;
    copy_text_field(entry->entLogicalDescr, data.descr);
    copy_text_field(entry->entLogicalCommunity, data.community);
    copy_text_field(entry->entLogicalTAddress, data.taddress);
    memcpy(entry->entLogicalTDomain, data.tdomain, sizeof(entry->entLogicalTDomain));
    entry->entLogicalTDomain_len = kTransportDomainLength;
    copy_text_field(entry->entLogicalContextEngineID, data.contextEngineId);
    agent_debug_log("entity_vmware: loading logicalTAddress [ %s ]\n", entry->entLogicalTAddress);
    if (insert_row_entry(container, entry) != 0)
        return -1;
    agent_debug_log("entity_vmware: loaded %d entityLogical entries\n",
                    static_cast<int>(CONTAINER_SIZE(container)));
    return 0;
}
