// The PCIe disk table on an agent inside the test, over the libvmkmgmt
// stand-in: rows for the online controllers, the traps of their changes
// with their bindings in order, and rows that stay when a controller goes
// offline.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/enterprise.h"
#include "tests/unit/common/in_process_agent.h"
#include "tests/unit/tvxSe/nvme_fixture.h"
#include "tvxSe/data_access/nvme_disks.h"
#include "tvxSe/tvxSePcieDisk.h"
#include "tvxSe/tvxSePcieDiskTable.h"

namespace agent = in_process_agent;

namespace {

// The same prefix as enterprise_oid, but as dotted text, for comparing with the names that
// agent::dotted gives for a trap's bindings.
std::string enterprise(const std::string& rest)
{
    return "1.3.6.1.4.1." + std::to_string(ZOG_ENTERPRISE_NUMBER) + "." + rest;
}

// Builds the numeric name that agent::get takes, with the enterprise prefix in front of the given
// parts.
std::vector<oid> enterprise_oid(std::initializer_list<oid> rest)
{
    std::vector<oid> name(tvxEnterprise, tvxEnterprise + tvxEnterprise_len);
    name.insert(name.end(), rest);
    return name;
}

// names[i] and integers[i] belong to the same binding. In the traps checked here, entry 0 is the
// status scalar, entries 1 to 3 are the row's index columns, and the values the trap is about
// start at entry 4.
struct Trap {
    std::string trap;
    std::vector<std::string> names;  // after sysUpTime.0, snmpTrapOID.0 and sysName.0: ours
    std::vector<long> integers;
};

// Takes the notifications out of the agent, so a second call returns only what was sent since.
// That is what lets a test expect an empty list from the next check.
std::vector<Trap> traps()
{
    std::vector<Trap> out;
    for (const Notification& n : agent::take_notifications()) {
        Trap trap;
        // The second binding is snmpTrapOID.0, whose value is the trap's own OID as text. at()
        // throws for a notification that is too short instead of reading past its end.
        trap.trap = n.varbinds.at(1).octets;
        // The library's own snmpTrapEnterprise.0 closes the list.
        for (size_t i = 3; i + 1 < n.varbinds.size(); ++i) {
            trap.names.push_back(agent::dotted(n.varbinds[i].name));
            trap.integers.push_back(n.varbinds[i].integer);
        }
        out.push_back(trap);
    }
    return out;
}

// Reduces each trap to the last number of its OID, such as "1017", and keeps the order of sending,
// which the tests compare too.
std::vector<std::string> kinds(const std::vector<Trap>& sent)
{
    std::vector<std::string> out;
    for (const Trap& t : sent)
        out.push_back(t.trap.substr(t.trap.rfind('.') + 1));
    return out;
}

// The agent, the table and the fake clock are set up once and shared by the tests of this suite,
// while the host and the disk are new for each test. What one test leaves in the table must
// therefore be removed before the next.
class PcieDiskTable : public ::testing::Test {
protected:
    // The order matters: the clock is replaced before the disk data is set up, so scan times are
    // on the fake clock from the start, and a host with a driver but no controllers exists before
    // the table's first load reads it.
    static void SetUpTestSuite()
    {
        agent::start();
        FakeClock::install();
        pcie_disk_data_init();
        NvmeHost empty;
        empty.write();
        initialize_table_tvxSePcieDiskTable();  // loads once, finding no disk
        initialize_scalar_tvxSePcieDisk();
    }
    static void TearDownTestSuite() { FakeClock::uninstall(); }

    void SetUp() override
    {
        netsnmp_cache* cache = netsnmp_cache_find_by_oid(
            tvxSePcieDiskTable_definition.table_oid,
            static_cast<int>(tvxSePcieDiskTable_definition.table_oid_length));
        ASSERT_NE(cache, nullptr);
        // The cache's magic pointer is the table's container. Emptying it drops the rows of the
        // test before, whose values would otherwise be the previous state that this test's first
        // check is compared with.
        empty_table_container(static_cast<netsnmp_container*>(cache->magic));
        agent::take_notifications();
        // The base state is 5 degrees below the threshold with little wear, so a first check is
        // silent unless the test changes something.
        disk.name = "vmhba5";
        disk.pci_address = "0000:d8:00.0";
        disk.threshold_c = 75;
        disk.temperature_c = 70;
    }

    // The next periodic check, after the host changed.
    std::vector<Trap> next_check()
    {
        // The host is written before the clock moves on and the check runs, so the scan sees the
        // new state. The traps returned are those of this one check.
        nvme.controllers = {disk};
        nvme.write();
        FakeClock::now += kPcieDiskScanSeconds;
        check_nvme_status();
        return traps();
    }

    // Reads the test disk's row through the agent. The index 0xd8, 0, 0 is its PCI address and
    // shows as .216.0.0 in dotted names.
    long column(oid c) { return agent::get(enterprise_oid({1, 2, 23, 1, 1, c, 0xd8, 0, 0})).integer; }

    NvmeHost nvme;
    // Changing this copy has no effect on the host until next_check, or the test itself, puts it
    // in the controllers and writes them.
    FixtureController disk;
};

// 1017 reports a change of the disk's status, 1015 a rise above the threshold and 1016 the return.
// The status trap goes first, and the overall status scalar follows the disk from 2 to 3 and back.
TEST_F(PcieDiskTable, TemperatureCrossingTheThresholdEachWayIsOneTrapOfItsKind)
{
    EXPECT_TRUE(next_check().empty());  // a new disk that is fine sends nothing
    EXPECT_EQ(column(9), 70);

    disk.temperature_c = 80;
    const auto hot = next_check();
    ASSERT_EQ(kinds(hot), (std::vector<std::string>{"1017", "1015"}));
    const std::string row = ".216.0.0";
    EXPECT_EQ(hot[1].names,
              (std::vector<std::string>{enterprise("11.2.11.1.0"), enterprise("1.2.23.1.1.1" + row),
                                        enterprise("1.2.23.1.1.2" + row), enterprise("1.2.23.1.1.3" + row),
                                        enterprise("1.2.23.1.1.9" + row), enterprise("1.2.23.1.1.10" + row),
                                        enterprise("1.2.23.1.1.11" + row)}));
    EXPECT_EQ(hot[1].integers[0], 12);  // degraded
    EXPECT_EQ(hot[1].integers[4], 80);
    EXPECT_EQ(hot[1].integers[5], 75);
    // The status trap has the same leading bindings, but its fifth is the status column 8 where
    // the temperature traps have column 9.
    EXPECT_EQ(hot[0].names[4], enterprise("1.2.23.1.1.8" + row));
    EXPECT_EQ(hot[0].integers[4], 3);
    EXPECT_EQ(column(8), 3);
    EXPECT_EQ(agent::get(enterprise_oid({1, 2, 23, 2, 2, 0})).integer, 3);

    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(next_check().empty());  // no change, no trap

    disk.temperature_c = 70;
    const auto cool = next_check();
    ASSERT_EQ(kinds(cool), (std::vector<std::string>{"1017", "1016"}));
    EXPECT_EQ(cool[1].integers[0], 8);
    EXPECT_EQ(agent::get(enterprise_oid({1, 2, 23, 2, 2, 0})).integer, 2);
}

// The threshold itself counts as not hot, and a rise is reported only from below it. From 75 to 80
// the status degrades without a 1015; from 80 back to 75 is already a return and sends 1016.
TEST_F(PcieDiskTable, FromExactlyTheThresholdNoTemperatureTrap)
{
    disk.temperature_c = 75;
    EXPECT_TRUE(next_check().empty());
    disk.temperature_c = 80;
    EXPECT_EQ(kinds(next_check()), (std::vector<std::string>{"1017"}));
    disk.temperature_c = 75;
    EXPECT_EQ(kinds(next_check()), (std::vector<std::string>{"1017", "1016"}));
}

// Wear has a status of its own, reported by 1018. At 96 percent only that status changes, to 4,
// and the disk stays ok; at 100 percent the disk degrades as well, so 1017 joins it. A critical
// warning changes only the disk's status.
TEST_F(PcieDiskTable, WearAndCriticalWarningChanges)
{
    next_check();
    disk.percent_used = 96;
    const auto worn = next_check();
    ASSERT_EQ(kinds(worn), (std::vector<std::string>{"1018"}));
    EXPECT_EQ(worn[0].names[4], enterprise("1.2.23.1.1.13.216.0.0"));
    EXPECT_EQ(worn[0].integers[4], 4);
    EXPECT_EQ(worn[0].integers[0], 8);  // still ok
    disk.percent_used = 100;
    EXPECT_EQ(kinds(next_check()), (std::vector<std::string>{"1017", "1018"}));
    disk.percent_used = 10;
    EXPECT_EQ(kinds(next_check()), (std::vector<std::string>{"1017", "1018"}));

    disk.critical_warning = 0x02;
    EXPECT_EQ(kinds(next_check()), (std::vector<std::string>{"1017"}));
    EXPECT_TRUE(next_check().empty());
    disk.critical_warning = 0;
    EXPECT_EQ(kinds(next_check()), (std::vector<std::string>{"1017"}));
}

// With no earlier row to compare with, a new disk is treated as if it had been fine, so each
// problem sends its trap at once, in the order status, temperature, wear.
TEST_F(PcieDiskTable, ANewDiskFoundDegradedHotOrWornIsReportedAsItAppears)
{
    disk.temperature_c = 90;
    disk.percent_used = 99;
    EXPECT_EQ(kinds(next_check()), (std::vector<std::string>{"1017", "1015", "1018"}));
}

TEST_F(PcieDiskTable, WithoutAThresholdNoTemperatureTrapAndNoDegrade)
{
    next_check();
    disk.failing = {"temperature_threshold"};
    disk.temperature_c = 90;
    EXPECT_TRUE(next_check().empty());
    EXPECT_EQ(column(8), 2);
    EXPECT_EQ(column(10), kPcieDiskThresholdUnknown) << "not a threshold of 0 °C";
    EXPECT_EQ(column(9), 90);
    // The 90 degrees read without a threshold did not become the temperature to compare with. Once
    // the threshold is back, the rise from 70 past 75 is still reported.
    disk.failing = {};
    EXPECT_EQ(kinds(next_check()), (std::vector<std::string>{"1017", "1015"}));
}

TEST_F(PcieDiskTable, AnOfflineDiskKeepsItsRowAsItLastWas)
{
    next_check();
    disk.online = false;
    // This value is on the host but must not reach the row while the controller is offline. Back
    // online, 90 is compared with the 70 that the row kept, which gives the two traps.
    disk.temperature_c = 90;
    EXPECT_TRUE(next_check().empty());
    EXPECT_EQ(column(9), 70);
    EXPECT_EQ(column(8), 2);
    disk.online = true;
    EXPECT_EQ(kinds(next_check()), (std::vector<std::string>{"1017", "1015"}));
}

// A failed read keeps the last values, so it can neither clear an alarm nor raise one twice. It
// does make the status degraded: a disk that was already degraded sends nothing, while one that
// was fine sends 1017.
TEST_F(PcieDiskTable, ADiskThatCannotBeReadKeepsWhatItSaidAndRecoversOnlyWhenReadAgain)
{
    disk.temperature_c = 80;  // above its 75 °C
    disk.percent_used = 96;
    EXPECT_EQ(kinds(next_check()), (std::vector<std::string>{"1017", "1015", "1018"}));

    for (const char* part : {"open", "smart_log"}) {
        SCOPED_TRACE(part);
        disk.failing = {part};
        // Were 30 degrees and 10 percent taken over, the check would send 1016 and 1018, so the
        // empty list shows that they were not.
        disk.temperature_c = 30;
        disk.percent_used = 10;
        EXPECT_TRUE(next_check().empty()) << "no all-clear for a disk that says nothing";
        EXPECT_EQ(agent::get(enterprise_oid({1, 2, 23, 1, 1, 4, 0xd8, 0, 0})).octets, "ACME NVMe 1TB");
        EXPECT_EQ(agent::get(enterprise_oid({1, 2, 23, 1, 1, 6, 0xd8, 0, 0})).octets, "SN0001");
        EXPECT_EQ((std::vector<long>{column(8), column(9), column(10), column(13), column(15)}),
                  (std::vector<long>{3, 80, 75, 4, 96}));
        EXPECT_EQ(agent::get(enterprise_oid({1, 2, 23, 2, 2, 0})).integer, 3);

        disk.failing = {};
        disk.temperature_c = 80;
        disk.percent_used = 96;
        EXPECT_TRUE(next_check().empty()) << "read again, as it was";
    }

    // A disk that was fine and stops answering is reported degraded, and ok
    // once it is read again.
    disk.temperature_c = 40;
    disk.percent_used = 10;
    EXPECT_EQ(kinds(next_check()), (std::vector<std::string>{"1017", "1016", "1018"}));
    disk.failing = {"open"};
    const auto unreadable = next_check();
    ASSERT_EQ(kinds(unreadable), std::vector<std::string>{"1017"});
    EXPECT_EQ(unreadable[0].integers[4], 3);
    disk.failing = {};
    EXPECT_EQ(kinds(next_check()), std::vector<std::string>{"1017"});
    EXPECT_EQ(column(8), 2);
}

// The rise and the threshold are never read together until the fourth check. The third check sends
// only 1017, for the health log that cannot be read. The fourth finds 90 against 75 with the
// status already degraded, so 1015 goes out alone.
TEST_F(PcieDiskTable, AHeatingSeenWithoutAThresholdIsReportedOnceWhenBothAreRead)
{
    next_check();
    disk.failing = {"temperature_threshold"};
    disk.temperature_c = 90;
    EXPECT_TRUE(next_check().empty());
    disk.failing = {"smart_log"};  // the threshold back, the health log gone
    EXPECT_EQ(kinds(next_check()), std::vector<std::string>{"1017"});
    disk.failing = {};
    EXPECT_EQ(kinds(next_check()), std::vector<std::string>{"1015"});
    EXPECT_TRUE(next_check().empty());
}

// The row exists with an empty serial number, temperature 0 and wear 0. These are not readings, so
// they raise no temperature or wear trap, and only the status is reported.
TEST_F(PcieDiskTable, ADiskNeverReadIsDegradedWithNothingElseToReport)
{
    disk.failing = {"open"};
    const auto found = next_check();
    ASSERT_EQ(kinds(found), std::vector<std::string>{"1017"});
    EXPECT_EQ(found[0].integers[4], 3);
    EXPECT_EQ(agent::get(enterprise_oid({1, 2, 23, 1, 1, 6, 0xd8, 0, 0})).octets, "");
    EXPECT_EQ((std::vector<long>{column(9), column(10), column(13)}),
              (std::vector<long>{0, kPcieDiskThresholdUnknown, 0}));  // wear notRead
    EXPECT_TRUE(next_check().empty());

    // Its first reading: ok, and a wear status that is ok sends nothing.
    disk.failing = {};
    EXPECT_EQ(kinds(next_check()), std::vector<std::string>{"1017"});
    EXPECT_EQ((std::vector<long>{column(8), column(10), column(13)}), (std::vector<long>{2, 75, 2}));
}

TEST_F(PcieDiskTable, LoadsBetweenChecksWaitForTheRefreshTime)
{
    next_check();
    disk.temperature_c = 90;
    nvme.controllers = {disk};
    nvme.write();
    netsnmp_cache* cache = netsnmp_cache_find_by_oid(
        tvxSePcieDiskTable_definition.table_oid,
        static_cast<int>(tvxSePcieDiskTable_definition.table_oid_length));
    auto* container = static_cast<netsnmp_container*>(cache->magic);
    netsnmp_arch_pcie_disk_container_load(container);
    EXPECT_EQ(column(9), 70);  // within 120 s of the last scan
    // Exactly the refresh time is enough for a load to scan again. Such a scan sends traps just as
    // the periodic check does.
    FakeClock::now += kPcieDiskRefreshSeconds;
    netsnmp_arch_pcie_disk_container_load(container);
    EXPECT_EQ(column(9), 90);
    EXPECT_EQ(kinds(traps()), (std::vector<std::string>{"1017", "1015"}));
}

// A rise needs the previous value strictly below the threshold and the new one strictly above it;
// a return needs the previous one strictly above and the new one at or below. So 74 to 76 gives
// 1015 and 80 to 75 gives 1016 against 75, but 75 to 80 gives neither.
TEST(PcieDiskTemperatureTrap, ThresholdCrossings)
{
    struct Case {
        int64_t temperature, threshold, previous;
        // Separates an unread threshold from a real one of 0. Without it the last case, 80 falling
        // to 0 with threshold 0, would count as a return.
        bool known;
        long trap;
    } cases[] = {
        {80, 75, 70, true, 1015}, {70, 75, 80, true, 1016}, {80, 75, 75, true, 0},
        {75, 75, 80, true, 1016}, {76, 75, 74, true, 1015}, {80, 75, 80, true, 0},
        {10, 0, 0, true, 0},      {10, 5, 0, true, 1015},   {80, 0, 0, false, 0},
        {0, 0, 80, false, 0},
    };
    for (const Case& c : cases) {
        tvxSePcieDiskEntry row{};
        row.comparedTemperature = c.temperature;
        row.temperatureThreshold = c.threshold;
        row.thresholdKnown = c.known;
        EXPECT_EQ(pcie_disk_temperature_trap(row, c.previous), c.trap)
            << c.temperature << " " << c.threshold << " " << c.previous;
    }
}

}  // namespace
