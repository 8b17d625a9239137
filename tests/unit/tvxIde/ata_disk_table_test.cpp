// The ATA disk table's loads on a fixture host: the columns from the
// listings and the disks' replies, status from SMART or the path state,
// trap 14004 once per change with its bindings in order, the group's
// roll-up, rows that follow the disks and leave after their disk did.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/condition.h"
#include "common/mib_group.h"
#include "tests/unit/common/in_process_agent.h"
#include "tests/unit/tvxIde/ide_fixture.h"
#include "tvxIde/tvxIde.h"
#include "tvxIde/tvxIdeAtaDiskTable.h"

namespace agent = in_process_agent;

namespace {

using Entry = tvxIdeAtaDiskEntry;

std::string enterprise(const std::string& rest)
{
    return "1.3.6.1.4.1." + std::to_string(ZOG_ENTERPRISE_NUMBER) + "." + rest;
}

class AtaDiskTable : public ::testing::Test {
protected:
    static void SetUpTestSuite() { agent::start(); }

    void SetUp() override
    {
        FakeClock::install();
        clear_host_status_arrays();
        announce_mib_group(tvxIde_group);
        load();  // the first load: every disk is new
        agent::take_notifications();
    }

    void TearDown() override { FakeClock::uninstall(); }

    // The next rescan, as the refresh interval comes round.
    void load()
    {
        FakeClock::now += kIdeDiskRefreshInterval;
        netsnmp_arch_idedisk_container_load(rows.container);
    }

    const Entry& row(size_t position) const
    {
        return *static_cast<const Entry*>(rows.rows().at(position));
    }

    long served(size_t position, unsigned column) const
    {
        return serve(tvxIdeAtaDiskTable_definition, &row(position), column).integer;
    }

    IdeHost ide;
    TestContainer rows;
};

TEST_F(AtaDiskTable, TheFirstLoadFillsEveryRowAndSendsNothing)
{
    ASSERT_EQ(rows.size(), 2u);
    const Entry& ssd = row(0);
    EXPECT_EQ(ssd.controllerIndex, 1);
    EXPECT_EQ(ssd.diskIndex, 1);
    EXPECT_STREQ(ssd.model, "Samsung SSD 860");  // the whole model, not its first word
    EXPECT_STREQ(ssd.fwRev, "RVT04B6Q");  // IDENTIFY's, over the listing's "RVT0"
    EXPECT_STREQ(ssd.serialNumber, "S3Z1NB0K123456");
    EXPECT_EQ(ssd.status, TVX_CONDITION_OK);
    EXPECT_EQ(ssd.smartEnabled, 2);
    EXPECT_EQ(ssd.capacity, 488386);
    EXPECT_EQ(ssd.mediaType, kMediaSsd);
    EXPECT_EQ(ssd.ssdWearStatus, kWearOk);
    EXPECT_EQ(ssd.powerOnHours, 1000);
    EXPECT_EQ(ssd.ssdPercentUsed, 50);
    EXPECT_EQ(ssd.ssdRemainingHours, 1000);
    EXPECT_EQ(ssd.currentTemperature, 31);
    EXPECT_EQ(ssd.thresholdTemperature, 70);
    EXPECT_EQ(served(0, 12), 5);
    EXPECT_EQ(served(0, 26), 70);

    const Entry& hdd = row(1);
    EXPECT_EQ(hdd.mediaType, kMediaNotSsd);
    EXPECT_EQ(hdd.ssdWearStatus, kWearOther);
    EXPECT_EQ(served(1, 20), 4294967295);
    EXPECT_EQ(served(1, 21), 4294967295);
    EXPECT_EQ(served(1, 22), 4294967295);
    EXPECT_EQ(hdd.currentTemperature, 34);
    EXPECT_EQ(hdd.thresholdTemperature, 60);
    EXPECT_EQ(mib_group_condition(tvxIde_group), TVX_CONDITION_OK);
    EXPECT_TRUE(agent::take_notifications().empty());
}

TEST_F(AtaDiskTable, AStatusChangeSendsOneTrapWithItsBindingsInOrder)
{
    ide.hdd.threshold_exceeded = true;
    load();
    auto sent = agent::take_notifications();
    ASSERT_EQ(sent.size(), 1u);
    const std::vector<Value>& v = sent[0].varbinds;
    ASSERT_GE(v.size(), 12u);
    EXPECT_EQ(v[1].octets, enterprise("0.14004"));
    const std::vector<std::string> names = {
        "1.3.6.1.2.1.1.5.0",          enterprise("11.2.11.1.0"),     enterprise("14.2.4.1.1.1.1.2"),
        enterprise("14.2.4.1.1.2.1.2"), enterprise("14.2.4.1.1.3.1.2"), enterprise("14.2.4.1.1.4.1.2"),
        enterprise("14.2.4.1.1.5.1.2"), enterprise("14.2.4.1.1.6.1.2"), enterprise("14.2.4.1.1.11.1.2"),
        enterprise("14.2.4.1.1.12.1.2")};
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(agent::dotted(v[i + 2].name), names[i]) << "binding " << i + 1;
    EXPECT_EQ(v[3].integer, 12);  // tvxHoTrapFlags: degraded
    EXPECT_EQ(v[6].octets, "ST2000NM0055-1V4");
    EXPECT_EQ(v[7].octets, "SN05");
    EXPECT_EQ(v[8].octets, "ZA1B2C3D");
    EXPECT_EQ(v[9].integer, TVX_CONDITION_DEGRADED);
    EXPECT_EQ(v[10].integer, 4);
    EXPECT_EQ(v[11].integer, 6);
    EXPECT_EQ(row(1).condition, TVX_CONDITION_DEGRADED);
    EXPECT_EQ(row(1).smartEnabled, 2);
    EXPECT_EQ(mib_group_condition(tvxIde_group), TVX_CONDITION_DEGRADED);

    load();
    EXPECT_TRUE(agent::take_notifications().empty());

    ide.hdd.threshold_exceeded = false;
    load();
    sent = agent::take_notifications();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].varbinds[3].integer, 8);
    EXPECT_EQ(mib_group_condition(tvxIde_group), TVX_CONDITION_OK);
}

TEST_F(AtaDiskTable, WithoutTheDisksOwnAnswerThePathStateDecides)
{
    // Dead and not to be opened: failed, with a trap.
    ide.ssd.opens = false;
    ide.list({ssd_block(), hdd_block()}, {sata_path(kSsdId, 0, "dead"), sata_path(kHddId, 1, "active")});
    load();
    EXPECT_EQ(row(0).status, TVX_CONDITION_FAILED);
    EXPECT_EQ(row(0).smartEnabled, 1);
    EXPECT_EQ(row(0).powerOnHours, 1000);  // kept from the last open
    EXPECT_EQ(agent::take_notifications().size(), 1u);
    EXPECT_EQ(mib_group_condition(tvxIde_group), TVX_CONDITION_FAILED);

    // A path state that says neither: the status stays, no trap.
    ide.list({ssd_block(), hdd_block()}, {sata_path(kSsdId, 0, "standby"), sata_path(kHddId, 1, "active")});
    load();
    EXPECT_EQ(row(0).status, TVX_CONDITION_FAILED);
    EXPECT_TRUE(agent::take_notifications().empty());

    // Opened again, but SMART gives nothing: the active path says ok.
    ide.ssd.opens = true;
    ScriptedReply no_registers;
    ide.ssd.scripted[FakeCommand::smart_status] = no_registers;
    ide.list_both();
    load();
    EXPECT_EQ(row(0).status, TVX_CONDITION_OK);
    EXPECT_EQ(row(0).smartEnabled, 1);
    EXPECT_EQ(agent::take_notifications().size(), 1u);
}

TEST_F(AtaDiskTable, WearTemperaturesAndTheirFallBacks)
{
    struct Case {
        int percentage;
        int wear;
    };
    for (const Case c : {Case{94, kWearOk}, Case{95, kWearUsed95Percent}, Case{96, kWearUsed95Percent},
                         Case{98, kWearUsed98Percent}, Case{99, kWearUsed98Percent},
                         Case{100, kWearWornOut}, Case{140, kWearWornOut}}) {
        ide.ssd.percentage_used = c.percentage;
        load();
        EXPECT_EQ(row(0).ssdWearStatus, c.wear) << c.percentage << " %";
    }

    // A percentage that cannot be read is no worn-out disk.
    ScriptedReply failed;
    failed.call_errno = EIO;
    ide.ssd.scripted[FakeCommand::devstat] = failed;
    ide.ssd.scripted[FakeCommand::sct_status] = failed;
    load();
    EXPECT_EQ(row(0).ssdWearStatus, kWearOther);
    EXPECT_EQ(served(0, 21), 4294967295);
    EXPECT_EQ(served(0, 22), 4294967295);
    EXPECT_EQ(row(0).currentTemperature, 0);
    EXPECT_EQ(row(0).thresholdTemperature, 65);
    EXPECT_EQ(row(0).column25, 65);

    ide.ssd.scripted.clear();
    ide.ssd.temperature = 0x80;
    ide.ssd.max_temperature = 0;
    load();
    EXPECT_EQ(row(0).currentTemperature, 0);
    EXPECT_EQ(row(0).thresholdTemperature, 65);
}

// The disk index (second index part) and status a disk trap names.
std::pair<long, long> trap_disk_and_status(const Notification& trap)
{
    return {static_cast<long>(trap.varbinds[5].integer), static_cast<long>(trap.varbinds[9].integer)};
}

TEST_F(AtaDiskTable, ADiskThatLeavesFailsOnceAndItsRowGoes)
{
    // The SSD leaves: failed, with one trap naming it; the other disk keeps its row.
    ide.list({hdd_block()}, {sata_path(kHddId, 1, "active")});
    load();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(row(0).status, TVX_CONDITION_FAILED);
    EXPECT_EQ(row(0).condition, TVX_CONDITION_FAILED);
    EXPECT_EQ(row(0).smartEnabled, 1);
    EXPECT_STREQ(row(0).serialNumber, "S3Z1NB0K123456");
    auto sent = agent::take_notifications();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].varbinds[3].integer, 16);  // tvxHoTrapFlags: failed
    EXPECT_EQ(trap_disk_and_status(sent[0]), std::make_pair(1L, 4L));
    EXPECT_EQ(sent[0].varbinds[8].octets, "S3Z1NB0K123456");
    EXPECT_EQ(mib_group_condition(tvxIde_group), TVX_CONDITION_FAILED);

    // The next refresh: the row is gone, nothing more is sent, the group follows.
    load();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_STREQ(row(0).serialNumber, "ZA1B2C3D");
    EXPECT_TRUE(agent::take_notifications().empty());
    EXPECT_EQ(mib_group_condition(tvxIde_group), TVX_CONDITION_OK);

    // A new disk in the SSD's place gets a row of its own, without a trap.
    const std::string other = "t10.ATA_____Micron_5300_MTFDDAK480TDS_______________________21302F5E4B1A";
    FakeAtaDisk micron;
    micron.serial = "21302F5E4B1A";
    micron.threshold_exceeded = true;
    install_fake_disk("/vmfs/devices/disks/" + other, &micron);
    std::vector<std::string> paths = {sata_path(kSsdId, 0, "active"), sata_path(kHddId, 1, "active"),
                                      sata_path(other, 2, "active")};
    ide.list({ssd_block(other), hdd_block()}, paths);
    load();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(row(1).diskIndex, 3);
    EXPECT_EQ(row(1).status, TVX_CONDITION_DEGRADED);
    EXPECT_TRUE(agent::take_notifications().empty());
    EXPECT_EQ(mib_group_condition(tvxIde_group), TVX_CONDITION_DEGRADED);

    // The SSD comes back to its own index, and says it is ok again.
    ide.list({ssd_block(other), hdd_block(), ssd_block()}, paths);
    load();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(row(0).status, TVX_CONDITION_OK);
    sent = agent::take_notifications();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(trap_disk_and_status(sent[0]), std::make_pair(1L, 2L));
    load();
    EXPECT_TRUE(agent::take_notifications().empty());

    // Gone and back before its row left: the row stays, both changes are sent.
    ide.list({ssd_block(other), ssd_block()}, paths);
    load();
    ide.list({ssd_block(other), hdd_block(), ssd_block()}, paths);
    load();
    ASSERT_EQ(rows.size(), 3u);
    sent = agent::take_notifications();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(trap_disk_and_status(sent[0]), std::make_pair(2L, 4L));
    EXPECT_EQ(trap_disk_and_status(sent[1]), std::make_pair(2L, 2L));

    // A disk that had failed already still reports that it left.
    ide.hdd.opens = false;
    paths[1] = sata_path(kHddId, 1, "dead");
    ide.list({ssd_block(other), hdd_block(), ssd_block()}, paths);
    load();
    EXPECT_EQ(agent::take_notifications().size(), 1u);
    ide.list({ssd_block(other), ssd_block()}, paths);
    load();
    sent = agent::take_notifications();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(trap_disk_and_status(sent[0]), std::make_pair(2L, 4L));
}

TEST_F(AtaDiskTable, EveryDiskGoneOrTheListingsUnread)
{
    ide.hdd.threshold_exceeded = true;
    load();
    agent::take_notifications();

    // A listing that fails says nothing about the disks: rows and condition stay.
    ide.host.set_exit_status("localcli", 1, "storage core path list");
    FakeClock::now += kIdeDiskRefreshInterval;
    EXPECT_EQ(netsnmp_arch_idedisk_container_load(rows.container), -1);
    EXPECT_EQ(rows.size(), 2u);
    EXPECT_EQ(row(1).status, TVX_CONDITION_DEGRADED);
    EXPECT_TRUE(agent::take_notifications().empty());
    EXPECT_EQ(mib_group_condition(tvxIde_group), TVX_CONDITION_DEGRADED);
    ide.host.set_exit_status("localcli", 0, "storage core path list");

    // A listing without disks: each one left.
    ide.host.set_output("localcli", other_blocks(), "storage core device list");
    FakeClock::now += kIdeDiskRefreshInterval;
    EXPECT_EQ(netsnmp_arch_idedisk_container_load(rows.container), -1);
    EXPECT_EQ(agent::take_notifications().size(), 2u);
    EXPECT_EQ(mib_group_condition(tvxIde_group), TVX_CONDITION_FAILED);
    load();
    EXPECT_EQ(rows.size(), 0u);
    EXPECT_EQ(mib_group_condition(tvxIde_group), TVX_CONDITION_OK);
}

TEST_F(AtaDiskTable, RequestsAloneRescanAtMostEveryRefreshInterval)
{
    const int before = ide.host.calls("localcli");
    FakeClock::now += kIdeDiskRefreshInterval - 1;
    netsnmp_arch_idedisk_container_load(rows.container);
    EXPECT_EQ(ide.host.calls("localcli"), before);
    FakeClock::now += 1;
    netsnmp_arch_idedisk_container_load(rows.container);
    EXPECT_EQ(ide.host.calls("localcli"), before + 3);
}

}  // namespace
