// The microSD device monitor: finding the device among the host's USB
// disks, its USB identity, the start-up information and the events of its
// log, and, on a fixture host, the monitor following the device from
// session to session and the time-stamp file that keeps a restarted agent
// from reporting an event twice.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/directory.h"
#include "tests/unit/tvxSe/microsd_fixture.h"
#include "tvxSe/data_access/microsd_device.h"

namespace {

std::vector<StorageDeviceListing> listings(const std::string& text)
{
    DeviceListScanner scanner;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        scanner.feed(line + "\n");
    return scanner.finish();
}

std::vector<long> trap_numbers(const std::vector<UsbDeviceEvent>& events)
{
    std::vector<long> out;
    for (const UsbDeviceEvent& event : events)
        out.push_back(event.trap);
    return out;
}

// The newest session's events.
std::vector<TrilloEvent> events_of(const std::vector<std::string>& records)
{
    const auto sessions = collect_sessions(log_bytes(records), std::nullopt);
    return sessions.empty() ? std::vector<TrilloEvent>{} : sessions.back().events;
}

// The start of a session whose card 1 has failed.
std::vector<std::string> start_without_card_1(int session, int minute)
{
    std::vector<std::string> records = session_start(session, minute);
    for (std::string& record : records)
        if (const size_t at = record.find("SD1 State: Active"); at != std::string::npos)
            record.replace(at, std::string("SD1 State: Active").size(), "SD1 State: Failed");
    return records;
}

// A found device as the start-up information of `session_start` leaves it.
TrilloDevice started_device()
{
    TrilloDevice device{};
    device.found = 1;
    device.status = 2;
    device.failedSd = -1;
    device.errorSd = -1;
    device.redundancy = 3;
    get_startup_info(device, events_of(session_start(1, 0)));
    return device;
}

// ---- finding the device -----------------------------------------------------------

TEST(MicroSdDiscovery, TheBootRules)
{
    const std::string not_boot_empty = boot_lun_block(0, false);
    struct Case {
        const char* what;
        std::string list;
        bool found;
    };
    const Case cases[] = {
        {"listed after another USB device", stick_block() + "\n" + boot_lun_block(0, false), true},
        {"a boot device", boot_lun_block(0, true), true},
        {"of some size", boot_lun_block(8, false), true},
        {"first, not boot, no size", not_boot_empty + "\n" + stick_block(), false},
        {"not USB", device_block("mpx.vmhba33:C0:T0:L0", "Local ZQ Disk (x)", 30436,
                                 kBootLun, "ZQ", "TwinCard Type 01", "1", false),
         false},
        {"another vendor", usb_block("mpx.vmhba33:C0:T0:L0", 30436, "ACME", "TwinCard Type 01", true),
         false},
        {"another model", usb_block("mpx.vmhba33:C0:T0:L0", 30436, "ZQ", "TwinCard Type 03", true),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MicroSdLuns luns = find_microsd_luns(listings(ssd_block() + "\n" + c.list));
        ASSERT_EQ(luns.boot.has_value(), c.found);
        if (c.found) {
            EXPECT_EQ(luns.boot->devfs_path, kBootLun);
        }
    }
}

TEST(MicroSdDiscovery, TheLogLunIsTheNextDeviceLunAfterTheBootLun)
{
    const auto both = find_microsd_luns(
        listings(stick_block() + "\n" + boot_lun_block() + "\n" + ssd_block() + "\n" + log_lun_block()));
    ASSERT_TRUE(both.boot.has_value());
    EXPECT_EQ(both.boot->size, 30436);
    EXPECT_EQ(both.boot->vendor, "ZQ");
    EXPECT_EQ(both.log_lun_path, kLogLun);
    // Listed first, the log LUN is taken for the boot LUN (it has a size), and
    // then there is no log LUN after it.
    const auto swapped = find_microsd_luns(listings(log_lun_block() + "\n" + boot_lun_block()));
    ASSERT_TRUE(swapped.boot.has_value());
    EXPECT_EQ(swapped.boot->devfs_path, kLogLun);
    EXPECT_EQ(swapped.log_lun_path, kBootLun);
    EXPECT_EQ(find_microsd_luns(listings(boot_lun_block())).log_lun_path, "");
}

TEST(MicroSdDiscovery, TheUsbIdentity)
{
    std::vector<std::string> lines;
    std::istringstream text(kFixtureUsbDevices);
    for (std::string line; std::getline(text, line);)
        lines.push_back(line + "\n");
    const UsbIdentity identity = read_usb_identity(lines);
    EXPECT_TRUE(identity.found);
    EXPECT_EQ(identity.product, "ZQ Dual microSD TwinCard");
    EXPECT_EQ(identity.serial, "ZQT1234567");

    // Without its product line, and with the file's last line unended.
    const std::vector<std::string> short_entry = {"P:  Vendor=0b9e ProdID=0d37 Rev= 1.00\n",
                                                  "S:  Manufacturer=ZQ\n",
                                                  "S:  SerialNumber=ZQT7"};
    EXPECT_EQ(read_usb_identity(short_entry).product, "ZQ");
    EXPECT_EQ(read_usb_identity(short_entry).serial, "ZQT7");
    EXPECT_FALSE(read_usb_identity(std::vector<std::string>{"P:  Vendor=0b9e ProdID=0d38\n"}).found);
}

// ---- the log's records ------------------------------------------------------------------

TEST(MicroSdStartup, TheSessionsStartupRecordsSetTheRecord)
{
    const TrilloDevice device = started_device();
    EXPECT_STREQ(device.partNumber, "P21868-001");
    EXPECT_STREQ(device.firmwareVersion, "1.0.6");
    EXPECT_EQ((std::vector<int64_t>{device.writeErrorLimits[0], device.readErrorLimits[0],
                                    device.writeErrors[0], device.readErrors[0]}),
              (std::vector<int64_t>{50, 40, 1, 2}));
    EXPECT_EQ((std::vector<int64_t>{device.writeErrorLimits[1], device.readErrorLimits[1],
                                    device.writeErrors[1], device.readErrors[1]}),
              (std::vector<int64_t>{60, 30, 0, 3}));
    EXPECT_EQ(device.status, 2);
    EXPECT_EQ(device.redundancy, 3);
    EXPECT_EQ(device.sdCount, 2);
    EXPECT_EQ(device.sdPresent[0] + device.sdPresent[1], 2);
}

TEST(MicroSdStartup, WhatIsMissingOrDegraded)
{
    struct Case {
        const char* what;
        std::vector<std::string> texts;
        int64_t status, redundancy, sd_count, failed_sd;
    };
    const Case cases[] = {
        {"a system state that is not redundant",
         {"SD0 Error Status = (1, 1, 0, 0)", "SD1 Error Status = (1, 1, 0, 0)",
          "System State: Non-redundant Degraded"},
         3, 2, 2, -1},
        {"active on one card",
         {"SD0 Error Status = (1, 1, 0, 0)", "SD1 Error Status = (1, 1, 0, 0)",
          "System State: Non-redundant Active"},
         3, 2, 2, -1},
        {"no system state, one card not active",
         {"SD0 State: Active", "SD1 State: Failed", "SD0 Error Status = (1, 1, 0, 0)",
          "SD1 Error Status = (1, 1, 0, 0)"},
         3, 2, 1, 2},
        {"no system state, both active",
         {"SD0 State: Active", "SD1 State: Active", "SD0 Error Status = (1, 1, 0, 0)",
          "SD1 Error Status = (1, 1, 0, 0)"},
         2, 3, 2, -1},
        {"card 1's error status missing", {"SD0 Error Status = (1, 1, 0, 0)"}, 3, 2, 1, 2},
        {"card 0's error status missing", {"SD1 Error Status = (1, 1, 0, 0)"}, 3, 2, 1, 1},
        {"both missing: card 1 wins", {}, 3, 2, 0, 2},
        {"a card that does not exist, and unreadable numbers",
         {"SD0 Error Status = (1, 1, 0, 0)", "SD1 Error Status = (1, 1, 0, 0)",
          "SD2 Error Status = (9, 9, 9, 9)", "SD1 Error Status = 9"},
         3, 3, 2, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TrilloDevice device{};
        device.failedSd = -1;
        device.redundancy = 3;
        std::vector<std::string> records;
        for (const std::string& text : c.texts)
            records.push_back(log_record(1, 0, 0, text));
        get_startup_info(device, events_of(records));
        EXPECT_EQ(device.status, c.status);
        EXPECT_EQ(device.redundancy, c.redundancy);
        EXPECT_EQ(device.sdCount, c.sd_count);
        EXPECT_EQ(device.failedSd, c.failed_sd);
        EXPECT_EQ(device.readErrors[1] + device.writeErrors[1], 0) << "no other card's numbers";
    }
}

TEST(MicroSdEvents, TransferErrorsSendTheTrapOfTheCountThatRose)
{
    TrilloDevice device = started_device();  // card 1: 0 write, 3 read errors
    std::vector<UsbDeviceEvent> traps;
    const auto events = events_of({
        log_record(1, 1, 0, "Transfer Error on SD1: wrt_err = 0 rd_err = 3"),  // as stored
        log_record(1, 1, 1, "Transfer Error on SD1: wrt_err = 0 rd_err = 4"),
        log_record(1, 1, 2, "Transfer Error on SD1: wrt_err = 2 rd_err = 5"),
        log_record(1, 1, 3, "Transfer Error on SD0: wrt_err = 300 rd_err = 2"),
    });
    process_events(device, events, std::nullopt, traps);
    EXPECT_EQ(trap_numbers(traps), (std::vector<long>{1010, 1010, 1011, 1011}));
    // Each trap carries the device as its own event left it.
    EXPECT_EQ(traps[0].device.readErrors[1], 4);
    EXPECT_EQ(traps[1].device.readErrors[1], 5);
    EXPECT_EQ(traps[1].device.writeErrors[1], 0);
    EXPECT_EQ(traps[2].device.writeErrors[1], 2);
    EXPECT_EQ(traps[2].device.errorSd, 2);
    EXPECT_EQ(traps[3].device.errorSd, 1);
    EXPECT_EQ(device.writeErrors[0], 300) << "kept whole; the table serves it modulo 256";

    // Beyond 255 a count still compares whole: the same count sends nothing.
    traps.clear();
    process_events(device, events_of({log_record(1, 2, 0, "Transfer Error on SD0: wrt_err = 300 rd_err = 2")}),
                   std::nullopt, traps);
    EXPECT_TRUE(traps.empty());
}

TEST(MicroSdEvents, ACardIsReadFromTheSamePlaceAndOnlyCardsZeroAndOneCount)
{
    TrilloDevice device = started_device();
    const TrilloDevice before = device;
    std::vector<UsbDeviceEvent> traps;
    process_events(device,
                   events_of({log_record(1, 1, 0, "Transfer Error on SD7: wrt_err = 9 rd_err = 9"),
                              log_record(1, 1, 1, "Transfer Error on card1 wrt_err = 9 rd_err = 9"),
                              log_record(1, 1, 2, "Transfer Error on SD1: wrt_err 9 rd_err 9"),
                              log_record(1, 1, 3, "Transfer Error")}),
                   std::nullopt, traps);
    EXPECT_TRUE(traps.empty());
    EXPECT_EQ(device.errorSd, -1);
    EXPECT_EQ(std::vector<int64_t>(device.readErrors, device.readErrors + 2),
              std::vector<int64_t>(before.readErrors, before.readErrors + 2));
    EXPECT_EQ(card_named_by("SD1:"), 1);
    EXPECT_EQ(card_named_by("(SD0)"), 0);
    EXPECT_EQ(card_named_by("SD2"), std::nullopt);
    EXPECT_EQ(card_named_by("SD-1"), std::nullopt);
    EXPECT_EQ(card_named_by("SD"), std::nullopt);
    EXPECT_EQ(card_named_by("S1"), std::nullopt);
}

TEST(MicroSdEvents, RedundancyLostAndRegainedAndSyncFailures)
{
    TrilloDevice device = started_device();
    std::vector<UsbDeviceEvent> traps;
    process_events(device, events_of({log_record(1, 1, 0, "Redundancy lost, now using SD1")}),
                   std::nullopt, traps);
    EXPECT_EQ(device.failedSd, 1);
    EXPECT_EQ(device.status, 3);
    EXPECT_EQ(device.redundancy, 2);
    EXPECT_EQ(device.sdCount, 1);
    process_events(device,
                   events_of({log_record(1, 2, 0, "Redundancy regained"),
                              log_record(1, 3, 0, "Card Sync Failed on SD0"),
                              log_record(1, 4, 0, "Redundancy lost, now using SD0")}),
                   std::nullopt, traps);
    EXPECT_EQ(trap_numbers(traps), (std::vector<long>{1012, 1013, 1014, 1012}));
    EXPECT_EQ(traps[1].device.failedSd, -1);
    EXPECT_EQ(traps[1].device.status, 2);
    EXPECT_EQ(traps[1].device.sdCount, 2);
    EXPECT_EQ(traps[1].device.redundancy, 3);
    EXPECT_EQ(device.failedSd, 2);
    EXPECT_EQ(traps[0].device.failedSd, 1);
}

TEST(MicroSdEvents, EventsUpToTheSavedPositionChangeTheRecordWithoutATrap)
{
    TrilloDevice device = started_device();
    std::vector<UsbDeviceEvent> traps;
    const auto events = events_of({log_record(1, 1, 0, "Redundancy lost, now using SD0"),
                                   log_record(1, 1, 0, "Card Sync Failed on SD1"),
                                   log_record(1, 1, 0, "Redundancy regained")});
    process_events(device, events, position_of(events[1]), traps);
    EXPECT_EQ(trap_numbers(traps), std::vector<long>{1013}) << "the third event of that second";
    traps.clear();
    device = started_device();
    process_events(device, events, LogPosition{events[2].time, kWholeSecond, std::nullopt}, traps);
    EXPECT_TRUE(traps.empty());
    EXPECT_EQ(device.status, 2);
    EXPECT_EQ(device.failedSd, -1);
}

// ---- the monitor on a host ------------------------------------------------------------------

class MicroSdMonitor : public ::testing::Test {
protected:
    std::string stamp_path() const
    {
        return micro.host.root().path() + "/opt/zoghelpr/tmp/zogusb-tstamp.txt";
    }
    std::string saved_stamp() const
    {
        std::ifstream file(stamp_path());
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        return text;
    }
    // Appends an event and reads the log again.
    std::vector<long> next_read(const std::vector<std::string>& records)
    {
        micro.records.insert(micro.records.end(), records.begin(), records.end());
        micro.write_log();
        read_Trillo_error_log();
        return trap_numbers(take_usb_device_events());
    }

    MicroSdHost micro;
};

TEST_F(MicroSdMonitor, FoundWithItsIdentityAndNoTrapForAWorkingDevice)
{
    netsnmp_arch_usb_init();
    const TrilloDevice& device = trillo_device();
    ASSERT_EQ(device.found, 1);
    EXPECT_EQ(device.rowCount, 1);
    EXPECT_STREQ(device.bootLunPath, kBootLun.c_str());
    EXPECT_EQ(device.size, 30436);
    EXPECT_STREQ(device.vendor, "ZQ");
    EXPECT_STREQ(device.product, "ZQ Dual microSD TwinCard");
    EXPECT_STREQ(device.serialNumber, "ZQT1234567");
    EXPECT_STREQ(device.firmwareVersion, "1.0.6");
    EXPECT_EQ(trillo_log_lun(), kLogLun);
    EXPECT_TRUE(take_usb_device_events().empty());
    // The folder was missing: made, and the stamp written into it.
    EXPECT_EQ(saved_stamp(), "2024:05:02:08:00:00: 7 7\n");
    EXPECT_EQ(micro.host.calls("dd"), 1);
}

TEST_F(MicroSdMonitor, WithoutTheDeviceNothingIsReadAndWithoutAListNothingIsFound)
{
    micro.list(ssd_block() + "\n" + stick_block());
    netsnmp_arch_usb_init();
    EXPECT_EQ(trillo_device().found, 0);
    EXPECT_EQ(trillo_device().rowCount, 0);
    EXPECT_EQ(micro.host.calls("dd"), 0);

    micro.host.root().write_file("/bin/localcli", "#!/bin/sh\nexit 1\n", 0755);
    netsnmp_arch_usb_init();
    EXPECT_EQ(trillo_device().found, 0);
}

TEST_F(MicroSdMonitor, TheLogLunPathReachesDdAsOneWord)
{
    const std::string odd = "mpx.vmhba33:C0:T0:L1;touch${IFS}${ZOG_HOST_ROOT}/pwned";
    micro.list(boot_lun_block() + "\n" + usb_block(odd, 1, "ZQ", "TwinCard Type 02", false));
    netsnmp_arch_usb_init();
    std::ifstream calls(micro.host.root().path() + "/tmp/dd.calls");
    std::string call;
    std::getline(calls, call);
    EXPECT_EQ(call, "if=/vmfs/devices/disks/" + odd + " bs=512 count=128");
    struct stat st{};
    EXPECT_NE(stat((micro.host.root().path() + "/pwned").c_str(), &st), 0);
}

TEST_F(MicroSdMonitor, EachNewEventOnceAndTwoOfOneSecondBoth)
{
    netsnmp_arch_usb_init();
    EXPECT_TRUE(take_usb_device_events().empty());
    EXPECT_TRUE(next_read({}).empty()) << "nothing new";
    EXPECT_EQ(next_read({log_record(7, 1, 0, "Redundancy lost, now using SD0"),
                         log_record(7, 1, 0, "Card Sync Failed on SD1")}),
              (std::vector<long>{1012, 1014}));
    EXPECT_EQ(saved_stamp(), "2024:05:02:08:01:00: 2 7\n");
    // A third event in that same second, and one a second later.
    EXPECT_EQ(next_read({log_record(7, 1, 0, "Redundancy regained")}), std::vector<long>{1013});
    EXPECT_EQ(next_read({log_record(7, 1, 1, "Transfer Error on SD0: wrt_err = 1 rd_err = 9")}),
              std::vector<long>{1010});
    EXPECT_TRUE(next_read({}).empty());
}

TEST_F(MicroSdMonitor, TheMonitorFollowsTheDeviceIntoEachNewSession)
{
    netsnmp_arch_usb_init();
    EXPECT_TRUE(next_read(session_start(8, 5)).empty()) << "a start of its own sends nothing";
    EXPECT_EQ(saved_stamp(), "2024:05:02:08:05:00: 7 8\n");
    EXPECT_EQ(next_read({log_record(8, 6, 0, "Redundancy lost, now using SD1")}),
              std::vector<long>{1012});
    EXPECT_EQ((std::vector<int64_t>{trillo_device().status, trillo_device().failedSd,
                                    trillo_device().redundancy, trillo_device().sdCount}),
              (std::vector<int64_t>{3, 1, 2, 1}));

    // Between two reads the device logs a fault, starts again on one card
    // and logs more: each event once, in order, and the new session's start
    // says where it stands.
    EXPECT_EQ(next_read([] {
                  std::vector<std::string> records = {
                      log_record(8, 7, 0, "Transfer Error on SD0: wrt_err = 3 rd_err = 2")};
                  for (const std::string& record : start_without_card_1(9, 8))
                      records.push_back(record);
                  records.push_back(log_record(9, 9, 0, "Transfer Error on SD0: wrt_err = 1 rd_err = 5"));
                  records.push_back(log_record(9, 9, 0, "Card Sync Failed on SD1"));
                  return records;
              }()),
              (std::vector<long>{1011, 1010, 1014}));
    const TrilloDevice& device = trillo_device();
    EXPECT_EQ((std::vector<int64_t>{device.status, device.failedSd, device.redundancy,
                                    device.sdCount, device.readErrors[0], device.writeErrors[0]}),
              (std::vector<int64_t>{3, 2, 2, 1, 5, 1}));
    EXPECT_TRUE(next_read({}).empty());

    // The device comes back with both cards: all clear, from its own start-up.
    EXPECT_TRUE(next_read(session_start(10, 20)).empty());
    EXPECT_EQ((std::vector<int64_t>{device.status, device.failedSd, device.redundancy,
                                    device.sdCount}),
              (std::vector<int64_t>{2, -1, 3, 2}));
}

TEST_F(MicroSdMonitor, SessionsThatCameWhileTheAgentWasDownAreReportedOnce)
{
    netsnmp_arch_usb_init();
    // Down: the rest of session 7, then session 8 with an event.
    micro.records.push_back(log_record(7, 1, 0, "Redundancy lost, now using SD0"));
    for (const std::string& record : start_without_card_1(8, 2))
        micro.records.push_back(record);
    micro.records.push_back(log_record(8, 3, 0, "Card Sync Failed on SD0"));
    micro.write_log();
    netsnmp_arch_usb_init();
    const std::vector<UsbDeviceEvent> traps = take_usb_device_events();
    EXPECT_EQ(trap_numbers(traps), (std::vector<long>{1012, 1014}));
    EXPECT_STREQ(traps[0].device.firmwareVersion, "1.0.6") << "session 7's own start-up";
    EXPECT_EQ(trillo_device().failedSd, 2);
    EXPECT_EQ(saved_stamp(), "2024:05:02:08:03:00: 1 8\n");

    netsnmp_arch_usb_init();
    EXPECT_TRUE(take_usb_device_events().empty());
    EXPECT_EQ(trillo_device().failedSd, 2) << "the old events still set the state";
}

TEST_F(MicroSdMonitor, ARestartReportsNoEventTwiceAndWhatCameMeanwhileOnce)
{
    micro.records.push_back(log_record(7, 1, 0, "Redundancy lost, now using SD0"));
    micro.write_log();
    netsnmp_arch_usb_init();  // first start after boot: every event of the session
    EXPECT_EQ(trap_numbers(take_usb_device_events()), std::vector<long>{1012});

    netsnmp_arch_usb_init();  // the agent restarted
    EXPECT_TRUE(take_usb_device_events().empty());
    EXPECT_EQ(trillo_device().status, 3) << "old events still set the state";
    EXPECT_EQ(trillo_device().failedSd, 2);

    // Down meanwhile: two events in one second, the first in the second
    // already reported.
    micro.records.push_back(log_record(7, 1, 0, "Redundancy regained"));
    micro.records.push_back(log_record(7, 1, 0, "Card Sync Failed on SD0"));
    micro.write_log();
    netsnmp_arch_usb_init();
    EXPECT_EQ(trap_numbers(take_usb_device_events()), (std::vector<long>{1013, 1014}));
    netsnmp_arch_usb_init();
    EXPECT_TRUE(take_usb_device_events().empty());

    // The device started again within that second: its new session was never
    // reported, whatever the stamps say.
    micro.records.push_back(log_record(8, 1, 0, "Card Sync Failed on SD0"));
    micro.write_log();
    netsnmp_arch_usb_init();
    EXPECT_EQ(trap_numbers(take_usb_device_events()), std::vector<long>{1014});

    // An older release's stamp (a time stamp alone): its whole second was reported.
    micro.host.root().write_file("/opt/zoghelpr/tmp/zogusb-tstamp.txt", "2024:05:02:08:01:00:\n");
    netsnmp_arch_usb_init();
    EXPECT_TRUE(take_usb_device_events().empty());
}

TEST_F(MicroSdMonitor, AnEmptyOrFailedReadChangesNothing)
{
    netsnmp_arch_usb_init();
    const std::string stamp = saved_stamp();
    for (const bool fails : {true, false}) {
        SCOPED_TRACE(fails ? "dd fails" : "dd prints zeros");
        if (fails) {
            micro.log_read_fails();
        } else {
            micro.host.set_output("dd", std::string(65536, '\0'));
        }
        read_Trillo_error_log();
        EXPECT_EQ(saved_stamp(), stamp);
        EXPECT_EQ(trillo_device().status, 2);
    }
    // The log back: the monitor goes on where it was.
    EXPECT_EQ(next_read({log_record(7, 1, 0, "Card Sync Failed on SD1")}), std::vector<long>{1014});

    // A first read that fails leaves the start-up values, and the first read
    // with records is the one that takes in the start-up information.
    micro.log_read_fails();
    netsnmp_arch_usb_init();
    EXPECT_EQ(trillo_device().status, 2);
    EXPECT_EQ(trillo_device().sdCount, 2);
    EXPECT_STREQ(trillo_device().firmwareVersion, "");
    EXPECT_EQ(next_read({}), std::vector<long>{}) << "all reported before the restart";
    EXPECT_STREQ(trillo_device().firmwareVersion, "1.0.6");
}

TEST_F(MicroSdMonitor, TheStampIsReplacedWholeAndAnUnwritableFolderIsLogged)
{
    netsnmp_arch_usb_init();
    next_read({log_record(7, 1, 0, "Card Sync Failed on SD1")});
    EXPECT_EQ(host_directory_names("/opt/zoghelpr/tmp"),
              std::vector<std::string>{"zogusb-tstamp.txt"})
        << "no temporary file is left";

    // The folder cannot be made: the read still takes its events in.
    std::filesystem::remove_all(micro.host.root().path() + "/opt/zoghelpr/tmp");
    micro.host.root().write_file("/opt/zoghelpr/tmp", "a file in the way");
    EXPECT_EQ(next_read({log_record(7, 2, 0, "Card Sync Failed on SD0")}), std::vector<long>{1014});
}

}  // namespace
