// Whole rebuilds of the NIC store on a fixture host: what each adapter
// record ends up with, when the store rebuilds, and what a failing or
// changing host does to it.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/listing_snapshots.h"
#include "tests/unit/tvxNic_data/nic_fixture.h"
#include "tvxNic/data_access/nic_pci_table.h"
#include "tvxNic/data_access/tvxnic.h"

namespace {

class NicStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeClock::install();
        ASSERT_EQ(InitLibTvxNic(), 0);
        fixture.install();
    }

    void TearDown() override
    {
        DeinitLibTvxNic();
        FakeClock::uninstall();
    }

    void set_network(const std::string& switches) { fixture.set_network(switches); }

    NicMibVars* rebuild_now()
    {
        iTimeToRecache = 0;
        return iGetLogicalInfo();
    }

    FourAdapterHost fixture;
    FixtureHost& host = fixture.host;
    std::vector<NicRecord>& records = fixture.records;
};

}  // namespace

TEST_F(NicStore, AdaptersTakeTheirNumbersSlotsPortsAndSpeeds)
{
    set_network("vmnic1, vmnic0");
    NicMibVars* store = iGetLogicalInfo();
    ASSERT_EQ(store->physCount, 4);
    ASSERT_EQ(store->logCount, 4);
    EXPECT_TRUE(nic_store_initialized());

    const IfPhys& first = store->phys[0];
    EXPECT_STREQ(first.InterfaceName, "vmnic0");
    EXPECT_EQ(first.ifIndex, 1);
    EXPECT_EQ(first.mtu, 1500);
    EXPECT_EQ(first.slot, 1);
    EXPECT_STREQ(first.slotText, "Slot 1");
    EXPECT_EQ(first.irq, 30);
    EXPECT_EQ(first.port, 1);
    EXPECT_EQ(first.bus, 0x18);
    EXPECT_EQ(first.devfn, 0);
    EXPECT_EQ(first.speedMbps, 10000u);
    EXPECT_EQ(first.speedCode, 9);
    EXPECT_EQ(first.duplex, 3);
    EXPECT_STREQ(first.busInfo, "0000:18:00.0");
    EXPECT_STREQ(first.productName, "Listed Controller");
    EXPECT_STREQ(first.partNumber, "UNKNOWN");
    EXPECT_STREQ(first.firmwareVersion, "8.50");
    EXPECT_EQ(first.condition, 2);
    EXPECT_EQ(first.savedLinkStatus, kLinkUp);

    const IfPhys& second = store->phys[1];
    EXPECT_EQ(second.port, 2);
    EXPECT_EQ(second.irq, 0);  // 255: none
    EXPECT_EQ(second.devfn, 1);
    EXPECT_EQ(second.mtu, 9000);
    EXPECT_STREQ(second.driverVersion, "%s%n%s");
    EXPECT_EQ(store->phys[2].port, 1);  // two Mellanox ports on one function
    EXPECT_EQ(store->phys[3].port, 2);
    EXPECT_EQ(store->phys[3].slot, 3);

    const IfLog& log = store->log[1];
    EXPECT_STREQ(log.description, "Logical Interface for vmnic1");
    EXPECT_EQ(log.MapPhysicalAdapters[0], 2);
    EXPECT_STREQ(log.ipv4Address, "10.20.30.40");
    EXPECT_EQ(log.ipv4AddressType, 1);
    EXPECT_STREQ(log.ipv6Address, "fe80::1");
    EXPECT_STREQ(store->log[2].ipv4Address, "");
    EXPECT_STREQ(store->log[2].ipv6Address, "N/A");

    ASSERT_EQ(store->ipInterfaceCount, 1);
    EXPECT_EQ(store->ipInterfaces[0].uplinkIfIndex[0], 2);
    EXPECT_EQ(store->ipInterfaces[0].uplinkIfIndex[1], 1);
    ASSERT_EQ(store->routeCount, 1);
    EXPECT_EQ(static_cast<uint32_t>(store->routes[0].interfaceAddress), inet_addr("10.20.30.40"));
    EXPECT_EQ(store->routes[0].interfaceIndex, 2);
    EXPECT_EQ(store->MibCondition, 2);
    EXPECT_TRUE(take_nic_link_events().empty());
}

TEST_F(NicStore, RebuildsAtMostOnceAMinuteUnlessForced)
{
    iGetLogicalInfo();
    const int runs = host.calls("localcli");
    FakeClock::now += 59;
    iGetLogicalInfo();
    EXPECT_EQ(host.calls("localcli"), runs);
    FakeClock::now += 1;
    iGetLogicalInfo();
    EXPECT_GT(host.calls("localcli"), runs);
    // A forced rebuild reads the host again once the listings' snapshots
    // are no longer shared.
    const int after = host.calls("localcli");
    FakeClock::now += kListingShareSeconds;
    rebuild_now();
    EXPECT_GT(host.calls("localcli"), after);
}

TEST_F(NicStore, ALostLinkIsReportedOnceFromAForcedRebuild)
{
    iGetLogicalInfo();
    records[0].values["link"] = "Down";
    records[2].values["link"] = "Down";
    write_nic_records(host, records);
    FakeClock::now += 60;
    NicMibVars* store = iGetLogicalInfo();  // ordinary rebuild: no evaluation
    EXPECT_TRUE(take_nic_link_events().empty());
    EXPECT_EQ(store->phys[0].condition, 2);

    store = rebuild_now();
    const std::vector<NicLinkEvent> events = take_nic_link_events();
    ASSERT_EQ(events.size(), 2u);  // both adapters from one rebuild
    EXPECT_EQ(events[0].position, 0);
    EXPECT_EQ(events[0].linkStatus, kLinkDown);
    EXPECT_EQ(events[1].position, 2);
    EXPECT_EQ(events[1].linkStatus, kLinkDown);
    EXPECT_EQ(store->phys[0].condition, 4);
    EXPECT_EQ(store->log[0].status, 5);
    EXPECT_EQ(store->MibCondition, 4);
    EXPECT_EQ(store->MapOverallCondition, 4);

    rebuild_now();
    EXPECT_TRUE(take_nic_link_events().empty());
}

TEST_F(NicStore, UnreadableDriverInformationLeavesOnlyThatAdapterBehind)
{
    records[1].values["driver_info"] = "unreadable";
    write_nic_records(host, records);
    NicMibVars* store = iGetLogicalInfo();
    EXPECT_EQ(store->phys[1].ifIndex, 0);
    EXPECT_EQ(store->phys[1].savedLinkStatus, 0);
    EXPECT_STREQ(store->phys[1].productName, "EMPTY");
    EXPECT_STREQ(store->log[1].name, "");  // never filled
    EXPECT_EQ(store->phys[0].ifIndex, 1);
    EXPECT_EQ(store->phys[2].ifIndex, 3);
    EXPECT_EQ(store->MibCondition, 2);
    EXPECT_TRUE(take_nic_link_events().empty());
}

TEST_F(NicStore, AdaptersThatAppearLaterWaitForARestart)
{
    iGetLogicalInfo();
    host.set_output("localcli", kNicHeading + nic_line("vmnic0", "0000:18:00.0", "i40en", 1500),
                    "network nic list");  // shrinks, then grows past the first count
    NicMibVars* store = rebuild_now();
    EXPECT_EQ(store->physCount, 4);
    EXPECT_EQ(store->phys[1].mtu, 0);  // vmnic1 is no longer listed
    std::string many = kNicHeading;
    for (int i = 0; i < 40; ++i)
        many += nic_line("vmnic" + std::to_string(i), "0000:18:00.0", "i40en", 1500);
    host.set_output("localcli", many, "network nic list");
    store = rebuild_now();
    EXPECT_EQ(store->physCount, 4);
    EXPECT_STREQ(store->phys[3].InterfaceName, "vmnic7");
}

TEST_F(NicStore, AListOfItsHeadingsAloneHasNoAdapters)
{
    host.set_output("localcli", kNicHeading, "network nic list");
    NicMibVars* store = iGetLogicalInfo();
    EXPECT_EQ(store->physCount, 0);
    EXPECT_EQ(store->phys, nullptr);
    EXPECT_TRUE(nic_store_initialized());
}

TEST_F(NicStore, NoAdapterListAtAll)
{
    host.set_output("localcli", "", "network nic list");
    NicMibVars* store = iGetLogicalInfo();
    EXPECT_EQ(store->physCount, 0);
    EXPECT_EQ(store->phys, nullptr);
    EXPECT_EQ(store->MibCondition, 2);
    EXPECT_TRUE(nic_store_initialized());
}

TEST_F(NicStore, LockIsErrorChecking)
{
    ASSERT_EQ(lock_mibvar_mutex(), 0);
    EXPECT_NE(lock_mibvar_mutex(), 0);  // a second lock by the same thread is refused
    EXPECT_EQ(unlock_mibvar_mutex(), 0);
    EXPECT_NE(unlock_mibvar_mutex(), 0);
}

TEST_F(NicStore, FailingNetworkCommandsEmptyOnlyWhatTheyFeed)
{
    host.set_output("localcli", "", "network ip interface ipv4 get");
    host.set_output("localcli", "", "network ip route ipv4 list");
    NicMibVars* store = iGetLogicalInfo();
    EXPECT_EQ(store->ipInterfaceCount, 0);
    EXPECT_EQ(store->routeCount, 0);
    ASSERT_EQ(store->physCount, 4);
    EXPECT_EQ(store->phys[0].speedMbps, 10000u);
    EXPECT_STREQ(store->log[0].ipv4Address, "");
    EXPECT_STREQ(store->log[0].ipv6Address, "N/A");
    EXPECT_EQ(store->log[0].ipv4AddressType, 2);
    EXPECT_EQ(store->log[0].ipv6AddressType, 2);
}

TEST_F(NicStore, AnInterfaceOnADistributedSwitchTakesItsUplinks)
{
    host.set_output("localcli",
                    "\nvmk0\n   Name: vmk0\n   MAC Address: 00:50:56:00:00:01\n   Enabled: true\n"
                    "   Portset: DvsPortset-0\n   Portgroup: N/A\n"
                    "   Netstack Instance: defaultTcpipStack\n   VDS Name: dvs-storage\n",
                    "network ip interface list");
    host.set_output("localcli",
                    "dvs-storage\n   VDS ID: 50 1a\n   MTU: 9000\n   Name: dvs-storage\n"
                    "   CDP Status: listen\n   Uplinks: vmnic7, vmnic6\n",
                    "network vswitch dvs vmware list");
    NicMibVars* store = iGetLogicalInfo();
    ASSERT_EQ(store->ipInterfaceCount, 1);
    const IpInterface& vmk0 = store->ipInterfaces[0];
    EXPECT_STREQ(vmk0.switchName, "dvs-storage");
    EXPECT_EQ(vmk0.switchMtu, 9000);
    ASSERT_EQ(vmk0.uplinkCount, 2);
    EXPECT_EQ(vmk0.uplinkIfIndex[0], 4);
    EXPECT_EQ(vmk0.uplinkIfIndex[1], 3);
    EXPECT_STREQ(store->log[2].ipv4Address, "10.20.30.40");
    EXPECT_STREQ(store->log[0].ipv6Address, "N/A");
}
