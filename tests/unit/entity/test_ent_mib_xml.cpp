// The VMware entity XML: the management processor's address texts, when the
// file is written and what it says, and that a failure never leaves half a
// file or a changed one behind.
#include <gtest/gtest.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "entityMIB/ent_mib_xml.h"
#include "host/host_root.h"
#include "tests/unit/support/test_support.h"
#include "tests/unit/transport/fake_mpx_device.h"

namespace {

std::vector<std::string> directory_entries(const std::string& path)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
        while (const dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                names.emplace_back(entry->d_name);
        closedir(dir);
    }
    return names;
}

struct Ipv6Entry {
    std::vector<uint16_t> groups;  // 8 groups
    uint8_t selector;
};

Bytes ipv6_reply(uint32_t status, uint32_t flags, const std::vector<Ipv6Entry>& entries)
{
    Bytes reply(kMpxIpv6ReplySize, 0);
    for (int i = 0; i < 4; ++i) {
        reply[8 + i] = static_cast<uint8_t>(status >> (8 * i));
        reply[12 + i] = static_cast<uint8_t>(flags >> (8 * i));
    }
    for (size_t e = 0; e < 12; ++e) {
        uint8_t* entry = reply.data() + 20 + 20 * e;
        entry[18] = 0xFF;  // empty
        if (e >= entries.size())
            continue;
        for (size_t g = 0; g < 8; ++g) {
            entry[2 * g] = static_cast<uint8_t>(entries[e].groups[g] >> 8);
            entry[2 * g + 1] = static_cast<uint8_t>(entries[e].groups[g]);
        }
        entry[18] = entries[e].selector;
    }
    return reply;
}

Bytes ipv4_reply(uint8_t a, uint8_t b, uint8_t c, uint8_t d, size_t size = kMpxIpv4ReplySize)
{
    Bytes reply(kMpxIpv4ReplySize, 0);
    reply[35] = a;
    reply[34] = b;
    reply[33] = c;
    reply[32] = d;
    reply.resize(size);
    return reply;
}

TEST(MpxAddressText, Ipv6InTheStandardTextForm)
{
    struct Case {
        const char* what;
        Bytes reply;
        const char* text;
    } cases[] = {
        {"link-local with a zero run", ipv6_reply(0, 1, {{{0xfe80, 0, 0, 0, 0, 0, 0, 1}, 0}}),
         "fe80::1"},
        {"leading zero group", ipv6_reply(0, 1, {{{0, 0, 0, 0, 0, 0, 0, 1}, 0}}), "::1"},
        {"no zero group", ipv6_reply(0, 1, {{{0x2001, 0xdb8, 1, 2, 3, 4, 5, 6}, 0}}),
         "2001:db8:1:2:3:4:5:6"},
        // Two runs of zeros: only the longer (the first of equals) is cut.
        {"two zero runs", ipv6_reply(0, 1, {{{0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}, 0}}),
         "2001:db8::1:0:0:1"},
        {"the longer run second", ipv6_reply(0, 1, {{{0x2001, 0, 0, 1, 0, 0, 0, 1}, 0}}),
         "2001:0:0:1::1"},
        {"a single zero group stays", ipv6_reply(0, 1, {{{0x2001, 0xdb8, 0, 1, 1, 1, 1, 1}, 0}}),
         "2001:db8:0:1:1:1:1:1"},
        {"first entry in use wins",
         ipv6_reply(0, 1, {{{0xfe80, 0, 0, 0, 0, 0, 0, 9}, 2}, {{0x2001, 0xdb8, 0, 0, 0, 0, 0, 5}, 0}}),
         "2001:db8::5"},
        {"addresses not valid", ipv6_reply(0, 0, {{{0xfe80, 0, 0, 0, 0, 0, 0, 1}, 0}}), ""},
        {"no entry in use", ipv6_reply(0, 1, {}), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mpx_ipv6_address_text(c.reply.data()), c.text) << c.what;

    EXPECT_EQ(mpx_ipv4_address_text(ipv4_reply(192, 0, 2, 40).data()), "192.0.2.40");
}

class EntMibXml : public ::testing::Test {
protected:
    void SetUp() override
    {
        root.make_directory("/etc/config/ent_mib");
        FakeClock::install();
        device = &FakeMpxDevice::install();
        reset_ent_mib_xml_schedule();
    }
    void TearDown() override
    {
        FakeMpxDevice::uninstall();
        FakeClock::uninstall();
    }

    std::string xml_file() const { return root.path() + kEntMibXmlFile; }
    bool xml_exists() const
    {
        struct stat st{};
        return stat(xml_file().c_str(), &st) == 0;
    }
    std::string xml() const
    {
        std::ifstream in(xml_file());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Both queries' replies, IPv6 first as the writer asks.
    void answer(const Bytes& ipv6, const Bytes& ipv4)
    {
        device->queue_frame(ipv6);
        device->queue_frame(ipv4);
    }

    TemporaryHostRoot root;
    FakeMpxDevice* device = nullptr;
};

const char kExpected[] =
    "<vmw_ent_mib version=\"1.0\">\n"
    "<logical>\n"
    "<Descr>BMC SNMP Management Agent</Descr>\n"
    "<Type>1.3.6.1.2.1</Type>\n"
    "<Community>corvan</Community>\n"
    "<TAddress>192.0.2.40</TAddress>\n"
    "<TDomain>1.3.6.1.2.1.100.1.1</TDomain>\n"
    "<ContextEngineID>None</ContextEngineID>\n"
    "<ContextName>None</ContextName>\n"
    "</logical>\n"
    "</vmw_ent_mib>\n";

TEST_F(EntMibXml, FirstCallWritesTheFileThenWaits1800Seconds)
{
    answer(ipv6_reply(0, 1, {{{0xfe80, 0, 0, 0, 0, 0, 0, 1}, 0}}), ipv4_reply(192, 0, 2, 40));
    EXPECT_EQ(update_ent_mib_xml(), 0);
    EXPECT_EQ(xml(), kExpected);
    ASSERT_EQ(device->written.size(), 2u);
    EXPECT_EQ(le16(device->written[0], 4), 0x0120);
    EXPECT_EQ(le16(device->written[1], 4), 0x0032);
    struct stat st{};
    ASSERT_EQ(stat(xml_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // it holds the community

    FakeClock::now += 1799;
    EXPECT_EQ(update_ent_mib_xml(), 0);
    EXPECT_EQ(device->written.size(), 2u) << "asked again before its time";

    FakeClock::now += 1;
    answer(ipv6_reply(0, 0, {}), ipv4_reply(192, 0, 2, 41));
    EXPECT_EQ(update_ent_mib_xml(), 0);
    EXPECT_NE(xml().find("<TAddress>192.0.2.41</TAddress>"), std::string::npos);
    EXPECT_EQ(directory_entries(root.path() + "/etc/config/ent_mib"),
              std::vector<std::string>{"zog.xml"});
}

TEST_F(EntMibXml, AZeroIpv4AddressFallsBackToTheIpv6One)
{
    answer(ipv6_reply(0, 1, {{{0xfe80, 0, 0, 0, 0, 0, 0, 1}, 0}}), ipv4_reply(0, 0, 0, 0));
    EXPECT_EQ(update_ent_mib_xml(), 0);
    EXPECT_NE(xml().find("<TAddress>fe80::1</TAddress>"), std::string::npos) << xml();
    // The domain line names IPv4 whatever the address.
    EXPECT_NE(xml().find("<TDomain>1.3.6.1.2.1.100.1.1</TDomain>"), std::string::npos);
}

TEST_F(EntMibXml, FailuresWriteNothingAndKeepTheLastFile)
{
    root.write_file(kEntMibXmlFile, "previous\n");
    struct Case {
        const char* what;
        std::vector<FakeMpxDevice::ReadStep> replies;
        int result;
    } cases[] = {
        {"IPv4 query unanswered", {{ipv6_reply(0, 1, {{{0xfe80, 0, 0, 0, 0, 0, 0, 1}, 0}}), 0}}, 1},
        {"IPv4 reply too short", {{ipv6_reply(0, 0, {}), 0}, {ipv4_reply(192, 0, 2, 40, 20), 0}}, 1},
        {"zero address, IPv6 unanswered", {{{}, EIO}, {ipv4_reply(0, 0, 0, 0), 0}}, 0},
        {"zero address, IPv6 failure status",
         {{ipv6_reply(5, 1, {{{0xfe80, 0, 0, 0, 0, 0, 0, 1}, 0}}), 0}, {ipv4_reply(0, 0, 0, 0), 0}},
         0},
        {"zero address, no IPv6 address", {{ipv6_reply(0, 1, {}), 0}, {ipv4_reply(0, 0, 0, 0), 0}},
         0},
    };
    for (const Case& c : cases) {
        reset_ent_mib_xml_schedule();
        device->reads.assign(c.replies.begin(), c.replies.end());
        EXPECT_EQ(update_ent_mib_xml(), c.result) << c.what;
        EXPECT_EQ(xml(), "previous\n") << c.what;
    }

    // No free channel at all.
    reset_ent_mib_xml_schedule();
    for (int i = 0; i < 16; ++i)
        device->busy.insert(i);
    EXPECT_EQ(update_ent_mib_xml(), 1);
    EXPECT_EQ(xml(), "previous\n");
}

TEST_F(EntMibXml, AMissingDirectoryIsReported)
{
    VirtualSyslog syslog(root);
    ASSERT_EQ(rmdir((root.path() + "/etc/config/ent_mib").c_str()), 0);
    answer(ipv6_reply(0, 0, {}), ipv4_reply(192, 0, 2, 40));
    EXPECT_EQ(update_ent_mib_xml(), 1);
    EXPECT_FALSE(xml_exists());
    bool reported = false;
    for (const std::string& m : syslog.messages())
        reported |= m.find("Failed to create file /etc/config/ent_mib/zog.xml") != std::string::npos;
    EXPECT_TRUE(reported);
}

TEST(EntMibXmlText, CarriesTheCommunityAndAddress)
{
    const std::string text = ent_mib_xml_text("bmcwatch", "2001:0db8::0005");
    EXPECT_NE(text.find("\n<Community>bmcwatch</Community>\n<TAddress>2001:0db8::0005</TAddress>\n"),
              std::string::npos);
    EXPECT_STREQ(ent_mib_xml_community(), kEntMibXmlDefaultCommunity);
}

TEST(EntMibXmlCommunity, ReadFromTheAgentsConfiguration)
{
    LibraryLog::start();
    TemporaryHostRoot root;
    unsetenv("SNMPCONFPATH");
    ent_mib_xml_register_config();

    const std::string file = root.path() + "/etc/snmp/zoghelper.conf";
    root.write_file("/etc/snmp/zoghelper.conf", "entMibXmlCommunity   bmcwatch  \n");
    read_config_with_type(file.c_str(), "zoghelper");
    EXPECT_STREQ(ent_mib_xml_community(), "bmcwatch");

    // A value that could end the XML element is refused, and not logged.
    for (const char* bad : {"a<b", "x&y", "two words", "\"q\""}) {
        LibraryLog::lines.clear();
        root.write_file("/etc/snmp/zoghelper.conf", std::string("entMibXmlCommunity ") + bad + "\n");
        read_config_with_type(file.c_str(), "zoghelper");
        EXPECT_STREQ(ent_mib_xml_community(), "bmcwatch") << bad;
        EXPECT_FALSE(LibraryLog::lines.empty()) << bad;
        for (const LibraryLog::Line& line : LibraryLog::lines)
            EXPECT_EQ(line.text.find(bad), std::string::npos) << line.text;
    }
    root.write_file("/etc/snmp/zoghelper.conf", "entMibXmlCommunity corvan\n");  // as before
    read_config_with_type(file.c_str(), "zoghelper");
    unregister_config_handler("zoghelper", kEntMibXmlCommunityToken);
}

}  // namespace
