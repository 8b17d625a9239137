// The physical and logical entity rows: texts from the SMBIOS records, the
// manufacturing date, the host's SNMP configuration and management address
// as the host reports them, and when the logical row is refreshed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "entityMIB/data_access/entity_logical.h"
#include "entityMIB/data_access/entity_physical.h"
#include "entityMIB/entityLogical.h"
#include "entityMIB/entityPhysical.h"
#include "tests/unit/support/test_support.h"
#include "tests/unit/tvxHost/host_fixture.h"

namespace {

// ---- physical ---------------------------------------------------------------

TEST(EntityMfgDate, BiosReleaseDateAsYearMonthDayOctets)
{
    struct Case {
        const char* date;
        uint8_t octets[4];
    } cases[] = {
        {"03/15/2019", {0x07, 0xE3, 0x03, 0x0F}},
        {"12/31/1999", {0x07, 0xCF, 12, 31}},
        {"03/15/2019 extra", {0x07, 0xE3, 0x03, 0x0F}},
        {"3/15/2019", {0, 0, 0, 0}},  // not at its places: no date
        {"Undefined", {0, 0, 0, 0}},
        {"", {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        uint8_t octets[4] = {9, 9, 9, 9};
        entity_mfg_date(c.date, octets);
        EXPECT_EQ(0, memcmp(octets, c.octets, 4)) << c.date;
    }
}

EntityPhysicalData server(const char* release_date)
{
    EntityPhysicalData data{};
    data.have_system = true;
    strcpy(data.system.manufacturer, "Zog Systems");
    strcpy(data.system.productName, "Mark5 DL380 Gen10");
    memset(data.system.serialNumber, 'S', 40);  // longer than the column's 31
    strcpy(data.system.uuid, "36373835-3430-11d0-8041-5a5132303438");
    data.have_bios = true;
    strcpy(data.bios.version, "U30 v2.42");
    strcpy(data.bios.releaseDate, release_date);
    return data;
}

Served physical_column(const TestContainer& rows, unsigned column)
{
    return serve(entityPhysical_definition, rows.rows().at(0), column);
}

TEST(EntityPhysical, OneRowDescribingTheServer)
{
    FixtureHost host;
    g_entity_physical = server("03/15/2019");
    TestContainer rows;
    ASSERT_EQ(entityPhysical_container_load(rows.container), 0);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(physical_column(rows, 1).integer, 1);
    EXPECT_EQ(physical_column(rows, 2).octets, "Zog Systems Mark5 DL380 Gen10");
    EXPECT_EQ(physical_column(rows, 3).octets, "0.0");
    EXPECT_EQ(physical_column(rows, 5).integer, 4);
    EXPECT_EQ(physical_column(rows, 6).integer, -1);
    EXPECT_EQ(physical_column(rows, 7).octets, "smbios");
    EXPECT_EQ(physical_column(rows, 9).octets, "U30 v2.42");
    EXPECT_EQ(physical_column(rows, 11).octets, std::string(31, 'S'));
    EXPECT_EQ(physical_column(rows, 12).octets, "Zog Systems");
    EXPECT_EQ(physical_column(rows, 13).octets, "Mark5 DL380 Gen10");
    EXPECT_EQ(physical_column(rows, 16).integer, 1);
    EXPECT_EQ(physical_column(rows, 17).octets, std::string("\x07\xE3\x03\x0F", 4));
    EXPECT_EQ(physical_column(rows, 18).octets, "urn:uuid:36373835-3430-11d0-8041-5a5132303438");
    EXPECT_EQ(physical_column(rows, 19).type, SNMP_NOSUCHOBJECT);
}

TEST(EntityPhysical, DateServedUpToItsFirstZeroOctetAndNothingWithoutRecords)
{
    EntityPhysicalTexts texts;
    derive_entity_physical_texts(server("03/00/2019"), &texts);  // day 0
    EXPECT_EQ(texts.mfgDate_len, 3u);

    EntityPhysicalData none{};
    derive_entity_physical_texts(none, &texts);
    EXPECT_STREQ(texts.descr, "");
    EXPECT_STREQ(texts.uris, "");
    EXPECT_EQ(texts.mfgDate_len, 0u);
}

// ---- the host's SNMP configuration ------------------------------------------

std::string snmp_get_xml(bool enabled, const char* communities, const char* users)
{
    return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                       "<output xmlns=\"http://www.vmware.com/Products/ESX/5.0/esxcli\">\n"
                       "<root>\n"
                       "   <structure typeName=\"SnmpAgent\">\n"
                       "      <field name=\"communities\">\n"
                       "         <list type=\"string\">\n") +
           communities +
           "         </list>\n"
           "      </field>\n"
           "      <field name=\"enable\">\n"
           "         <boolean>" + (enabled ? "true" : "false") + "</boolean>\n"
           "      </field>\n"
           "      <field name=\"engineid\">\n"
           "         <string>00000063000000a1c0000228</string>\n"
           "      </field>\n"
           "      <field name=\"remoteusers\">\n"
           "         <string></string>\n"
           "      </field>\n"
           "      <field name=\"users\">\n"
           "         <list type=\"string\">\n" + users +
           "         </list>\n"
           "      </field>\n"
           "   </structure>\n"
           "</root>\n"
           "</output>\n";
}

constexpr char kPublic[] = "            <string>public</string>\n";
constexpr char kUser[] = "            <string>monitor/SHA1/AES128/priv</string>\n";

HostSnmpConfig parse_config(const FixtureHost& host, const std::string& text)
{
    host.root().write_file("/tmp/snmp-get.xml", text);
    LineReader lines = LineReader::file("/tmp/snmp-get.xml");
    lines.next();  // the agent has read the first line already
    HostSnmpConfig config;
    parse_host_snmp_config(lines, &config);
    return config;
}

TEST(HostSnmpConfig, CommunityEngineIdAndUsers)
{
    FixtureHost host;
    struct Case {
        const char* what;
        std::string text;
        int enabled;
        const char* community;
        const char* engine_id;
    } cases[] = {
        {"enabled with v3 users", snmp_get_xml(true, kPublic, kUser), 1, "public",
         "00000063000000a1c0000228"},
        {"no v3 users: no context engine ID", snmp_get_xml(true, kPublic, ""), 1, "public", ""},
        {"no community", snmp_get_xml(true, "", kUser), 1, "", "00000063000000a1c0000228"},
        {"disabled", snmp_get_xml(false, kPublic, kUser), 0, "", ""},
        {"not the service's XML at all", "Connection failed\n", 0, "", ""},
    };
    for (const Case& c : cases) {
        const HostSnmpConfig config = parse_config(host, c.text);
        EXPECT_EQ(config.enabled, c.enabled) << c.what;
        EXPECT_STREQ(config.community, c.community) << c.what;
        EXPECT_STREQ(config.engineId, c.engine_id) << c.what;
    }
}

TEST(HostSnmpConfig, ElementTextOfOneLine)
{
    EXPECT_EQ(xml_line_text("   <string>public</string>\n"), "public");
    EXPECT_EQ(xml_line_text("   <string>open ended\n"), "open ended");
    EXPECT_EQ(xml_line_text("no element here\n"), "");
    EXPECT_EQ(xml_line_text("<string>" + std::string(200, 'c') + "</string>"),
              std::string(127 - 8, 'c'));
}

// ---- the management address ---------------------------------------------------

TEST(ManagementAddress, Ipv4FirstThenTheFirstGlobalIpv6)
{
    FixtureHost host;
    struct Case {
        const char* what;
        std::string output;
        bool found;
        std::string address;
        bool ipv6;
    } cases[] = {
        {"IPv4", "Interface: vmk0\nIPv4: {'Address': u'192.0.2.10', 'Netmask': u'255.255.255.0'}\n"
                 "IPv6: [{'Address': u'2001:db8::10', 'PrefixLength': 64}]\n",
         true, "192.0.2.10", false},
        {"global IPv6 after a link-local one",
         "Interface: vmk0\nIPv4: {}\nIPv6: [{'Address': u'fe80::1', 'PrefixLength': 64}, "
         "{'Address': u'2001:db8::10', 'PrefixLength': 64}]\n",
         true, "2001:db8::10", true},
        {"link-local only", "IPv4: {}\nIPv6: [{'Address': u'fe80::1', 'PrefixLength': 64}]\n",
         false, "", false},
        {"a group without an address ends the walk",
         "IPv4: {}\nIPv6: [{'Prefix': 64}, {'Address': u'2001:db8::10'}]\n", false, "", false},
        {"no IPv6 line after an empty IPv4 one", "IPv4: {}\nsomething else\n", false, "", false},
        {"no IPv4 line", "IPv6: [{'Address': u'2001:db8::10'}]\n", false, "", false},
        {"overlong address word is cut",
         "IPv4: {'Address': u'" + std::string(400, '1') + "'}\n", true, std::string(255, '1'),
         false},
    };
    for (const Case& c : cases) {
        host.root().write_file("/tmp/intf-mgmt.out", c.output);
        LineReader lines = LineReader::file("/tmp/intf-mgmt.out");
        ManagementAddress address;
        EXPECT_EQ(parse_management_address(lines, &address), c.found) << c.what;
        EXPECT_EQ(address.address, c.address) << c.what;
        EXPECT_EQ(address.ipv6, c.ipv6) << c.what;
    }
    EXPECT_EQ(management_address_word("u'2001:db8::7'}],"), "2001:db8::7");
}

// ---- the logical row and its refresh -----------------------------------------

class EntityLogical : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeClock::install();
        host.root().write_file("/var/run/vmkuser/system-version",
                               "product=VMware ESXi\nversion=7.0.3\nupdate=3\npatch=55\nbuild=19193900\n");
        set_host_snmp(snmp_get_xml(true, kPublic, kUser));
        host.set_output("python", "Interface: vmk0\nIPv4: {'Address': u'192.0.2.10'}\nIPv6: []\n");
        touch_snmp_xml(1000);
        netsnmp_arch_entityLogical_init();
    }
    void TearDown() override { FakeClock::uninstall(); }

    void set_host_snmp(const std::string& xml) { host.set_output("localcli", xml); }
    void touch_snmp_xml(time_t mtime)
    {
        host.root().write_file("/etc/vmware/snmp.xml", "<config/>\n");
        const utimbuf times{mtime, mtime};
        utime((host.root().path() + "/etc/vmware/snmp.xml").c_str(), &times);
    }
    // A cache reload: the container starts empty.
    size_t load()
    {
        rows = std::make_unique<TestContainer>();
        entityLogical_container_load(rows->container);
        return rows->size();
    }
    Served column(unsigned number) const
    {
        return serve(entityLogical_definition, rows->rows().at(0), number);
    }

    FixtureHost host;
    std::unique_ptr<TestContainer> rows;
};

TEST_F(EntityLogical, OneRowWhileTheServiceIsEnabled)
{
    ASSERT_EQ(load(), 1u);
    EXPECT_EQ(column(1).integer, 1);
    const std::string descr = column(2).octets;
    EXPECT_TRUE(descr.ends_with(" SNMP Agent over IPv4")) << descr;
    EXPECT_EQ(column(3).octets, "1.3.6.1.2.1");
    EXPECT_EQ(column(4).octets, "public");
    EXPECT_EQ(column(5).octets, "192.0.2.10");
    EXPECT_EQ(column(6).octets, "1.3.6.1.2.1.100.1.1");
    EXPECT_EQ(column(7).octets, "00000063000000a1c0000228");
    EXPECT_EQ(column(8).octets, "");
    EXPECT_EQ(column(9).type, SNMP_NOSUCHOBJECT);

    host.set_output("python", "IPv4: {}\nIPv6: [{'Address': u'fe80::1'}, {'Address': u'2001:db8::5'}]\n");
    FakeClock::now += 120;
    ASSERT_EQ(load(), 1u);
    EXPECT_EQ(column(5).octets, "2001:db8::5");
    EXPECT_EQ(column(6).octets, "1.3.6.1.2.1.100.1.2");
    EXPECT_TRUE(column(2).octets.ends_with(" SNMP Agent over IPv6"));
}

TEST_F(EntityLogical, TheConfigurationIsParsedAgainOnlyWhenItsFileChanged)
{
    ASSERT_EQ(load(), 1u);
    set_host_snmp(snmp_get_xml(true, "            <string>other</string>\n", ""));
    FakeClock::now += 120;
    ASSERT_EQ(load(), 1u);
    EXPECT_EQ(column(4).octets, "public") << "parsed although snmp.xml did not change";
    EXPECT_EQ(column(7).octets, "00000063000000a1c0000228");

    touch_snmp_xml(2000);
    FakeClock::now += 60;
    ASSERT_EQ(load(), 1u);
    EXPECT_EQ(column(4).octets, "public") << "polled again within 120 s";

    FakeClock::now += 60;
    ASSERT_EQ(load(), 1u);
    EXPECT_EQ(column(4).octets, "other");
    EXPECT_EQ(column(7).octets, "");

    set_host_snmp(snmp_get_xml(false, kPublic, kUser));
    touch_snmp_xml(3000);
    FakeClock::now += 120;
    EXPECT_EQ(load(), 0u);
}

TEST_F(EntityLogical, AnUnreadableConfigurationKeepsWhatWasParsed)
{
    ASSERT_EQ(load(), 1u);
    const std::string community = column(4).octets, address = column(5).octets;
    const int script_runs = host.calls("python");
    set_host_snmp("Unable to get the SNMP agent configuration\n");
    touch_snmp_xml(2500);
    FakeClock::now += 120;
    ASSERT_EQ(load(), 1u);
    EXPECT_EQ(column(4).octets, community);
    EXPECT_EQ(column(5).octets, address);
    EXPECT_EQ(host.calls("python"), script_runs) << "the poll ends with the unusable output";

    // Readable again: the changed file is parsed.
    set_host_snmp(snmp_get_xml(true, "            <string>other</string>\n", kUser));
    FakeClock::now += 120;
    ASSERT_EQ(load(), 1u);
    EXPECT_EQ(column(4).octets, "other");
}

// The script is handed the IP listings as the host printed them, each one
// word to the shell whatever it holds; an unread or overlong listing leaves
// the script to run the listings itself.
TEST_F(EntityLogical, TheScriptIsHandedTheIpListingsItCanUse)
{
    // Records its arguments, NUL-separated.
    host.root().write_file("/bin/python",
                           "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done"
                           " > \"$ZOG_HOST_ROOT/tmp/python.args\"\n"
                           "echo \"IPv4: {'Address': u'192.0.2.10'}\"\n",
                           0755);
    const std::string marker = host.root().path() + "/tmp/injected";
    const std::string ipv4 = "Interface  IPv4 Address\n---------  ------------\n"
                             "vmk0       192.0.2.10 'x'; touch " + marker + "; $(touch " + marker + ")\n";
    const std::string ipv6 = "Interface  Address\n---------  -------\nvmk0       2001:db8::10\n";
    const std::string ipv4_variant = "network ip interface ipv4 get";
    const std::string ipv6_variant = "network ip interface ipv6 address list";
    const std::string script = host.root().path() + "/opt/zoghelpr/data/intf-mgmt.py";
    std::string long_listing;
    while (long_listing.size() <= kScriptListingsMax)
        long_listing += std::string(1000, 'x') + "\n";
    struct Case {
        const char* what;
        std::string ipv4;
        int ipv6_status;
        std::vector<std::string> arguments;
    } cases[] = {
        {"both read", ipv4, 0, {script, "--ipv4-get", ipv4, "--ipv6-address-list", ipv6}},
        {"the IPv6 listing failed", ipv4, 1, {script}},
        {"too long to hand over", long_listing, 0, {script}},
    };
    for (const Case& c : cases) {
        host.set_output("localcli", c.ipv4, ipv4_variant);
        host.set_output("localcli", ipv6, ipv6_variant);
        host.set_exit_status("localcli", c.ipv6_status, ipv6_variant);
        FakeClock::now += 120;
        ASSERT_EQ(load(), 1u) << c.what;
        EXPECT_EQ(column(5).octets, "192.0.2.10") << c.what;
        std::vector<std::string> arguments;
        std::ifstream recorded(host.root().path() + "/tmp/python.args");
        for (std::string argument; std::getline(recorded, argument, '\0');)
            arguments.push_back(argument);
        EXPECT_EQ(arguments, c.arguments) << c.what;
    }
    struct stat st{};
    EXPECT_NE(stat(marker.c_str(), &st), 0);
}

}  // namespace
