#include "entityMIB/ent_mib_xml.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>
#include <utility>

#include "common/byte_order.h"
#include "host/clock.h"
#include "host/host_root.h"
#include "main/logging.h"
#include "snmplib/transports/mpx_channel.h"

namespace {

constexpr char kAppType[] = "zoghelper";
constexpr int kWriteIntervalSeconds = 1800;

// Reply layouts of the management processor's network settings.
constexpr size_t kReplyStatusOffset = 8;
constexpr size_t kIpv6FlagsOffset = 12;
constexpr uint32_t kIpv6AddressesPresent = 0x1;
constexpr size_t kIpv6EntriesOffset = 20;
constexpr size_t kIpv6EntrySize = 20;
constexpr size_t kIpv6EntryCount = 12;
constexpr size_t kIpv6SelectorOffset = 18;
constexpr size_t kIpv4AddressOffset = 32;
constexpr int kIpv4ReplyMinimum = kIpv4AddressOffset + 4;

time_t g_next_write_time = 0;
constexpr size_t kCommunityMax = 255;
std::string g_community = kEntMibXmlDefaultCommunity;

// A community goes into an XML element as it stands, so it must not be
// able to end the element.
bool is_acceptable_community(std::string_view value)
{
    if (value.empty() || value.size() > kCommunityMax)
        return false;
    for (const char c : value)
        if (c < 0x21 || c > 0x7E || strchr("<>&\"'", c))
            return false;
    return true;
}

void parse_community_setting(const char* /*token*/, char* line)
{
    std::string_view value = line ? line : "";
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && strchr(" \t\r\n", value.back()))
        value.remove_suffix(1);
    if (!is_acceptable_community(value)) {
        config_perror("entMibXmlCommunity takes one word of 1 to 255 printable characters "
                      "without <, >, &, or quotes; the setting is ignored");
        return;
    }
    g_community.assign(value);
}

void reset_community_setting()
{
    g_community = kEntMibXmlDefaultCommunity;
}

// The library's configuration reader writes every line it reads to its
// debug output ("read_config" tokens, and every token with -DALL), the
// community setting among them: debug output is held back while the
// configuration files are read.
int g_debugging_outside_reads = 0;

int hold_debugging(int /*major*/, int /*minor*/, void* /*server*/, void* /*client*/)
{
    g_debugging_outside_reads = snmp_get_do_debugging();
    snmp_set_do_debugging(0);
    return SNMPERR_SUCCESS;
}

int resume_debugging(int /*major*/, int /*minor*/, void* /*server*/, void* /*client*/)
{
    snmp_set_do_debugging(g_debugging_outside_reads);
    return SNMPERR_SUCCESS;
}

void keep_configuration_lines_out_of_debug_output()
{
    for (const auto& [before, after] : {std::pair{SNMP_CALLBACK_PRE_PREMIB_READ_CONFIG,
                                                  SNMP_CALLBACK_POST_PREMIB_READ_CONFIG},
                                        std::pair{SNMP_CALLBACK_PRE_READ_CONFIG,
                                                  SNMP_CALLBACK_POST_READ_CONFIG}}) {
        netsnmp_register_callback(SNMP_CALLBACK_LIBRARY, before, hold_debugging, nullptr,
                                  NETSNMP_CALLBACK_HIGHEST_PRIORITY);
        // Before the library's own work after the reading (the AgentX session).
        netsnmp_register_callback(SNMP_CALLBACK_LIBRARY, after, resume_debugging, nullptr,
                                  NETSNMP_CALLBACK_HIGHEST_PRIORITY);
    }
}

// One exchange on a channel opened for it; 0 or -1.
int query_mpx(uint16_t command, uint8_t* reply, size_t reply_size, int* reply_length)
{
    const int fd = mpx_channel_open();
    if (fd < 0)
        return -1;
    uint8_t request[kMpxChannelHeaderSize] = {};
    const int rc =
        mpx_channel_exchange(fd, command, request, sizeof(request), reply, reply_size, reply_length);
    mpx_channel_close(fd);
    return rc;
}

// The IPv6 address, or false when the query failed or found none.
bool query_mpx_ipv6(std::string* address)
{
    uint8_t reply[kMpxIpv6ReplySize] = {};
    int length = 0;
    if (query_mpx(kMpxCommandIpv6Settings, reply, sizeof(reply), &length) != 0 ||
        get_le32(reply + kReplyStatusOffset) != 0)
        return false;
    *address = mpx_ipv6_address_text(reply);
    return !address->empty();
}

// A reply too short to hold the address counts as a failed query.
bool query_mpx_ipv4(std::string* address)
{
    uint8_t reply[kMpxIpv4ReplySize] = {};
    int length = 0;
    if (query_mpx(kMpxCommandIpv4Settings, reply, sizeof(reply), &length) != 0 ||
        length < kIpv4ReplyMinimum)
        return false;
    *address = mpx_ipv4_address_text(reply);
    return true;
}

void remove_file(const std::string& path)
{
    if (!path.empty())
        unlink(path.c_str());
}

bool write_all(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

void ent_mib_xml_register_config()
{
    register_config_handler(kAppType, kEntMibXmlCommunityToken, parse_community_setting,
                            reset_community_setting, "community written into the entity XML");
    keep_configuration_lines_out_of_debug_output();
}

const char* ent_mib_xml_community()
{
    return g_community.c_str();
}

std::string mpx_ipv6_address_text(const uint8_t* reply)
{
    if (!(get_le32(reply + kIpv6FlagsOffset) & kIpv6AddressesPresent))
        return {};
    for (size_t e = 0; e < kIpv6EntryCount; ++e) {
        const uint8_t* entry = reply + kIpv6EntriesOffset + e * kIpv6EntrySize;
        if (entry[kIpv6SelectorOffset] != 0)
            continue;
        // The standard text (RFC 5952): lower case, no leading zeros, the
        // longest run of zero groups as the one "::".
        in6_addr address{};
        memcpy(&address, entry, sizeof(address));
        char text[INET6_ADDRSTRLEN];
        return inet_ntop(AF_INET6, &address, text, sizeof(text)) ? text : "";
    }
    return {};
}

std::string mpx_ipv4_address_text(const uint8_t* reply)
{
    const uint8_t* a = reply + kIpv4AddressOffset;
    char text[16];
    snprintf(text, sizeof(text), "%d.%d.%d.%d", a[3], a[2], a[1], a[0]);
    return text;
}

std::string ent_mib_xml_text(const char* community, const std::string& address)
{
    std::string text;
    text += "<vmw_ent_mib version=\"1.0\">\n";
    text += "<logical>\n";
    text += "<Descr>BMC SNMP Management Agent</Descr>\n";
    text += "<Type>1.3.6.1.2.1</Type>\n";
    text += std::string("<Community>") + community + "</Community>\n";
    text += "<TAddress>" + address + "</TAddress>\n";
    text += "<TDomain>1.3.6.1.2.1.100.1.1</TDomain>\n";
    text += "<ContextEngineID>None</ContextEngineID>\n";
    text += "<ContextName>None</ContextName>\n";
    text += "</logical>\n";
    text += "</vmw_ent_mib>\n";
    return text;
}

int write_ent_mib_xml(const std::string& text)
{
    const std::string path = host_path(kEntMibXmlFile);
    std::string temporary = path + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0)
        temporary.clear();
    // The file holds the community: readable by its owner alone.
    const bool written = fd >= 0 && fchmod(fd, 0600) == 0 && write_all(fd, text) &&
                         fsync(fd) == 0;
    const bool closed = fd >= 0 && close(fd) == 0;
    if (!written || !closed || rename(temporary.c_str(), path.c_str()) != 0) {
        remove_file(temporary);
        agent_syslog("Failed to create file %s\n", kEntMibXmlFile);
        return -1;
    }
    return 0;
}

int update_ent_mib_xml()
{
    const time_t now = host_now();
    if (now < g_next_write_time)
        return 0;
    agent_debug_log("entitY:  update_ent_mib_xml...");
    g_next_write_time = now + kWriteIntervalSeconds;

    std::string ipv6;
    const bool have_ipv6 = query_mpx_ipv6(&ipv6);
    std::string ipv4;
    if (!query_mpx_ipv4(&ipv4))
        return 1;
    std::string address = ipv4;
    if (ipv4.find("0.0.0.0") != std::string::npos) {
        if (!have_ipv6)
            return 0;
        address = ipv6;
    }
    return write_ent_mib_xml(ent_mib_xml_text(g_community.c_str(), address)) == 0 ? 0 : 1;
}

void reset_ent_mib_xml_schedule()
{
    g_next_write_time = 0;
}
