// VMkernel interfaces, the switches they sit on and the adapters they use:
// the line rules of each localcli listing and the mapping between them.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tvxNic/data_access/tvxnic.h"
#include "tvxNic/data_access/vmk_interfaces.h"

namespace {

template <class Scan>
void feed_lines(Scan& scan, const std::string& text)
{
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        scan.feed(line + "\n");
}

std::string standard_switch(const std::string& name, int mtu, const std::string& uplinks)
{
    return name + "\n   Name: " + name +
           "\n   Class: cswitch\n   Num Ports: 2560\n   Used Ports: 4\n   Configured Ports: 128\n"
           "   MTU: " + std::to_string(mtu) +
           "\n   CDP Status: listen\n   Beacon Enabled: false\n   Beacon Interval: 1\n"
           "   Beacon Threshold: 3\n   Beacon Required By: \n   Uplinks: " + uplinks +
           "\n   Portgroups: VM Network, Management Network\n\n";
}

// As ESXi prints a distributed switch: the name first, the DVPort
// subsection (more deeply indented) last.
std::string distributed_switch(const std::string& name, int mtu, const std::string& uplinks)
{
    return name + "\n   Name: " + name + "\n   VDS ID: 50 1a\n   Class: etherswitch\n"
           "   Num Ports: 2048\n   Used Ports: 6\n   Configured Ports: 512\n   MTU: " +
           std::to_string(mtu) + "\n   CDP Status: listen\n   Beacon Timeout: -1\n   Uplinks: " +
           uplinks + "\n   VMware Branded: true\n   DVPort:\n         Client: vmnic7\n"
           "         DVPortgroup ID: dvportgroup-11\n         In Use: true\n         Port ID: 0\n\n";
}

std::string interface_block(const std::string& name, const std::string& portset,
                            const std::string& vds)
{
    return name + "\n   Name: " + name + "\n   MAC Address: 00:50:56:00:00:01\n   Enabled: true\n"
           "   Portset: " + portset + "\n   Portgroup: pg\n   Netstack Instance: defaultTcpipStack\n"
           "   VDS Name: " + vds + "\n   VDS UUID: N/A\n   MTU: 1500\n\n";
}

std::string uplink_list(int count)
{
    std::string list;
    for (int i = 0; i < count; ++i)
        list += (i ? ", vmnic" : "vmnic") + std::to_string(i);
    return list;
}

uint32_t address(const char* text)
{
    return inet_addr(text);
}

}  // namespace

TEST(Ipv4List, LineGivesTextsAddressesTypeAndBroadcastBit)
{
    struct Case {
        const char* line;
        const char* name;
        uint32_t address, netmask;
        int type, broadcast_bit;
    };
    const Case cases[] = {
        {"vmk0  10.20.30.40  255.255.255.0  10.20.30.255  STATIC  10.20.30.1  false\n", "vmk0",
         address("10.20.30.40"), address("255.255.255.0"), 2, 1},
        {"vmk1 192.168.50.21 255.255.255.0 192.168.50.254 DHCP\n", "vmk1",
         address("192.168.50.21"), address("255.255.255.0"), 1, 0},
        {"vmk2 10.0.0.1 255.0.0.0 10.255.255.255 dhcp\n", "vmk2", address("10.0.0.1"),
         address("255.0.0.0"), 2, 1},  // only "DHCP" exactly
        {"vmk3\n", "vmk3", 0, 0, 2, 0},
    };
    for (const Case& c : cases) {
        IpInterface record{};
        parse_ipv4_line(c.line, &record);
        EXPECT_STREQ(record.name, c.name);
        EXPECT_EQ(record.address, c.address) << c.line;
        EXPECT_EQ(record.netmask, c.netmask) << c.line;
        EXPECT_EQ(record.ipv4AddressType, c.type) << c.line;
        EXPECT_EQ(record.broadcastBit, c.broadcast_bit) << c.line;
    }
}

TEST(Ipv6List, TheFirstAddressOfAnInterfaceIsKept)
{
    IpInterface interfaces[2]{};
    strcpy(interfaces[0].name, "vmk0");
    strcpy(interfaces[1].name, "vmk1");
    apply_ipv6_line("vmk1  fe80::1  64  STATIC  PREFERRED\n", interfaces, 2);
    apply_ipv6_line("vmk1  2001:db8::1  0x40  DHCP  PREFERRED\n", interfaces, 2);
    apply_ipv6_line("vmk9  2001:db8::9  64  DHCP\n", interfaces, 2);
    EXPECT_STREQ(interfaces[0].ipv6AddressText, "");
    EXPECT_STREQ(interfaces[1].ipv6AddressText, "fe80::1");
    EXPECT_EQ(interfaces[1].ipv6PrefixLength, 64);
    EXPECT_EQ(interfaces[1].ipv6AddressType, 2);
}

TEST(InterfaceList, PortsetOrDistributedSwitchName)
{
    IpInterface interfaces[3]{};
    strcpy(interfaces[0].name, "vmk0");
    strcpy(interfaces[1].name, "vmk2");
    strcpy(interfaces[2].name, "vmk5");
    VSwitchNameScan scan{interfaces, 3};
    feed_lines(scan, interface_block("vmk0", "vSwitch0", "N/A") +
                         interface_block("vmk1", "vSwitch9", "N/A") +  // not in the IPv4 list
                         interface_block("vmk2", "DvsPortset-0", "dvs-storage") +
                         interface_block("vmk5", std::string(400, 'p'), "N/A"));
    EXPECT_STREQ(interfaces[0].switchName, "vSwitch0");
    EXPECT_STREQ(interfaces[1].switchName, "dvs-storage");
    EXPECT_EQ(strlen(interfaces[2].switchName), sizeof(interfaces[2].switchName) - 1);
}

TEST(InterfaceList, BlocksAreFoundByTheirTitleLinesAndFieldsByTheirLabels)
{
    // An older release's block: no "Netstack Instance" line, so the VDS
    // name is two lines after the portset, not three.
    const std::string older =
        "vmk1\n   Name: vmk1\n   MAC Address: 00:50:56:00:00:02\n   Enabled: true\n"
        "   Portset: DvsPortset-0\n   Portgroup: N/A\n   VDS Name: dvs-older\n   MTU: 9000\n\n";
    // Blocks without title lines start at their "Name:" line.
    const std::string untitled =
        "   Name: vmk2\n   Portset: vSwitch2\n   VDS Name: N/A\n   Name: vmk3\n"
        "   VDS Name: dvs-3\n   Portset: DvsPortset-3\n";
    const std::pair<std::string, std::vector<const char*>> cases[] = {
        {interface_block("vmk0", "vSwitch0", "N/A") + older + untitled,
         {"vSwitch0", "dvs-older", "vSwitch2", "dvs-3"}},
        {"\n" + interface_block("vmk0", "vSwitch0", "N/A") + older,  // a leading blank line
         {"vSwitch0", "dvs-older", "", ""}},
    };
    for (const auto& [text, expected] : cases) {
        IpInterface interfaces[4]{};
        for (int i = 0; i < 4; ++i)
            snprintf(interfaces[i].name, sizeof(interfaces[i].name), "vmk%d", i);
        VSwitchNameScan scan{interfaces, 4};
        feed_lines(scan, text);
        for (int i = 0; i < 4; ++i)
            EXPECT_STREQ(interfaces[i].switchName, expected[i]) << i;
    }
}

TEST(SwitchLists, StandardThenDistributedSwitches)
{
    VSwitchTableScan scan;
    const std::vector<VSwitchEntry>& table = scan.table;
    scan.start_list(false);
    feed_lines(scan, standard_switch("vSwitch0", 1500, "vmnic4, vmnic5") +
                         standard_switch("vSwitch2", 9000, ""));
    scan.start_list(true);
    feed_lines(scan, distributed_switch("dvs-storage", 9000, "vmnic7, vmnic6"));
    ASSERT_EQ(table.size(), 3u);
    EXPECT_STREQ(table[0].name, "vSwitch0");
    EXPECT_EQ(table[0].mtu, 1500);
    ASSERT_EQ(table[0].uplinkCount, 2);
    EXPECT_STREQ(table[0].uplinks[0], "vmnic4");
    EXPECT_STREQ(table[0].uplinks[1], "vmnic5");
    EXPECT_STREQ(table[1].name, "vSwitch2");
    EXPECT_EQ(table[1].mtu, 9000);
    EXPECT_EQ(table[1].uplinkCount, 0);
    EXPECT_STREQ(table[2].name, "dvs-storage");
    EXPECT_EQ(table[2].mtu, 9000);
    ASSERT_EQ(table[2].uplinkCount, 2);
    EXPECT_STREQ(table[2].uplinks[0], "vmnic7");
}

TEST(SwitchLists, FieldsAreFoundInWhateverOrderTheReleasePrintsThem)
{
    VSwitchTableScan scan;
    const std::vector<VSwitchEntry>& table = scan.table;
    scan.start_list(true);
    // The MTU before the name; and a block without a title line.
    feed_lines(scan, "dvs-a\n   VDS ID: 50 1a\n   MTU: 1600\n   Name: dvs-a\n   Uplinks: vmnic2\n\n"
                     "   Name: dvs-b\n   Uplinks: vmnic3, vmnic4\n   MTU: 9000\n");
    ASSERT_EQ(table.size(), 2u);
    EXPECT_STREQ(table[0].name, "dvs-a");
    EXPECT_EQ(table[0].mtu, 1600);
    EXPECT_EQ(table[0].uplinkCount, 1);
    EXPECT_STREQ(table[1].name, "dvs-b");
    EXPECT_EQ(table[1].mtu, 9000);
    EXPECT_EQ(table[1].uplinkCount, 2);
}

TEST(SwitchLists, OddOutputStaysInsideTheTable)
{
    VSwitchTableScan scan;
    const std::vector<VSwitchEntry>& table = scan.table;
    scan.start_list(false);
    std::string many;
    for (int i = 0; i < 300; ++i)
        many += standard_switch("vs" + std::to_string(i), 1500, uplink_list(40));
    feed_lines(scan, many);
    scan.start_list(true);
    feed_lines(scan, distributed_switch("dvs-late", 9000, "vmnic1"));
    ASSERT_EQ(table.size(), static_cast<size_t>(kMaxVSwitches));
    EXPECT_STREQ(table[255].name, "vs255");
    EXPECT_EQ(table[0].uplinkCount, kMaxUplinks);
    EXPECT_STREQ(table[0].uplinks[31], "vmnic31");

    VSwitchTableScan overlong;
    overlong.start_list(false);
    feed_lines(overlong, standard_switch(std::string(500, 's'), 1500,
                                         std::string(500, 'u') + ",,  , vmnic1,"));
    ASSERT_EQ(overlong.table.size(), 1u);
    const VSwitchEntry& entry = overlong.table[0];
    EXPECT_EQ(strlen(entry.name), sizeof(entry.name) - 1);
    ASSERT_EQ(entry.uplinkCount, 2);
    EXPECT_EQ(strlen(entry.uplinks[0]), sizeof(entry.uplinks[0]) - 1);
    EXPECT_STREQ(entry.uplinks[1], "vmnic1");
}

TEST(SwitchLists, UplinksLineWithoutAList)
{
    const char* lines[] = {"   Uplinks:\n", "   Uplinks:", "   Uplinks: \x01vmnic0\n", "no colon\n"};
    for (const char* line : lines) {
        VSwitchEntry entry{};
        entry.uplinkCount = 7;
        parse_uplinks(line, &entry);
        EXPECT_EQ(entry.uplinkCount, 0) << line;
    }
}

TEST(Uplinks, InterfacesTakeTheirSwitchAndAdaptersTheirAddresses)
{
    VSwitchEntry table[2]{};
    strcpy(table[0].name, "vSwitch0");
    table[0].mtu = 1500;
    table[0].uplinkCount = 2;
    strcpy(table[0].uplinks[0], "vmnic4");
    strcpy(table[0].uplinks[1], "vmnic9");  // no such adapter
    strcpy(table[1].name, "vSwitch2");

    IpInterface interfaces[3]{};
    parse_ipv4_line("vmk3 10.99.0.3 255.255.0.0 10.99.255.255 STATIC\n", &interfaces[0]);
    strcpy(interfaces[0].switchName, "vSwitch2");
    parse_ipv4_line("vmk0 10.20.30.40 255.255.255.0 10.20.30.255 DHCP\n", &interfaces[1]);
    strcpy(interfaces[1].switchName, "vSwitch0");
    strcpy(interfaces[1].ipv6AddressText, "fe80::1");
    interfaces[1].ipv6AddressType = 1;
    parse_ipv4_line("vmk1 10.1.1.1 255.255.255.0 10.1.1.255 STATIC\n", &interfaces[2]);
    strcpy(interfaces[2].switchName, "vSwitch0");
    map_switches_to_interfaces(table, 2, interfaces, 3);
    EXPECT_EQ(interfaces[0].uplinkCount, 0);
    EXPECT_EQ(interfaces[1].uplinkCount, 2);
    EXPECT_EQ(interfaces[1].switchMtu, 1500);

    IfPhys adapters[2]{};
    strcpy(adapters[0].InterfaceName, "vmnic0");
    adapters[0].ifIndex = 1;
    strcpy(adapters[1].InterfaceName, "vmnic4");
    adapters[1].ifIndex = 5;
    updateIpAddrIfIndex(interfaces, 3, adapters, 2);
    EXPECT_EQ(interfaces[1].uplinkIfIndex[0], 5);
    EXPECT_EQ(interfaces[1].uplinkIfIndex[1], 0);

    InterfaceSnapshot snapshot{};
    vmw_get_ip("vmnic4", &snapshot, 3, interfaces);  // the first interface with it wins
    EXPECT_STREQ(snapshot.ipv4Address, "10.20.30.40");
    EXPECT_STREQ(snapshot.ipv4Netmask, "255.255.255.0");
    EXPECT_STREQ(snapshot.ipv4Broadcast, "10.20.30.255");
    EXPECT_EQ(snapshot.ipv4AddressType, 1);
    EXPECT_STREQ(snapshot.ipv6Address, "fe80::1");
    EXPECT_STREQ(snapshot.ipv6AddressCopy, "fe80::1");
    EXPECT_EQ(snapshot.ipv6AddressType, 1);

    InterfaceSnapshot untouched{};
    strcpy(untouched.ipv6Address, "N/A");
    EXPECT_EQ(vmw_get_ip("vmnic0", &untouched, 3, interfaces), 0);
    EXPECT_STREQ(untouched.ipv6Address, "N/A");
    EXPECT_STREQ(untouched.ipv4Address, "");
}
