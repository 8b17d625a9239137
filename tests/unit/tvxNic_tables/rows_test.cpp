// The rows the network tables serve, filled from NIC store records: the
// link-dependent speed and duplex rules, the 32-bit speed edges, the
// logical interface's status and adapter list, and the MIB-II mappings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/unit/tvxNic_tables/nic_records.h"
#include "tvxNic/ifTable.h"
#include "tvxNic/ipAddrTable.h"
#include "tvxNic/ipRouteTable.h"
#include "tvxNic/tvxNicIfLogMapTable.h"
#include "tvxNic/tvxNicIfPhysAdapterTable.h"

namespace {

struct SpeedCase {
    const char* what;
    uint32_t speed_mbps;
    Link link;
    int64_t phys_speed, phys_speed_mbps, phys_duplex;
    int64_t log_speed, log_speed_mbps;
    int64_t if_speed, if_admin;
};

const SpeedCase kSpeedCases[] = {
    {"1 Gbit up", 1000, Link::Up, 1000000000, 1000, 3, 1000000000, 1000, 1000000000, 1},
    {"10 Gbit up does not fit 32 bits", 10000, Link::Up, 0, 10000, 3, 0, 10000, 4294967295, 1},
    {"25 Gbit up", 25000, Link::Up, 0, 25000, 3, 0, 25000, 4294967295, 1},
    {"4294 Mbit/s still fits", 4294, Link::Up, 4294000000, 4294, 3, 4294000000, 4294, 4294000000,
     1},
    {"link lost after being up", 1000, Link::Lost, 0, 0, 1, 0, 0, 1000000000, 1},
    {"never up", 1000, Link::NeverUp, 0, 0, 1, 0, 0, 1000000000, 2},
    {"no link speed", 0, Link::Up, 0, 0, 3, 0, 0, 0, 1},
};

TEST(NicRows, SpeedAndDuplexFollowTheLink)
{
    for (const SpeedCase& c : kSpeedCases) {
        SCOPED_TRACE(c.what);
        std::vector<IfPhys> phys = {make_adapter(1, "vmnic0", c.speed_mbps, c.link)};
        std::vector<IfLog> log = {make_logical(phys[0], "", "N/A")};
        const NicMibVars store = make_store(phys, log);

        tvxNicIfPhysAdapterEntry adapter{};
        fill_ifphys_entry(&adapter, phys[0]);
        EXPECT_EQ(adapter.speed, c.phys_speed);
        EXPECT_EQ(adapter.speedMbps, c.phys_speed_mbps);
        EXPECT_EQ(adapter.duplexState, c.phys_duplex);

        tvxNicIfLogMapEntry logical{};
        fill_iflog_entry(&logical, store, 0);
        EXPECT_EQ(logical.speed, c.log_speed);
        EXPECT_EQ(logical.speedMbps, c.log_speed_mbps);

        interfaceTableEntry interface{};
        fill_interface_entry(&interface, phys[0]);
        EXPECT_EQ(interface.ifSpeed, c.if_speed);
        EXPECT_EQ(interface.ifAdminStatus, c.if_admin);
    }
}

TEST(NicRows, AdapterRowCarriesTheRecord)
{
    const IfPhys phys = make_adapter(3, "vmnic2", 1000, Link::Up);
    tvxNicIfPhysAdapterEntry row{};
    fill_ifphys_entry(&row, phys);
    EXPECT_EQ(row.index, 3);
    EXPECT_EQ(0, memcmp(row.indexOctets, "\x03\x00\x00\x00", 4));
    EXPECT_EQ(0, memcmp(row.macAddress, phys.macAddress, 6));
    EXPECT_EQ(row.slot, 3);
    EXPECT_EQ(row.port, 2);
    EXPECT_EQ(row.irq, 11);
    EXPECT_EQ(row.counters[0], 100);
    EXPECT_EQ(row.counters[14], 114);
    EXPECT_EQ(row.counter37, 5000);
    EXPECT_EQ(row.counter38, 6000);
    EXPECT_STREQ(row.slotName, "Slot 3");
    EXPECT_STREQ(row.partNumber, "P12345-B21");
    EXPECT_STREQ(row.model, "Ethernet 10G 2P Adapter");
    EXPECT_STREQ(row.firmwareVersion, "1.2.3");
    EXPECT_STREQ(row.busInfo, "0000:18:00.1");
}

TEST(NicRows, OverlongTextsAreCutTo255)
{
    IfPhys phys = make_adapter(1, "vmnic0", 1000, Link::Up);
    memset(phys.productName, 'M', sizeof(phys.productName));  // no terminator at all
    memset(phys.busInfo, 'B', sizeof(phys.busInfo));
    tvxNicIfPhysAdapterEntry row{};
    fill_ifphys_entry(&row, phys);
    EXPECT_EQ(strlen(row.model), 255u);
    EXPECT_EQ(strlen(row.busInfo), 255u);
    interfaceTableEntry interface{};
    fill_interface_entry(&interface, phys);
    EXPECT_EQ(strlen(interface.ifDescr), 255u);
}

TEST(NicRows, LogicalStatusFollowsTheAdapterCondition)
{
    const struct {
        Link link;
        int64_t condition, status, ok_count;
    } cases[] = {
        {Link::Up, 2, 2, 1},
        {Link::Lost, 4, 5, 0},
        {Link::NeverUp, 1, 1, 0},
    };
    for (const auto& c : cases) {
        std::vector<IfPhys> phys = {make_adapter(1, "vmnic0", 1000, c.link)};
        std::vector<IfLog> log = {make_logical(phys[0], "10.0.0.5", "fe80::1")};
        const NicMibVars store = make_store(phys, log);
        tvxNicIfLogMapEntry row{};
        fill_iflog_entry(&row, store, 0);
        EXPECT_EQ(row.condition, c.condition);
        EXPECT_EQ(row.status, c.status);
        EXPECT_EQ(row.adapterOkCount, c.ok_count);
    }
}

TEST(NicRows, LogicalRowNamesItsAdapter)
{
    std::vector<IfPhys> phys = {make_adapter(1, "vmnic0", 1000, Link::Up),
                                make_adapter(2, "vmnic1", 1000, Link::Up)};
    phys[1].lastChange = 42;
    std::vector<IfLog> log = {make_logical(phys[0], "", "N/A"),
                              make_logical(phys[1], "10.0.0.5", "2001:db8::5")};
    log[1].MapPhysicalAdapters[1] = 7;  // beyond the adapter count: not served
    const NicMibVars store = make_store(phys, log);

    tvxNicIfLogMapEntry row{};
    fill_iflog_entry(&row, store, 1);
    EXPECT_EQ(row.index, 2);
    EXPECT_STREQ(row.description, "Logical Interface for vmnic1");
    EXPECT_STREQ(row.name, "vmnic1");
    ASSERT_EQ(row.physicalAdapters_len, 1u);
    EXPECT_EQ(row.physicalAdapters[0], 2);
    ASSERT_EQ(row.macAddress_len, 6u);
    EXPECT_EQ(0, memcmp(row.macAddress, phys[1].macAddress, 6));
    EXPECT_EQ(row.lastChange, 4200);
    EXPECT_STREQ(row.ipv6Address, "2001:db8::5");
    EXPECT_STREQ(row.busInfo, "0000:18:00.1");

    tvxNicIfLogMapEntry first{};
    fill_iflog_entry(&first, store, 0);
    EXPECT_STREQ(first.ipv6Address, "N/A");
}

TEST(NicRows, LogicalRowWithoutAdapterRecord)
{
    std::vector<IfPhys> phys;
    IfPhys absent = make_adapter(1, "vmnic0", 1000, Link::Up);
    std::vector<IfLog> log = {make_logical(absent, "", "N/A")};
    log[0].MapPhysicalAdapters[0] = 0;
    const NicMibVars store = make_store(phys, log);
    tvxNicIfLogMapEntry row{};
    fill_iflog_entry(&row, store, 0);
    EXPECT_EQ(row.macAddress_len, 0u);
    EXPECT_EQ(row.physicalAdapters_len, 0u);
    EXPECT_EQ(row.speed, 0);
    EXPECT_EQ(row.lastChange, 0);
}

TEST(NicRows, LoopbackNeverReportsASpeed)
{
    std::vector<IfPhys> phys = {make_adapter(1, "lo", 1000, Link::Up)};
    std::vector<IfLog> log = {make_logical(phys[0], "", "N/A")};
    const NicMibVars store = make_store(phys, log);
    tvxNicIfLogMapEntry row{};
    fill_iflog_entry(&row, store, 0);
    EXPECT_EQ(row.speed, 0);
    EXPECT_EQ(row.speedMbps, 0);
}

TEST(NicRows, InterfaceCountersAndStatus)
{
    IfPhys phys = make_adapter(4, "vmnic3", 1000, Link::Lost);
    interfaceTableEntry row{};
    fill_interface_entry(&row, phys);
    EXPECT_EQ(row.ifIndex, 4);
    EXPECT_STREQ(row.ifDescr, "Ethernet 10G 2P Adapter");
    EXPECT_EQ(row.ifMtu, 9000);
    EXPECT_EQ(row.ifOperStatus, 2);
    EXPECT_EQ(row.ifAdminStatus, 1);
    EXPECT_EQ(row.ifLastChange, 360000);
    EXPECT_EQ(row.ifInOctets, 5000);
    EXPECT_EQ(row.ifOutOctets, 6000);
    EXPECT_EQ(row.ifInUcastPkts, 200);
    EXPECT_EQ(row.ifInNUcastPkts, 201);
    EXPECT_EQ(row.ifOutUcastPkts, 202);
    EXPECT_EQ(row.ifOutNUcastPkts, 203);
    EXPECT_EQ(row.ifInDiscards, 204);
    EXPECT_EQ(row.ifOutDiscards, 205);
    EXPECT_EQ(row.ifInErrors, 103);
    EXPECT_EQ(row.ifOutErrors, 102);
}

TEST(NicRows, AddressAndRouteRows)
{
    IpInterface ip{};
    ip.address = htonl(0x0a000005);
    ip.netmask = htonl(0xffffff00);
    ip.uplinkCount = 2;
    ip.uplinkIfIndex[0] = 1;
    ip.uplinkIfIndex[1] = 3;
    ip.broadcastBit = 1;
    ip.switchMtu = 1500;
    ipAddressTableEntry second{};
    fill_ipAddress_entry(&second, ip, 1);
    EXPECT_EQ(second.ipAdEntAddr, htonl(0x0a000005));
    EXPECT_EQ(second.ipAdEntNetMask, htonl(0xffffff00));
    EXPECT_EQ(second.ipAdEntIfIndex, 3);
    EXPECT_EQ(second.ipAdEntBcastAddr, 1);
    EXPECT_EQ(second.ipAdEntReasmMaxSize, 1500);

    RouteEntry route{0, 0, static_cast<int32_t>(htonl(0x0a000005)), 1, 1, 1, 0,
                     {-1, -1, -1, -1, -1}};
    ipRouteTableEntry row{};
    fill_ipRoute_entry(&row, route);
    EXPECT_EQ(row.ipRouteDest, 0u);
    EXPECT_EQ(row.ipRouteMask, 0u);
    EXPECT_EQ(row.ipRouteNextHop, htonl(0x0a000005));
    EXPECT_EQ(row.ipRouteIfIndex, 1);
    EXPECT_EQ(row.ipRouteMetric[4], -1);
    EXPECT_EQ(row.ipRouteType, 1);
}

}  // namespace
