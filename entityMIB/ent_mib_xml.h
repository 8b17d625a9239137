// The VMware entity XML: "/etc/config/ent_mib/zog.xml" tells ESXi's own
// SNMP service where the management processor's SNMP agent is. The
// address comes from the management processor over the command channel;
// the community is a setting of this agent ("entMibXmlCommunity" in
// zoghelper.conf, default "corvan").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr char kEntMibXmlDirectory[] = "/etc/config/ent_mib";
inline constexpr char kEntMibXmlFile[] = "/etc/config/ent_mib/zog.xml";
inline constexpr char kEntMibXmlCommunityToken[] = "entMibXmlCommunity";
inline constexpr char kEntMibXmlDefaultCommunity[] = "corvan";

inline constexpr size_t kMpxIpv4ReplySize = 276;
inline constexpr size_t kMpxIpv6ReplySize = 512;

// The main loop's step: at most every 1800 s (the first call writes) asks
// the management processor for its addresses and rewrites the file. 0 when
// nothing had to be done or the file was written, 1 on failure.
int update_ent_mib_xml();

// Registers the community setting with the library's configuration; must
// run before init_snmp reads the configuration files.
void ent_mib_xml_register_config();

// The configured community.
const char* ent_mib_xml_community();

// The address texts of the management processor's replies (buffers of the
// reply sizes above). IPv6: the first usable entry, "" when none.
std::string mpx_ipv6_address_text(const uint8_t* reply);
std::string mpx_ipv4_address_text(const uint8_t* reply);

// The file's lines for this community and address.
std::string ent_mib_xml_text(const char* community, const std::string& address);

// Replaces the file at once (a temporary file beside it, then rename), so
// that a reader never sees half of it. 0 or -1.
int write_ent_mib_xml(const std::string& text);

// The next write is due at once again (tests).
void reset_ent_mib_xml_schedule();
