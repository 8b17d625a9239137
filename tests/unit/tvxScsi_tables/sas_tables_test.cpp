// The SAS controller and drive tables through an in-process agent, over
// engine records the test writes itself (the engine is started on a host
// without controllers and never refreshes during a test): the columns,
// the placement rule, trap 5022 with its bindings, rows of drives that
// come and go, the group's roll-up of drives and controllers, and loads
// nested in a trap's event pass.
#include <gtest/gtest.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
#include <net-snmp/agent/agent_callbacks.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/condition.h"
#include "common/mib_group.h"
#include "common/table_rows.h"
#include "tests/unit/common/in_process_agent.h"
#include "tests/unit/support/test_support.h"
#include "tvxScsi/data_access/sas_engine.h"
#include "tvxScsi/tvxSasHbaTable.h"
#include "tvxScsi/tvxSasPhyDrvTable.h"
#include "tvxScsi/tvxScsi.h"

namespace agent = in_process_agent;

namespace {

constexpr oid kEnterprise[] = {1, 3, 6, 1, 4, 1, ZOG_ENTERPRISE_NUMBER};

std::vector<oid> enterprise(std::initializer_list<oid> rest)
{
    std::vector<oid> name(std::begin(kEnterprise), std::end(kEnterprise));
    name.insert(name.end(), rest);
    return name;
}

std::vector<oid> hba_column(oid c, oid h) { return enterprise({5, 5, 1, 1, 1, c, h}); }
std::vector<oid> drive_column(oid c, oid h, oid d) { return enterprise({5, 5, 2, 1, 1, c, h, d}); }

netsnmp_container* container_of(const TableDefinition& table)
{
    netsnmp_cache* cache = netsnmp_cache_find_by_oid(table.table_oid,
                                                     static_cast<int>(table.table_oid_length));
    return cache ? static_cast<netsnmp_container*>(cache->magic) : nullptr;
}
netsnmp_container* drives() { return container_of(tvxSasPhyDrvTable_definition); }
netsnmp_container* controllers() { return container_of(tvxSasHbaTable_definition); }

SasDrive drive(uint32_t index, uint8_t status, const char* serial = "WAE1K2M3")
{
    SasDrive d{};
    d.Index = index;
    d.Status = status;
    d.Condition = sas_drive_condition(status);
    d.Capacity = 858483;
    d.UsedReallocs = 3;
    d.MemberLogDrv = kLogicalDriveMember;
    d.RotationalSpeed = kRotation15000;
    d.HotPlug = kHotPluggable;
    d.bDrvType = kDriveTypeSas;
    strcpy(d.Model, "SEAGATE ST900MP0006     ");
    strcpy(d.FWRev, "N003");
    strcpy(d.SerialNumber, serial);
    strcpy(d.szSASAddress, "5000C500A1B2C301");
    strcpy(d.LocationString, "Port 1I Box 1 Bay 3");
    d.ssd_state = kNotSsd;
    d.wear_status = kWearOther;
    d.usage_hours = d.wear_used = d.remaining_hours = kWearValueNotAvailable;
    d.vendor_state = kVendorStateWithValues;
    d.vendor_value1 = 2;
    d.vendor_value2 = 7;
    return d;
}

SasController controller(uint8_t bus, std::vector<SasDrive> list)
{
    SasController c{};
    c.drives = std::move(list);
    strcpy(c.HwLocation, bus == 0x3B ? "Slot 3" : "");
    c.model_code = 13;
    c.Status = kControllerOk;
    c.Condition = c.OverallCondition = 2;
    strcpy(c.firmware_version, "20.0.7.0");
    strcpy(c.bios_version, "7.39.2.0");
    strcpy(c.serial_number, "ZQ7C05C3D4E0");
    c.pci_bus = bus;
    c.pci_device = 0;
    c.pci_function = 1;
    return c;
}

// What a load nested in a trap's event pass came to, and what the
// controller table held after a reload there.
bool g_nest = false;
std::vector<int> g_nested_loads;
std::vector<size_t> g_controller_rows_in_trap;

int load_inside_trap(int, int, void*, void*)
{
    if (!g_nest)
        return 0;
    g_nested_loads.push_back(netsnmp_arch_sasphydrv_container_load(drives()));
    netsnmp_cache* hba = netsnmp_cache_find_by_oid(
        tvxSasHbaTable_definition.table_oid,
        static_cast<int>(tvxSasHbaTable_definition.table_oid_length));
    hba->free_cache(hba, hba->magic);  // as the cache does before a reload
    hba->load_cache(hba, hba->magic);
    g_controller_rows_in_trap.push_back(CONTAINER_SIZE(controllers()));
    return 0;
}

class SasTables : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        agent::start();
        snmp_register_callback(SNMP_CALLBACK_APPLICATION, SNMPD_CALLBACK_SEND_TRAP2,
                               load_inside_trap, nullptr);
        FakeClock::install();
        init_tvxScsi();  // no controllers on this host: an engine with an empty list
        FakeClock::uninstall();
    }

    void SetUp() override
    {
        FakeClock::install();
        TimeToRefreshSAS = FakeClock::now + 1000000;  // the records stay the test's own
        clear_host_status_arrays();
        announce_mib_group(tvxScsi_group);
        empty_table_container(drives());
        empty_table_container(controllers());
        tvxSasPhyDrv_firstLoad = 1;
        g_nest = false;
        g_nested_loads.clear();
        g_controller_rows_in_trap.clear();
    }

    void TearDown() override
    {
        pHbaList.clear();
        NumSasHosts = 0;
        FakeClock::uninstall();
    }

    void set_controllers(std::vector<SasController> list)
    {
        pHbaList = std::move(list);
        NumSasHosts = static_cast<int>(pHbaList.size());
    }

    int load()
    {
        if (CONTAINER_SIZE(controllers()) == 0)
            netsnmp_arch_sashba_container_load(controllers());
        const int result = netsnmp_arch_sasphydrv_container_load(drives());
        traps = agent::take_notifications();
        return result;
    }

    long drive_integer(oid c, oid h, oid d) { return agent::get(drive_column(c, h, d)).integer; }
    int condition() { return static_cast<int>(agent::get(enterprise({5, 1, 3, 0})).integer); }

    std::vector<Notification> traps;
};

TEST_F(SasTables, ControllerAndDriveColumns)
{
    set_controllers({controller(0x03, {drive(1, kDriveOk)}), controller(0x3B, {})});
    ASSERT_EQ(load(), 1);
    EXPECT_TRUE(traps.empty());

    EXPECT_EQ(agent::get(hba_column(1, 2)).integer, 2);
    EXPECT_EQ(agent::get(hba_column(2, 2)).octets, "Slot 3");
    EXPECT_EQ(agent::get(hba_column(2, 1)).octets, "");
    EXPECT_EQ(agent::get(hba_column(3, 2)).integer, 13);
    EXPECT_EQ(agent::get(hba_column(7, 2)).octets, "ZQ7C05C3D4E0");
    EXPECT_EQ(agent::get(hba_column(8, 2)).octets, "20.0.7.0");
    EXPECT_EQ(agent::get(hba_column(9, 2)).octets, "7.39.2.0");
    EXPECT_EQ(agent::get(hba_column(10, 2)).octets, "0000:3b:00.1");
    EXPECT_EQ(agent::get(hba_column(11, 2)).type, SNMP_NOSUCHOBJECT);

    const struct {
        oid column;
        long value;
    } integers[] = {{1, 1}, {2, 1}, {5, 2}, {6, 2}, {8, 858483}, {9, 3}, {11, 2}, {12, 4},
                    {14, 2}, {15, 2}, {16, 2}, {18, 2}, {19, 1}, {20, 4294967295},
                    {21, 4294967295}, {22, 4294967295}, {23, 4}, {24, 2}, {25, 7},
                    {26, 0}, {27, 0}};  // no OS node: no temperatures
    for (const auto& c : integers)
        EXPECT_EQ(drive_integer(c.column, 1, 1), c.value) << "column " << c.column;
    EXPECT_EQ(agent::get(drive_column(9, 1, 1)).type, ASN_COUNTER);
    EXPECT_EQ(agent::get(drive_column(21, 1, 1)).type, ASN_GAUGE);
    EXPECT_EQ(agent::get(drive_column(4, 1, 1)).octets, "SEAGATE ST900MP0006     ");
    EXPECT_EQ(agent::get(drive_column(17, 1, 1)).octets, "5000C500A1B2C301");
    EXPECT_EQ(agent::get(drive_column(28, 1, 1)).octets, "");
    EXPECT_EQ(agent::get(drive_column(32, 1, 1)).type, SNMP_NOSUCHOBJECT);
    EXPECT_EQ(agent::get(enterprise({5, 1, 1, 0})).integer, 1);
    EXPECT_EQ(agent::get(enterprise({5, 1, 2, 0})).integer, 43);
}

TEST(SasDrivePlacement, FromThePortPartOfTheLocation)
{
    const struct {
        const char* location;
        int placement;
    } cases[] = {
        {"Port 2E Box 1 Bay 3", 3}, {"Port 1I Box 1 Bay 1", 2}, {"Port 10I Box 2 Bay 12", 2},
        {"Box 1 Bay 3", 1},         {"", 1},                    {"Port", 1},
        {"Port ", 1},               {"Port 2", 1},              {"Port XE Box 1", 1},
        {"Port 3X Box 1", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sas_drive_placement(c.location), c.placement) << '"' << c.location << '"';
}

TEST_F(SasTables, StatusChangesSendOneTrapWithTheBindingsInOrder)
{
    // Found at start-up: only the drive that is not ok is reported.
    set_controllers({controller(0x3B, {drive(1, kDriveOk), drive(2, kDriveFailed, "WAE1K4P7")})});
    ASSERT_EQ(load(), 1);
    ASSERT_EQ(traps.size(), 1u);
    const std::vector<Value>& vb = traps[0].varbinds;
    ASSERT_GE(vb.size(), 14u);  // the library's own trailing binding after ours
    EXPECT_EQ(vb[1].octets, agent::dotted(enterprise({0, 5022})));
    EXPECT_EQ(agent::dotted(vb[2].name), "1.3.6.1.2.1.1.5.0");
    EXPECT_EQ(vb[3].name, enterprise({11, 2, 11, 1, 0}));
    EXPECT_EQ(vb[3].integer, 16);  // failed
    EXPECT_EQ(vb[4].name, hba_column(2, 1));
    EXPECT_EQ(vb[4].octets, "Slot 3");
    const oid order[] = {3, 1, 2, 5, 16, 4, 7, 10, 17};
    for (size_t i = 0; i < std::size(order); ++i)
        EXPECT_EQ(vb[5 + i].name, drive_column(order[i], 1, 2)) << i;
    EXPECT_EQ(vb[5].octets, "Port 1I Box 1 Bay 3");
    EXPECT_EQ(vb[8].integer, kDriveFailed);
    EXPECT_EQ(vb[9].integer, kDriveTypeSas);
    EXPECT_EQ(vb[12].octets, "WAE1K4P7");
    EXPECT_EQ(condition(), 4);
    EXPECT_EQ(tvxHostMibHealthStatusArray[10], 4);
    EXPECT_EQ(tvxHostMibStatusArray[4 * 5 + 1], 4);

    // Nothing changed: no trap.
    ASSERT_EQ(load(), 1);
    EXPECT_TRUE(traps.empty());

    // Pulled: missing for one refresh (one trap), then gone from the engine and the table.
    pHbaList[0].drives[0].Status = kDriveMissingWasOk;
    pHbaList[0].drives[0].Condition = sas_drive_condition(kDriveMissingWasOk);
    ASSERT_EQ(load(), 1);
    ASSERT_EQ(traps.size(), 1u);
    EXPECT_EQ(traps[0].varbinds[8].integer, kDriveMissingWasOk);
    pHbaList[0].drives.erase(pHbaList[0].drives.begin());
    pHbaList[0].drives[0] = drive(2, kDriveOk, "WAE1K4P7");
    ASSERT_EQ(load(), 1);
    ASSERT_EQ(traps.size(), 1u);  // drive 2 recovered; drive 1 leaves without one
    EXPECT_EQ(traps[0].varbinds[8].integer, kDriveOk);
    EXPECT_EQ(CONTAINER_SIZE(drives()), 1u);
    EXPECT_EQ(agent::get(drive_column(5, 1, 1)).type, SNMP_NOSUCHINSTANCE);
    EXPECT_EQ(condition(), 2);

    // Inserted again later: a new drive is always reported, ok or not.
    pHbaList[0].drives.push_back(drive(3, kDriveOk));
    ASSERT_EQ(load(), 1);
    ASSERT_EQ(traps.size(), 1u);
    EXPECT_EQ(traps[0].varbinds[6].integer, 1);
    EXPECT_EQ(traps[0].varbinds[7].integer, 3);
    EXPECT_EQ(traps[0].varbinds[3].integer, 8);

    // No drives at all: the group is ok.
    pHbaList[0].drives.clear();
    ASSERT_EQ(load(), 1);
    EXPECT_EQ(CONTAINER_SIZE(drives()), 0u);
    EXPECT_EQ(condition(), 2);
}

TEST_F(SasTables, TheGroupTakesEveryControllersOverallCondition)
{
    // Drives that are all ok: a failed controller, or one whose RAID set
    // lost a member or whose tape is gone, is the group's condition.
    for (const int overall : {TVX_CONDITION_DEGRADED, TVX_CONDITION_FAILED, TVX_CONDITION_OK}) {
        SCOPED_TRACE(overall);
        std::vector<SasController> list = {controller(0x03, {drive(1, kDriveOk)}),
                                           controller(0x3B, {})};
        list[1].OverallCondition = static_cast<uint8_t>(overall);
        set_controllers(std::move(list));
        ASSERT_EQ(load(), 1);
        EXPECT_EQ(condition(), overall);
        EXPECT_EQ(tvxHostMibHealthStatusArray[10], overall);
        EXPECT_EQ(tvxHostMibStatusArray[4 * 5 + 1], overall);
        EXPECT_TRUE(traps.empty());
    }
}

TEST_F(SasTables, LoadsNestedInTheTrapsEventPassKeepTheRows)
{
    set_controllers({controller(0x3B, {drive(1, kDriveOk)})});
    ASSERT_EQ(load(), 1);
    pHbaList[0].drives[0].Status = kDrivePredictiveFailure;
    pHbaList[0].drives[0].Condition = sas_drive_condition(kDrivePredictiveFailure);
    g_nest = true;
    ASSERT_EQ(load(), 1);
    ASSERT_EQ(traps.size(), 1u);
    EXPECT_EQ(traps[0].varbinds[4].octets, "Slot 3");
    EXPECT_EQ(g_nested_loads, std::vector<int>{-1});  // the engine is the outer load's
    EXPECT_EQ(g_controller_rows_in_trap, std::vector<size_t>{1});
    EXPECT_EQ(drive_integer(5, 1, 1), kDrivePredictiveFailure);
    EXPECT_EQ(condition(), 3);

    // Outside a trap the controller table reloads as usual.
    g_nest = false;
    pHbaList[0].Status = kControllerFailed;
    netsnmp_cache* hba = netsnmp_cache_find_by_oid(
        tvxSasHbaTable_definition.table_oid,
        static_cast<int>(tvxSasHbaTable_definition.table_oid_length));
    hba->free_cache(hba, hba->magic);
    EXPECT_EQ(CONTAINER_SIZE(controllers()), 0u);
    EXPECT_EQ(hba->load_cache(hba, hba->magic), 0);
    EXPECT_EQ(agent::get(hba_column(4, 1)).integer, kControllerFailed);
}

}  // namespace
