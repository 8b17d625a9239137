// The FC controller table through an in-process agent, over the virtual
// host's vendor libraries: its rows, the port-state translation, trap 16028
// and the group's condition as ports go down and come back, and a load
// nested in the trap's event pass.
#include <gtest/gtest.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
#include <net-snmp/agent/agent_callbacks.h>

#include <string>
#include <vector>

#include "common/listing_snapshots.h"
#include "common/mib_group.h"
#include "common/table_rows.h"
#include "tests/unit/common/in_process_agent.h"
#include "tests/unit/tvxFca_data/fca_fixture.h"
#include "tvxFca/data_access/fc_inventory_child.h"
#include "tvxFca/data_access/tvxfca.h"
#include "tvxFca/tvxFca.h"
#include "tvxFca/tvxFcaHostCntlrTable.h"

namespace agent = in_process_agent;

namespace {

constexpr oid kEnterprise[] = {1, 3, 6, 1, 4, 1, ZOG_ENTERPRISE_NUMBER};

std::vector<oid> enterprise(std::initializer_list<oid> rest)
{
    std::vector<oid> name(std::begin(kEnterprise), std::end(kEnterprise));
    name.insert(name.end(), rest);
    return name;
}

std::vector<oid> column(oid number, oid row)
{
    return enterprise({16, 2, 7, 1, 1, number, row});
}

netsnmp_container* rows_container()
{
    netsnmp_cache* cache = netsnmp_cache_find_by_oid(
        tvxFcaHostCntlrTable_definition.table_oid,
        static_cast<int>(tvxFcaHostCntlrTable_definition.table_oid_length));
    return cache ? static_cast<netsnmp_container*>(cache->magic) : nullptr;
}

// What a load nested in a trap's event pass came to, and whether the rows
// were as the outer load left them at that moment.
std::vector<int> g_nested_loads;
bool g_load_in_trap = false;

int load_inside_trap(int, int, void*, void*)
{
    if (g_load_in_trap)
        g_nested_loads.push_back(netsnmp_arch_fcahc_container_load(rows_container()));
    return 0;
}

class FcaHostCntlrTable : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        agent::start();
        snmp_register_callback(SNMP_CALLBACK_APPLICATION, SNMPD_CALLBACK_SEND_TRAP2,
                               load_inside_trap, nullptr);
        TemporaryHostRoot no_adapters;
        fc_inventory_in_process_for_tests(true);
        init_tvxFibreArray();  // registers the scalars and the table once
        shutdown_tvxFibreArray();
    }

    void SetUp() override
    {
        FakeClock::install();
        clear_host_status_arrays();
        announce_mib_group(tvxFca_group);
        empty_table_container(rows_container());
        g_nested_loads.clear();
        g_load_in_trap = false;
    }

    void TearDown() override
    {
        shutdown_tvxFibreArray();
        empty_table_container(rows_container());
        FakeClock::uninstall();
    }

    // The first load follows the start-up's inventory, taken as the host
    // stands then.
    int load()
    {
        fc.write();
        if (!started_) {
            tvxFca_init();
            started_ = true;
        }
        const int result = netsnmp_arch_fcahc_container_load(rows_container());
        traps = agent::take_notifications();
        return result;
    }

    long integer(oid number, oid row) { return agent::get(column(number, row)).integer; }
    std::string text(oid number, oid row) { return agent::get(column(number, row)).octets; }
    long status(oid row) { return integer(4, row); }

    FcPort& port(int library, int number) { return fc.libraries[library].adapters[0].ports[number]; }

    FcHost fc;
    std::vector<Notification> traps;
    bool started_ = false;
};

TEST_F(FcaHostCntlrTable, ARowPerPortOfBothVendors)
{
    ASSERT_EQ(load(), 0);
    EXPECT_TRUE(traps.empty());
    EXPECT_EQ(CONTAINER_SIZE(rows_container()), 4u);
    const char* wwpns[] = {"21000024ff8a1b2c", "21000024ff8a1b2d", "10000090fa9423b6",
                           "10000090fa9423b7"};
    for (oid row = 1; row <= 4; ++row) {
        const bool qlogic = row <= 2;
        SCOPED_TRACE(row);
        EXPECT_EQ(integer(1, row), static_cast<long>(row));
        EXPECT_EQ(integer(2, row), 0);  // no PCI inventory here
        // No model-table row for QLogic's own subsystem; the Emulex one is the maker's.
        EXPECT_EQ(integer(3, row), qlogic ? 18 : 19);
        EXPECT_EQ(integer(4, row), 2);
        EXPECT_EQ(integer(5, row), 2);
        EXPECT_EQ(text(6, row), qlogic ? "20000024ff8a1b2c" : "20000090fa9423b6");
        EXPECT_EQ(text(7, row), "");
        EXPECT_EQ(integer(8, row), 2);
        EXPECT_EQ(text(9, row), "");
        EXPECT_EQ(text(10, row), qlogic ? "RFD1924M42367" : "FC81234567");
        EXPECT_EQ(text(11, row), "Slot 0");
        EXPECT_EQ(text(12, row), wwpns[row - 1]);
        EXPECT_EQ(text(13, row), qlogic ? "9.08.02" : "12.8.351.0");
        EXPECT_EQ(text(14, row), qlogic ? "3.77" : "12.8.334.0");
        EXPECT_EQ(text(15, row), qlogic ? "0000:86:00.0" : "0000:af:00.0");
    }
    EXPECT_EQ(agent::get(column(16, 1)).type, SNMP_NOSUCHOBJECT);
    EXPECT_STREQ(FCHbaTbl[2].adapter.modelName,
                 "ZQ SN3202E 32Gb 2-port Fibre Channel Host Bus Adapter");
    EXPECT_EQ(agent::get(enterprise({16, 1, 1, 0})).integer, 1);
    EXPECT_EQ(agent::get(enterprise({16, 1, 2, 0})).integer, 34);
    EXPECT_EQ(agent::get(enterprise({16, 1, 3, 0})).integer, 2);
}

TEST(FcaPortState, TranslationStatusAndCondition)
{
    struct Case {
        uint32_t state;
        int32_t previous;
        uint32_t reported;
        int32_t previous_after;
        int status, condition;
    };
    const Case cases[] = {
        {2, -1, 2, 2, 2, 2},  // online at the first load
        {6, -1, 1, 6, 1, 1},  // down from the first load: unknown
        {6, 6, 1, 6, 1, 1},   // still down, never online
        {2, 6, 2, 2, 2, 2},   // online at last
        {6, 2, 6, 2, 7, 3},   // a drop after being online shows as it is
        {3, 2, 3, 2, 5, 3},   {4, 2, 4, 2, 5, 3}, {5, -1, 5, 5, 5, 3},
        {7, 2, 7, 2, 3, 4},   {8, 2, 8, 2, 0, 4}, {0, -1, 0, 0, 0, 4},
        {1, 2, 1, 2, 1, 1},
    };
    for (const Case& c : cases) {
        int32_t previous = c.previous;
        const uint32_t reported = translate_fc_port_state(c.state, &previous);
        EXPECT_EQ(reported, c.reported) << c.state << " after " << c.previous;
        EXPECT_EQ(previous, c.previous_after) << c.state << " after " << c.previous;
        EXPECT_EQ(fca_status_for_port_state(reported), c.status) << c.state;
        EXPECT_EQ(fca_condition_for_status(fca_status_for_port_state(reported)), c.condition)
            << c.state;
    }
    EXPECT_EQ(fca_condition_for_status(4), 4);
    EXPECT_EQ(fca_condition_for_status(6), 4);
}

TEST_F(FcaHostCntlrTable, APortThatGoesDownAndComesBackSendsOneTrapEach)
{
    ASSERT_EQ(load(), 0);
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(load(), 0);
        EXPECT_TRUE(traps.empty()) << "unchanged ports, load " << i;
    }

    port(0, 1).state = 6;
    ASSERT_EQ(load(), 0);
    ASSERT_EQ(traps.size(), 1u);
    const std::vector<Value>& vb = traps[0].varbinds;
    ASSERT_GE(vb.size(), 11u);
    EXPECT_EQ(vb[1].octets, agent::dotted(enterprise({0, 16028})));
    EXPECT_EQ(agent::dotted(vb[2].name), "1.3.6.1.2.1.1.5.0");
    EXPECT_EQ(vb[3].name, enterprise({11, 2, 11, 1, 0}));
    EXPECT_EQ(vb[3].integer, 12);  // degraded
    const oid order[] = {11, 1, 4, 3, 10, 6, 12};
    for (size_t i = 0; i < std::size(order); ++i)
        EXPECT_EQ(vb[4 + i].name, column(order[i], 2)) << i;
    EXPECT_EQ(vb[4].octets, "Slot 0");
    EXPECT_EQ(vb[6].integer, 7);  // linkDown
    EXPECT_EQ(vb[7].integer, 18);
    EXPECT_EQ(vb[8].octets, "RFD1924M42367");
    EXPECT_EQ(vb[9].octets, "20000024ff8a1b2c");
    EXPECT_EQ(vb[10].octets, "21000024ff8a1b2d");
    EXPECT_EQ(status(2), 7);
    EXPECT_EQ(integer(5, 2), 3);
    EXPECT_EQ(mib_group_condition(tvxFca_group), 3);
    EXPECT_EQ(tvxHostMibStatusArray[16 * 4 + 1], 3);

    ASSERT_EQ(load(), 0);
    EXPECT_TRUE(traps.empty());

    port(0, 1).state = 2;
    ASSERT_EQ(load(), 0);
    ASSERT_EQ(traps.size(), 1u);
    EXPECT_EQ(traps[0].varbinds[3].integer, 8);
    EXPECT_EQ(traps[0].varbinds[6].integer, 2);
    EXPECT_EQ(mib_group_condition(tvxFca_group), 2);
}

TEST_F(FcaHostCntlrTable, ALinkDownEsxiReportsCountsAsTheLibrarysState)
{
    ASSERT_EQ(load(), 0);
    port(1, 0).link = "link-down";  // the library still says online
    ASSERT_EQ(load(), 0);
    ASSERT_EQ(traps.size(), 1u);
    EXPECT_EQ(status(3), 7);
}

TEST_F(FcaHostCntlrTable, APortDownFromTheStartIsUnknownUntilItComesUp)
{
    port(0, 1).state = 6;
    ASSERT_EQ(load(), 0);
    EXPECT_EQ(status(2), 1);
    EXPECT_EQ(integer(5, 2), 1);
    EXPECT_EQ(mib_group_condition(tvxFca_group), 2);
    // The port before it is online; nothing of its state reaches this one.
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(load(), 0);
        EXPECT_TRUE(traps.empty()) << "load " << i;
        EXPECT_EQ(status(2), 1);
    }
    port(0, 1).state = 2;
    ASSERT_EQ(load(), 0);
    ASSERT_EQ(traps.size(), 1u);
    EXPECT_EQ(status(2), 2);
    port(0, 1).state = 6;
    ASSERT_EQ(load(), 0);
    ASSERT_EQ(traps.size(), 1u);
    EXPECT_EQ(status(2), 7);
}

TEST_F(FcaHostCntlrTable, PortErrorsFailTheGroup)
{
    port(1, 1).state = 7;
    port(1, 0).state = 8;
    port(1, 0).link = "link-up";
    ASSERT_EQ(load(), 0);
    EXPECT_EQ(status(4), 3);
    EXPECT_EQ(integer(5, 4), 4);
    EXPECT_EQ(status(3), 0);
    EXPECT_EQ(integer(5, 3), 4);
    EXPECT_EQ(mib_group_condition(tvxFca_group), 4);
    EXPECT_EQ(agent::get(enterprise({16, 1, 3, 0})).integer, 4);
}

TEST_F(FcaHostCntlrTable, AnAdapterUnreadableAtStartUpIsDegradedUntilItsPortsAreRead)
{
    fc.libraries[0].adapters[0].fails = "OpenAdapter";
    ASSERT_EQ(load(), 0);
    EXPECT_EQ(CONTAINER_SIZE(rows_container()), 3u);
    EXPECT_EQ(text(6, 1), std::string(16, '\0'));  // never read
    EXPECT_EQ(text(12, 1), std::string(16, '\0'));
    EXPECT_EQ(text(15, 1), "0000:00:00.0");
    EXPECT_EQ(status(1), kFcaStatusNotRead);
    EXPECT_EQ(integer(5, 1), 3);
    EXPECT_EQ(mib_group_condition(tvxFca_group), 3);
    EXPECT_EQ(text(12, 2), "10000090fa9423b6");

    fc.libraries[0].adapters[0].fails = "";
    ASSERT_EQ(load(), 0);
    // Its second port gets a row of its own after the others.
    ASSERT_EQ(CONTAINER_SIZE(rows_container()), 4u);
    EXPECT_EQ(text(12, 1), "21000024ff8a1b2c");
    EXPECT_EQ(text(12, 4), "21000024ff8a1b2d");
    EXPECT_EQ(text(10, 4), "RFD1924M42367");
    EXPECT_EQ(text(12, 2), "10000090fa9423b6");
    for (oid row = 1; row <= 4; ++row)
        EXPECT_EQ(status(row), 2) << row;
    EXPECT_EQ(mib_group_condition(tvxFca_group), 2);
    ASSERT_EQ(traps.size(), 1u);  // row 1 read at last; row 4 is new
    EXPECT_EQ(traps[0].varbinds[5].integer, 1);
    EXPECT_EQ(traps[0].varbinds[6].integer, 2);
}

TEST_F(FcaHostCntlrTable, APortWhoseStateCannotBeReadIsDegradedAndReported)
{
    DrainedSyslog syslog(fc.host.root());  // the default level: no debug logging
    ASSERT_EQ(load(), 0);
    for (const char* call : {"OpenAdapter", "GetAdapterAttributes", "GetAdapterPortAttributes"}) {
        SCOPED_TRACE(call);
        fc.libraries[0].adapters[0].fails = call;
        ASSERT_EQ(load(), 0);
        // Both of the adapter's ports, not their last state.
        ASSERT_EQ(traps.size(), 2u);
        for (const Notification& trap : traps) {
            EXPECT_EQ(trap.varbinds[3].integer, 12);  // degraded
            EXPECT_EQ(trap.varbinds[6].integer, kFcaStatusNotRead);
        }
        EXPECT_EQ(status(1), kFcaStatusNotRead);
        EXPECT_EQ(integer(5, 2), 3);
        EXPECT_EQ(integer(8, 2), 3);
        EXPECT_EQ(status(3), 2);
        EXPECT_EQ(mib_group_condition(tvxFca_group), 3);
        EXPECT_EQ(agent::get(enterprise({16, 1, 3, 0})).integer, 3);
        ASSERT_EQ(load(), 0);
        EXPECT_TRUE(traps.empty());

        fc.libraries[0].adapters[0].fails = "";
        ASSERT_EQ(load(), 0);
        EXPECT_EQ(traps.size(), 2u);
        EXPECT_EQ(status(2), 2);
        EXPECT_EQ(mib_group_condition(tvxFca_group), 2);
    }
    // Each failure was logged once, with the library and the call.
    EXPECT_EQ(syslog.count("fcahc: HBA library /usr/lib/vmware/libqlfc.so: HBA_OpenAdapter failed "
                           "for qlogic-qle2742-0: no adapter handle"),
              1);
    EXPECT_EQ(syslog.count("HBA_GetAdapterAttributes failed for qlogic-qle2742-0: status 1"), 1);
    EXPECT_EQ(syslog.count("HBA_GetAdapterPortAttributes failed for port 0 of qlogic-qle2742-0"),
              1);
    EXPECT_EQ(syslog.count("HBA_GetAdapterPortAttributes works again for port 1 of "
                           "qlogic-qle2742-0"),
              1);
}

TEST_F(FcaHostCntlrTable, ALoadNestedInTheTrapsEventPassDoesNotWait)
{
    ASSERT_EQ(load(), 0);
    port(0, 0).state = 3;
    g_load_in_trap = true;
    ASSERT_EQ(load(), 0);
    g_load_in_trap = false;
    ASSERT_EQ(traps.size(), 1u);
    EXPECT_EQ(g_nested_loads, std::vector<int>{-1});
    EXPECT_EQ(status(1), 5);
    ASSERT_EQ(load(), 0);  // the lock is free again
    EXPECT_TRUE(traps.empty());
}

TEST_F(FcaHostCntlrTable, ThePeriodicCheckReloadsEvery120Seconds)
{
    ASSERT_EQ(load(), 0);
    tvxFca_timeToScan = 0;
    port(1, 1).state = 6;
    fc.write();
    EXPECT_EQ(check_FcaHostCntlr_status(), 0);
    EXPECT_EQ(agent::take_notifications().size(), 1u);

    port(1, 1).state = 2;
    fc.write();
    FakeClock::now += kFcaCheckInterval - 1;
    check_FcaHostCntlr_status();
    EXPECT_TRUE(agent::take_notifications().empty());
    FakeClock::now += 1;
    check_FcaHostCntlr_status();
    EXPECT_EQ(agent::take_notifications().size(), 1u);
}

TEST_F(FcaHostCntlrTable, ThePeriodicChecksLoadServesTheRequestsAfterIt)
{
    ASSERT_EQ(load(), 0);
    // A cold walk: the check's interval and the cache's time-out have both
    // passed (the cache's own clock is the library's).
    tvxFca_timeToScan = 0;
    netsnmp_cache* cache = netsnmp_cache_find_by_oid(
        tvxFcaHostCntlrTable_definition.table_oid,
        static_cast<int>(tvxFcaHostCntlrTable_definition.table_oid_length));
    ASSERT_NE(cache, nullptr);
    cache->expired = 1;
    forget_listing_snapshots();  // minutes later: the listing is taken anew, once
    const int listings = fc.host.calls("localcli");
    check_FcaHostCntlr_status();
    for (oid row = 1; row <= 4; ++row)
        EXPECT_EQ(status(row), 2);
    EXPECT_EQ(fc.host.calls("localcli") - listings, 1) << "the FC listing ran again";
}

TEST_F(FcaHostCntlrTable, WithoutAdaptersTheTableStaysEmpty)
{
    fc.libraries.clear();
    EXPECT_EQ(load(), -1);
    EXPECT_EQ(CONTAINER_SIZE(rows_container()), 0u);
    EXPECT_EQ(mib_group_condition(tvxFca_group), 2);
}

TEST_F(FcaHostCntlrTable, LibrariesListedButNoneUsableDegradeTheGroup)
{
    fc.libraries[0].fails = "RegisterLibrary";
    fc.libraries[1].build = "libzog_hbavendor_noregister.so";
    EXPECT_EQ(load(), -1);
    EXPECT_EQ(CONTAINER_SIZE(rows_container()), 0u);
    EXPECT_EQ(mib_group_condition(tvxFca_group), 3);
    EXPECT_EQ(tvxHostMibStatusArray[16 * 4 + 1], 3);
}

}  // namespace
