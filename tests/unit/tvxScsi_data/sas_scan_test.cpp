// The engine against in-process controllers: which positions answer on
// which control device, one refresh over phys, drives and RAID sets, drives
// that go and come back (also while a RAID set still lists them), what RAID
// sets say beside the drives' own checks, conditions, replies that claim
// more than their buffers hold, and the refresh gate.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/condition.h"
#include "tests/unit/support/test_support.h"
#include "tests/unit/tvxScsi_data/fake_csmi.h"
#include "tvxScsi/data_access/csmi.h"
#include "tvxScsi/data_access/sas_controllers.h"
#include "tvxScsi/data_access/sas_engine.h"
#include "tvxScsi/data_access/sas_rules.h"

namespace {

SasAddress address(uint8_t last)
{
    return {0x50, 0x00, 0xC5, 0x00, 0x12, 0x34, 0x00, last};
}

FakeDrive sas_hdd(uint8_t phy, const char* serial)
{
    FakeDrive drive;
    drive.address = address(phy + 1);
    drive.phy = phy;
    drive.serial = serial;
    return drive;
}

FakeDrive sata_ssd(uint8_t phy, const char* serial, uint16_t hours, uint16_t wear)
{
    FakeDrive drive = sas_hdd(phy, serial);
    drive.sata = true;
    drive.ssd = true;
    drive.vendor = "ATA";
    drive.product = "VK000480GWSRR";
    drive.usage_hours = hours;
    drive.wear_used = wear;
    return drive;
}

class SasEngine : public testing::Test {
protected:
    void SetUp() override
    {
        root_.make_directory("/proc/mpt");
        install_fake_controllers(kMptControlDevice, &first_);
        install_fake_controllers(kMpt2ControlDevice, &second_);
    }
    void TearDown() override
    {
        sas_engine_shutdown();
        remove_fake_controllers();
        FakeClock::uninstall();
    }

    void enumerate(int hosts) { pHbaList = sas_enumerate_controllers(hosts, kSasControllerMax); }
    void refresh()
    {
        request_sas_refresh();
        getSasData();
    }
    const SasDrive* drive_by_serial(const char* serial, size_t controller = 0) const
    {
        for (const SasDrive& drive : pHbaList.at(controller).drives)
            if (strcmp(drive.SerialNumber, serial) == 0)
                return &drive;
        return nullptr;
    }

    TemporaryHostRoot root_;
    std::vector<FakeController> first_;
    std::vector<FakeController> second_;
};

TEST_F(SasEngine, PositionsPastTheProcEntriesAnswerOnTheSecondDevice)
{
    root_.write_file("/proc/mpt/ioc0", "");
    first_.resize(1);
    second_.resize(1);  // position 2 (controller 1 there) does not answer
    enumerate(3);
    ASSERT_EQ(pHbaList.size(), 2u);
    EXPECT_EQ(pHbaList[0].position, 0u);
    EXPECT_EQ(pHbaList[0].control.controller_number, 0u);
    EXPECT_EQ(pHbaList[1].position, 1u);
    EXPECT_EQ(pHbaList[1].control.controller_number, 0u);
    EXPECT_EQ(first_[0].requests[kCsmiGetControllerConfig], 1);
    EXPECT_EQ(second_[0].requests[kCsmiGetControllerConfig], 1);
}

TEST_F(SasEngine, ControllersBeyondTheMapAreLeftOut)
{
    second_.resize(kSasControllerMax + 1);
    enumerate(static_cast<int>(second_.size()));
    ASSERT_EQ(pHbaList.size(), kSasControllerMax);
    EXPECT_EQ(pHbaList.back().position, kSasControllerMax - 1);
}

TEST_F(SasEngine, OneRefreshIdentifiesEveryDrive)
{
    first_.resize(1);
    FakeController& controller = first_[0];
    controller.drives = {sas_hdd(0, "SASHDD01"), sata_ssd(4, "SSD 0001", 1000, 2500),
                         sas_hdd(5, "BIGDISK1"), sas_hdd(6, "SPARE001")};
    controller.drives[2].last_lba = 0x1FFFFFFFF;  // READ CAPACITY (10) cannot say
    controller.raid_sets = {{{0, 0, 1}, {3, 0, 2}}};
    root_.write_file("/proc/mpt/ioc0", "");
    enumerate(1);
    refresh();

    const SasController& hba = pHbaList.at(0);
    EXPECT_EQ(hba.model_code, 13);
    EXPECT_EQ(hba.Status, kControllerOk);
    EXPECT_STREQ(hba.firmware_version, "16.0.0.0");
    EXPECT_EQ(hba.OverallCondition, TVX_CONDITION_OK);
    ASSERT_EQ(hba.drives.size(), 4u);

    const SasDrive* hdd = drive_by_serial("SASHDD01");
    ASSERT_NE(hdd, nullptr);
    EXPECT_STREQ(hdd->Model, "ZQ      EG000600JWJNH   ");
    EXPECT_STREQ(hdd->FWRev, "HPD3");
    EXPECT_STREQ(hdd->szSASAddress, "5000C50012340001");
    EXPECT_EQ(hdd->Capacity, 1024u);
    EXPECT_EQ(hdd->NumOfBlocks, 2097152u);
    EXPECT_EQ(hdd->RotationalSpeed, kRotation10000);
    EXPECT_EQ(hdd->bDrvType, kDriveTypeSas);
    EXPECT_EQ(hdd->UsedReallocs, 2u);
    EXPECT_EQ(hdd->PredictiveFailure, kNoFailurePredicted);
    EXPECT_EQ(hdd->MemberLogDrv, kLogicalDriveMember);
    EXPECT_EQ(hdd->Placement, kPlacementInternal);
    EXPECT_EQ(hdd->HotPlug, kHotPluggable);
    EXPECT_EQ(hdd->Status, kDriveOk);
    EXPECT_EQ(hdd->Condition, TVX_CONDITION_OK);

    const SasDrive* ssd = drive_by_serial("SSD0001");
    ASSERT_NE(ssd, nullptr);
    EXPECT_EQ(ssd->bDrvType, kDriveTypeSata);
    EXPECT_EQ(ssd->RotationalSpeed, kRotationSolidState);
    EXPECT_EQ(ssd->ssd_state, kSsd);
    EXPECT_EQ(ssd->remaining_hours, 3000);
    EXPECT_EQ(ssd->wear_status, kWearOk);
    EXPECT_EQ(ssd->Placement, kPlacementExternal);  // phy 4 of a model-13 controller
    EXPECT_EQ(ssd->MemberLogDrv, kNotInLogicalDrive);

    const SasDrive* big = drive_by_serial("BIGDISK1");
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->Capacity, 4194304u);
    EXPECT_EQ(big->NumOfBlocks, 0u);
    EXPECT_EQ(drive_by_serial("SPARE001")->MemberLogDrv, kLogicalDriveSpare);
    ASSERT_EQ(hba.logical_drives.size(), 1u);
    EXPECT_EQ(hba.logical_drives[0].member_count, 1);
    EXPECT_EQ(hba.logical_drives[0].spare_count, 1);
}

class PulledDrive : public SasEngine, public testing::WithParamInterface<bool> {};

TEST_P(PulledDrive, ShowsMissingForOneRefreshThenLeavesAndComesBackAsNew)
{
    first_.resize(1);
    first_[0].raid_supported = GetParam();
    first_[0].drives = {sas_hdd(0, "KEEP0001"), sas_hdd(1, "PULL0001")};
    root_.write_file("/proc/mpt/ioc0", "");
    enumerate(1);
    refresh();
    const uint32_t index = drive_by_serial("PULL0001")->Index;

    first_[0].drives[1].present = false;
    refresh();
    const SasDrive* pulled = drive_by_serial("PULL0001");
    ASSERT_NE(pulled, nullptr);
    EXPECT_EQ(pulled->Status, kDriveMissingWasOk);
    EXPECT_EQ(pulled->Condition, TVX_CONDITION_FAILED);
    EXPECT_EQ(pHbaList[0].OverallCondition, TVX_CONDITION_FAILED);

    refresh();
    EXPECT_EQ(drive_by_serial("PULL0001"), nullptr);
    EXPECT_EQ(pHbaList[0].drives.size(), 1u);

    first_[0].drives[1].present = true;
    refresh();
    const SasDrive* back = drive_by_serial("PULL0001");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->Status, kDriveOk);
    EXPECT_GT(back->Index, index);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutRaidInformation, PulledDrive, testing::Bool());

TEST_F(SasEngine, PredictedFailuresFailedMembersAndAFailedController)
{
    first_.resize(1);
    FakeController& controller = first_[0];
    controller.drives = {sas_hdd(0, "PREDICT1"), sas_hdd(1, "MEMBER01"), sas_hdd(2, "MEMBER02")};
    controller.raid_sets = {{{1, 2, 1}, {2, 0, 1}}};
    root_.write_file("/proc/mpt/ioc0", "");
    enumerate(1);
    refresh();
    EXPECT_EQ(drive_by_serial("MEMBER01")->Status, kDriveFailed);
    EXPECT_EQ(drive_by_serial("MEMBER01")->Condition, TVX_CONDITION_FAILED);
    // The set carries on without its failed member: degraded.
    EXPECT_EQ(pHbaList[0].OverallCondition, TVX_CONDITION_DEGRADED);

    controller.raid_sets = {{{1, 0, 1}, {2, 0, 1}}};
    controller.drives[0].ie_asc = 0x5D;
    refresh();
    EXPECT_EQ(drive_by_serial("PREDICT1")->Status, kDrivePredictiveFailure);
    EXPECT_EQ(drive_by_serial("PREDICT1")->Condition, TVX_CONDITION_DEGRADED);
    EXPECT_EQ(pHbaList[0].OverallCondition, TVX_CONDITION_DEGRADED);

    controller.drives[0].ie_asc = 0;
    controller.status_word = 2;
    refresh();
    EXPECT_EQ(pHbaList[0].Status, kControllerFailed);
    EXPECT_EQ(pHbaList[0].Condition, TVX_CONDITION_DEGRADED);
    EXPECT_EQ(pHbaList[0].OverallCondition, TVX_CONDITION_DEGRADED);

    controller.status_word = kCsmiControllerOffline;
    refresh();
    EXPECT_EQ(pHbaList[0].Status, kControllerOther);
    EXPECT_EQ(pHbaList[0].OverallCondition, TVX_CONDITION_DEGRADED);
}

TEST_F(SasEngine, ARaidSetsStatusStandsOnlyWhenItIsWorseThanTheDrivesOwn)
{
    first_.resize(1);
    FakeController& controller = first_[0];
    struct Case {
        const char* serial;
        uint8_t csmi_status;
        uint8_t status;
    };
    const Case cases[] = {
        {"WORNOUT1", 0, kDriveSsdWornOut},   // a worn-out SSD in a set that says ok
        {"NOCAPAC1", 0, kDriveFailed},        // no capacity
        {"DEGRADE1", 3, kDrivePredictiveFailure},
        {"OFFLINE1", 4, kDriveFailed},
        {"REBUILD1", 1, kDriveOk},
        {"QUEUED01", 5, kDriveOk},
        {"FAILED01", 2, kDriveFailed},
    };
    std::vector<FakeRaidEntry> set;
    for (const Case& c : cases) {
        const auto phy = static_cast<uint8_t>(controller.drives.size());
        controller.drives.push_back(sas_hdd(phy, c.serial));
        set.push_back({phy, c.csmi_status, 1});
    }
    FakeDrive& worn = controller.drives[0];
    worn.ssd = true;
    worn.usage_hours = 9000;
    worn.wear_used = 10000;
    worn.worn_out = true;
    controller.drives[1].block_length = 0;
    controller.raid_max_drives = 16;
    controller.raid_sets = {set};
    root_.write_file("/proc/mpt/ioc0", "");
    enumerate(1);
    refresh();
    for (const Case& c : cases) {
        const SasDrive* drive = drive_by_serial(c.serial);
        ASSERT_NE(drive, nullptr) << c.serial;
        EXPECT_EQ(drive->Status, c.status) << c.serial;
        EXPECT_EQ(drive->MemberLogDrv, kLogicalDriveMember) << c.serial;
    }
}

TEST_F(SasEngine, APulledMemberTheSetStillListsShowsMissingOnceThenTheSetsRecordStands)
{
    first_.resize(1);
    FakeController& controller = first_[0];
    controller.drives = {sas_hdd(0, "MEMBER01"), sas_hdd(1, "MEMBER02")};
    controller.raid_sets = {{{0, 0, 1}, {1, 0, 1}}};
    root_.write_file("/proc/mpt/ioc0", "");
    enumerate(1);
    refresh();
    const uint32_t index = drive_by_serial("MEMBER02")->Index;

    // The firmware keeps listing the member it lost, offline.
    controller.drives[1].present = false;
    controller.raid_sets = {{{0, 0, 1}, {1, 4, 1}}};
    refresh();
    const SasDrive* pulled = drive_by_serial("MEMBER02");
    ASSERT_NE(pulled, nullptr);
    EXPECT_EQ(pulled->Index, index);
    EXPECT_EQ(pulled->Status, kDriveMissingWasOk);
    EXPECT_EQ(pulled->MemberLogDrv, kLogicalDriveMember);

    // The drive's record leaves; the member the set still counts is a
    // record of the set's own, failed, at no known place.
    refresh();
    const SasDrive* listed = drive_by_serial("MEMBER02");
    ASSERT_NE(listed, nullptr);
    EXPECT_GT(listed->Index, index);
    EXPECT_EQ(listed->Status, kDriveFailed);
    EXPECT_EQ(listed->LocationString, "Unknown (" + std::to_string(listed->Index) + ")");
    EXPECT_EQ(pHbaList[0].drives.size(), 2u);
    EXPECT_EQ(pHbaList[0].OverallCondition, TVX_CONDITION_DEGRADED);
    refresh();
    EXPECT_EQ(drive_by_serial("MEMBER02")->Index, listed->Index);

    // Put back and rebuilt: it is that record again, found on its phy.
    const uint32_t set_record = listed->Index;
    controller.drives[1].present = true;
    controller.raid_sets = {{{0, 0, 1}, {1, 1, 1}}};
    refresh();
    const SasDrive* back = drive_by_serial("MEMBER02");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->Index, set_record);
    EXPECT_EQ(back->Status, kDriveOk);
    EXPECT_EQ(back->Model[0], 'Z');
    EXPECT_STREQ(back->LocationString, "Port ?? Bay 2");  // no connector names
}

TEST_F(SasEngine, RecordsASetNoLongerListsShowMissingOnceThenLeave)
{
    first_.resize(1);
    FakeController& controller = first_[0];
    // What a corrupted answer could list: drives on no phy, in statuses no
    // drive has.
    controller.drives = {sas_hdd(0, "REAL0001"), sas_hdd(1, "GHOST001"), sas_hdd(2, "GHOST002")};
    controller.drives[1].present = controller.drives[2].present = false;
    controller.raid_sets = {{{0, 0, 1}, {1, 9, 1}, {2, 200, 1}}};
    root_.write_file("/proc/mpt/ioc0", "");
    enumerate(1);
    refresh();
    ASSERT_NE(drive_by_serial("GHOST001"), nullptr);
    EXPECT_EQ(drive_by_serial("GHOST001")->Status, kDriveOther);

    controller.raid_sets = {{{0, 0, 1}}};
    refresh();
    for (const char* serial : {"GHOST001", "GHOST002"}) {
        ASSERT_NE(drive_by_serial(serial), nullptr) << serial;
        EXPECT_EQ(drive_by_serial(serial)->Status, kDriveMissingWasNotIdentified) << serial;
        EXPECT_EQ(drive_by_serial(serial)->Condition, TVX_CONDITION_FAILED) << serial;
    }
    refresh();
    EXPECT_EQ(drive_by_serial("GHOST001"), nullptr);
    EXPECT_EQ(drive_by_serial("GHOST002"), nullptr);
    ASSERT_EQ(pHbaList[0].drives.size(), 1u);
    EXPECT_EQ(pHbaList[0].OverallCondition, TVX_CONDITION_OK);
}

TEST_F(SasEngine, AControllerThatNamesNoPortsGivesTheBayAlone)
{
    first_.resize(1);
    first_[0].board_id = 0x00401000;  // no adapter of the maker's
    first_[0].drives = {sas_hdd(3, "PLAIN001")};
    root_.write_file("/proc/mpt/ioc0", "");
    enumerate(1);
    refresh();
    EXPECT_EQ(pHbaList[0].model_code, kModelOtherController);
    EXPECT_STREQ(drive_by_serial("PLAIN001")->LocationString, "Bay 4");
}

TEST_F(SasEngine, CountsBeyondTheBuffersAreNotFollowed)
{
    first_.resize(1);
    FakeController& controller = first_[0];
    controller.drives = {sas_hdd(0, "ONLY0001")};
    controller.phy_count = 255;
    controller.raid_max_drives = 2;
    controller.raid_drive_count = 200;
    controller.raid_sets = {{{0, 0, 1}}};
    root_.write_file("/proc/mpt/ioc0", "");
    enumerate(1);
    refresh();
    // The set's second entry is empty: it names no drive.
    ASSERT_EQ(pHbaList[0].drives.size(), 1u);
    EXPECT_STREQ(pHbaList[0].drives[0].SerialNumber, "ONLY0001");
    EXPECT_EQ(pHbaList[0].logical_drives[0].member_count, 1);
}

TEST_F(SasEngine, FactsOfSasDrivesAreReadOnceAndSataDrivesAgain)
{
    first_.resize(1);
    first_[0].drives = {sas_hdd(0, "SASHDD01")};
    root_.write_file("/proc/mpt/ioc0", "");
    enumerate(1);
    refresh();
    refresh();
    EXPECT_EQ(first_[0].scsi_commands[0x25], 1);  // READ CAPACITY (10)
    EXPECT_EQ(first_[0].scsi_commands[0x37], 2);  // grown defects, every refresh

    first_[0].drives[0].sata = true;
    first_[0].drives[0].serial = "NOWSATA1";
    refresh();
    refresh();
    EXPECT_EQ(first_[0].scsi_commands[0x25], 3);
}

TEST_F(SasEngine, ScsiGenericNodesGoToTheirVolumeOrDriveAndCarryBays)
{
    first_.resize(1);
    FakeController& controller = first_[0];
    controller.drives = {sas_hdd(0, "MEMBER01"), sas_hdd(1, "MEMBER02"), sas_hdd(2, "FREE0001")};
    controller.raid_sets = {{{0, 0, 1}, {1, 0, 1}}};
    const std::vector<FakeScsiGenericNode> nodes = {
        {2, controller.volume_target},  // the RAID set's volume
        {2, 2},                         // the drive in no set
        {5, 2},                         // a node of another adapter
        {2, 1, 5},                      // a CD-ROM's type
    };
    for (size_t i = 0; i < nodes.size(); ++i)
        root_.write_file("/dev/sg" + std::to_string(i), "");
    install_fake_scsi_generic_nodes(&nodes);
    root_.write_file("/proc/mpt/ioc0", "");
    enumerate(1);
    refresh();

    const SasController& hba = pHbaList.at(0);
    ASSERT_EQ(hba.logical_drives.size(), 1u);
    EXPECT_STREQ(hba.logical_drives[0].sg_path, "/dev/sg0");
    const SasDrive* free_drive = drive_by_serial("FREE0001");
    EXPECT_STREQ(free_drive->OsName, "/dev/sg1");
    EXPECT_EQ(free_drive->bay, 3);
    EXPECT_EQ(free_drive->location_key, 12);
    EXPECT_STREQ(drive_by_serial("MEMBER01")->OsName, "");
    EXPECT_EQ(drive_by_serial("MEMBER02")->bay, 2);
}

TEST_F(SasEngine, RefreshesAtMostEveryTwoMinutesUnlessAsked)
{
    FakeClock::install();
    first_.resize(1);
    root_.write_file("/proc/mpt/ioc0", "");
    enumerate(1);
    getSasData();
    getSasData();
    EXPECT_EQ(first_[0].requests[kCsmiGetPhyInfo], 1);
    request_sas_refresh();
    getSasData();
    EXPECT_EQ(first_[0].requests[kCsmiGetPhyInfo], 2);
    FakeClock::now += kSasRefreshSeconds;
    getSasData();
    EXPECT_EQ(first_[0].requests[kCsmiGetPhyInfo], 3);
}

TEST_F(SasEngine, TheMutexIsNeverWaitedFor)
{
    EXPECT_EQ(lock_sas_mutex(), -1);  // before start-up
    sas_engine_startup();
    ASSERT_EQ(lock_sas_mutex(), 0);
    EXPECT_EQ(lock_sas_mutex(), -1);  // a nested load fails instead of waiting
    unlock_sas_mutex();
    EXPECT_EQ(lock_sas_mutex(), 0);
    unlock_sas_mutex();
}

}  // namespace
