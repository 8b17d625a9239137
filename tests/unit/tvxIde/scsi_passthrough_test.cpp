// The pass-through family against in-process disks: what a good device
// gives, and every way a reply can fail its checks (a failing call, a
// timed-out or rejected command, CHECK CONDITION, a short transfer, a
// residual the device made up) reading as unknown.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <string>

#include "host/device.h"
#include "tests/unit/tvxIde/fake_disk.h"
#include "tvxIde/data_access/ata_disk_health.h"
#include "tvxIde/data_access/scsi_passthrough.h"

namespace {

// Each test runs the real pass-through functions on an in-process disk registered under this path.
// The fixture installs the disk before the test and removes it afterwards; in between, the test
// sets fields of the disk or puts a ScriptedReply in its map to replace the answer to one kind of
// command. The functions then either open the path themselves, as get_unit_sn and read_ata_disk
// do, or work on a descriptor the test opened. Clearing the map gives the disk its own answers
// back. The remaining-hours test is plain arithmetic and needs no disk.
const std::string kDisk = "/vmfs/devices/disks/t10.ATA_____ZOG_TEST_SSD_________S3Z1NB0K123456";

// The disk is registered by address, so changes a test makes after SetUp still take effect.
// TearDown must remove it before the fixture, and the disk with it, is destroyed.
class PassThroughFamily : public ::testing::Test {
protected:
    void SetUp() override { install_fake_disk(kDisk, &disk); }
    void TearDown() override { remove_fake_disks(); }

    // The caller owns the descriptor and closes it with host_device_close.
    int open_disk() { return host_device_open(kDisk.c_str(), O_RDONLY | O_NONBLOCK); }

    FakeAtaDisk disk;
};

TEST_F(PassThroughFamily, AGoodDiskAnswersEveryCommand)
{
    char serial[64];
    ASSERT_EQ(get_unit_sn(kDisk.c_str(), serial, sizeof(serial)), 0);
    EXPECT_STREQ(serial, "S3Z1NB0K123456");

    disk.percentage_used = 96;
    const AtaDiskReadings readings = read_ata_disk(kDisk.c_str(), true);
    ASSERT_TRUE(readings.opened);
    ASSERT_TRUE(readings.firmware_known);
    EXPECT_STREQ(readings.firmware, "RVT04B6Q");
    ASSERT_TRUE(readings.sct_known);
    EXPECT_EQ(readings.sct_temperature, 31);
    EXPECT_EQ(readings.sct_max_operating, 70);
    EXPECT_EQ(readings.power_on_hours, 1000);
    EXPECT_EQ(readings.percentage_used, 96);
    EXPECT_EQ(readings.smart_status, kSmartPassed);
    // The five are IDENTIFY, SCT status, two statistics pages (hours and percentage used are on
    // different ones) and SMART status. Both counters are checked before open_disk below, which
    // would add to them.
    EXPECT_EQ(disk.round_trips, 1 + 5);  // the serial, then five commands on one open
    EXPECT_EQ(disk.opens_seen, 2);

    const int fd = open_disk();
    AtaLogPage temperatures;
    ASSERT_EQ(get_devstat_page(fd, 0x05, &temperatures), 0);
    EXPECT_EQ(get_devstat_temp(temperatures), 31);
    EXPECT_EQ(get_devstat_max_temp(temperatures), 70);
    host_device_close(fd);
}

TEST_F(PassThroughFamily, RepliesThatFailTheirChecksReadAsUnknown)
{
    ScriptedReply failing_call;
    failing_call.call_errno = EIO;
    // The residual equals a whole 512-byte block: nothing arrived.
    ScriptedReply timed_out;
    timed_out.host_status = 0x03;
    timed_out.residual_set = true;
    timed_out.residual = 512;
    // This reply and the next carry a good identify block, so the data gives no reason to refuse
    // them; the status fields have to.
    ScriptedReply driver_error;
    driver_error.driver_status = 0x06;  // DRIVER_TIMEOUT
    driver_error.data = identify_block("RVT04B6Q");
    ScriptedReply check_condition;
    check_condition.status = 0x02;
    check_condition.driver_status = 0x08;
    // Fixed sense with key 5, ILLEGAL REQUEST, and additional code 24h, invalid field in CDB.
    check_condition.sense = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0, 0, 0, 0, 0};
    check_condition.data = identify_block("RVT04B6Q");
    // 64 bytes still include the firmware revision in bytes 46 to 53. It must stay unknown all the
    // same, because the block is not whole.
    ScriptedReply short_transfer;
    short_transfer.data = identify_block("RVT04B6Q");
    short_transfer.data.resize(64);
    ScriptedReply made_up_residual;
    made_up_residual.data = identify_block("RVT04B6Q");
    made_up_residual.residual_set = true;
    // A negative residual would make the transfer longer than what was asked for: 512 - (-8) = 520
    // bytes.
    made_up_residual.residual = -8;

    // Each pass overwrites the replies of all four command kinds, so nothing of the previous
    // failure is left when the disk is read again.
    for (const ScriptedReply* reply : {&failing_call, &timed_out, &driver_error, &check_condition,
                                       &short_transfer, &made_up_residual}) {
        for (FakeCommand command : {FakeCommand::identify, FakeCommand::sct_status,
                                    FakeCommand::devstat, FakeCommand::smart_status})
            disk.scripted[command] = *reply;
        const AtaDiskReadings readings = read_ata_disk(kDisk.c_str(), true);
        // Opening and answering are reported apart: the disk counts as opened even when no command
        // gave a usable reply.
        EXPECT_TRUE(readings.opened);
        EXPECT_FALSE(readings.firmware_known);
        EXPECT_STREQ(readings.firmware, "");
        EXPECT_FALSE(readings.sct_known);
        EXPECT_EQ(readings.power_on_hours, kAtaValueUnknown);
        EXPECT_EQ(readings.percentage_used, kAtaValueUnknown);
        EXPECT_EQ(readings.smart_status, kSmartStatusUnknown);
    }
}

TEST_F(PassThroughFamily, SmartStatusNeedsTheCheckConditionItAsksFor)
{
    // The default reply carries no sense, so there are no registers to decode. A command that
    // merely succeeded must not be read as a passed SMART check.
    ScriptedReply good_without_registers;  // a translation that ignored the check condition bit
    disk.scripted[FakeCommand::smart_status] = good_without_registers;
    int fd = open_disk();
    EXPECT_EQ(get_sata_health(fd), kSmartStatusUnknown);
    host_device_close(fd);

    // With the scripted reply gone the disk answers for itself again, and its threshold flag
    // decides the result.
    disk.scripted.clear();
    disk.threshold_exceeded = true;
    fd = open_disk();
    EXPECT_EQ(get_sata_health(fd), kSmartThresholdExceeded);
    host_device_close(fd);
}

TEST_F(PassThroughFamily, ADevstatPageNamingAnotherPageIsRefused)
{
    ScriptedReply wrong_page;
    // The value sits at offset 8, the place where page 07h keeps the percentage used. Without a
    // check of the page number, 50 degrees would be reported as 50 % of the endurance.
    wrong_page.data = devstat_page(0x05, {{8, 50}});
    disk.scripted[FakeCommand::devstat] = wrong_page;
    const int fd = open_disk();
    AtaLogPage copy;
    EXPECT_EQ(get_devstat_page(fd, 0x07, &copy), -1);
    EXPECT_EQ(get_ssd_pct_used(fd), -1);
    host_device_close(fd);
}

TEST_F(PassThroughFamily, LogSenseTemperaturesOfAScsiDisk)
{
    ScriptedReply temperature_page;
    temperature_page.data = {0x0D, 0, 0, 12, 0, 0, 3, 2, 0, 33, 0, 1, 3, 2, 0, 68};
    ScriptedReply ie_page;
    ie_page.data = {0x2F, 0, 0, 7, 0, 0, 3, 3, 0, 0, 34};
    // Zeros after the page's own 11 bytes; its length field still says 7, and the temperature
    // stays in byte 10.
    ie_page.data.resize(98, 0);
    disk.scripted[FakeCommand::temperature_log] = temperature_page;
    disk.scripted[FakeCommand::ie_log] = ie_page;
    const int fd = open_disk();
    ScsiLogPage copy;
    ASSERT_EQ(get_temp_log_page(fd, &copy), 0);
    EXPECT_EQ(get_log_temp(copy), 33);
    EXPECT_EQ(get_log_ref_temp(copy), 68);
    EXPECT_EQ(get_ie_temperature(fd), 34);
    disk.scripted.clear();  // an ATA disk: LOG SENSE is an invalid operation code
    EXPECT_EQ(get_temp_log_page(fd, &copy), -1);
    EXPECT_EQ(get_ie_temperature(fd), -1);
    host_device_close(fd);
}

TEST_F(PassThroughFamily, ADiskThatCannotBeOpenedGivesNothing)
{
    disk.opens = false;
    // The old text makes the check below meaningful: a failed call has to empty the buffer, not
    // leave it alone.
    char serial[64] = "stale";
    EXPECT_EQ(get_unit_sn(kDisk.c_str(), serial, sizeof(serial)), 1);
    EXPECT_STREQ(serial, "");
    EXPECT_FALSE(read_ata_disk(kDisk.c_str(), true).opened);
}

TEST(RemainingHours, WholePerCentOfTheRatedEndurance)
{
    struct Case {
        int64_t hours, percentage;
        uint32_t expected;
    };
    // The results follow hours * (100 - percentage) / percentage: 18422 * 96 / 4 = 442128. In the
    // last row 4294967295 * 99 does not fit in 32 bits, and the cap stays one below kNotAvailable
    // so that a huge result is not mistaken for a missing one.
    const Case cases[] = {
        {1000, 50, 1000},         // half the endurance in 1000 hours: as long again
        {18422, 4, 442128},
        {1000, 1, 99000},
        {1000, 100, 0},           // used up
        {1000, 180, 0},           // beyond the rating
        {1000, 0, kNotAvailable},  // no wear yet: no rate to go by
        {0, 50, kNotAvailable},
        {kAtaValueUnknown, 50, kNotAvailable},
        {1000, kAtaValueUnknown, kNotAvailable},
        {0xFFFFFFFF, 1, kNotAvailable - 1},  // capped below the marker
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.hours) + " h, " + std::to_string(c.percentage) + " %");
        EXPECT_EQ(get_remaining_hours(c.hours, c.percentage), c.expected);
    }
}

}  // namespace
