// The engine's decisions over records: drive statuses, their missing forms
// and what RAID sets say of them, which record a found drive is, the
// controllers' positions on the two control devices, board identifiers and
// the controller roll-up.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/condition.h"
#include "tvxScsi/data_access/sas_controllers.h"
#include "tvxScsi/data_access/sas_engine.h"
#include "tvxScsi/data_access/sas_rules.h"

namespace {

SasDrive drive_with(uint8_t type, SasAddress address, const char* serial)
{
    SasDrive drive{};
    drive.bDrvType = type;
    drive.sas_address = address;
    strcpy(drive.SerialNumber, serial);
    return drive;
}

TEST(DriveStatus, MissingFormsAndConditions)
{
    struct Case {
        uint8_t status;
        uint8_t missing;
        uint8_t condition;
    };
    const Case cases[] = {
        // Known from a RAID set only, never identified by a check of its own.
        {kDriveNotChecked, kDriveMissingWasNotIdentified, TVX_CONDITION_OTHER},
        {kDriveOther, kDriveMissingWasNotIdentified, TVX_CONDITION_OTHER},
        {kDriveOk, kDriveMissingWasOk, TVX_CONDITION_OK},
        {kDrivePredictiveFailure, kDriveMissingWasPredictiveFailure, TVX_CONDITION_DEGRADED},
        {kDriveNotIdentified, kDriveMissingWasNotIdentified, TVX_CONDITION_FAILED},
        {kDriveFailed, kDriveMissingWasFailed, TVX_CONDITION_FAILED},
        {kDriveSsdWornOut, kDriveMissingWasSsdWornOut, TVX_CONDITION_DEGRADED},
        {kDriveVendorFault, kDriveMissingWasVendorFault, TVX_CONDITION_DEGRADED},
        {kDriveMissingWasOk, kDriveMissingWasOk, TVX_CONDITION_FAILED},
        {14, 14, TVX_CONDITION_OTHER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.status));
        EXPECT_EQ(missing_status_of(c.status), c.missing);
        EXPECT_EQ(sas_drive_condition(c.status), c.condition);
    }
}

TEST(DriveStatus, RaidSetStatusesAndTheWorseOfChecksAndSet)
{
    const uint8_t mapped[][2] = {
        {0, kDriveOk},     {1, kDriveOk},    {2, kDriveFailed}, {3, kDrivePredictiveFailure},
        {4, kDriveFailed}, {5, kDriveOk},    {6, kDriveOther},  {255, kDriveOther},
    };
    for (const auto& [csmi_status, status] : mapped)
        EXPECT_EQ(raid_drive_status(csmi_status), status) << int(csmi_status);

    struct Case {
        uint8_t checked;
        uint8_t from_raid_set;
        uint8_t merged;
    };
    const Case cases[] = {
        {kDriveOk, kDriveOk, kDriveOk},
        {kDriveOk, kDriveFailed, kDriveFailed},
        {kDriveOk, kDrivePredictiveFailure, kDrivePredictiveFailure},
        {kDriveOk, kDriveOther, kDriveOk},
        // What the drive's own checks found stands against a set that says ok.
        {kDriveSsdWornOut, kDriveOk, kDriveSsdWornOut},
        {kDriveNotIdentified, kDriveOk, kDriveNotIdentified},
        {kDriveFailed, kDriveOk, kDriveFailed},
        {kDriveVendorFault, kDrivePredictiveFailure, kDriveVendorFault},
        {kDriveSsdWornOut, kDriveFailed, kDriveFailed},
    };
    for (const Case& c : cases)
        EXPECT_EQ(merge_raid_status(c.checked, c.from_raid_set), c.merged)
            << int(c.checked) << " with " << int(c.from_raid_set);
}

TEST(DriveMatch, AddressesDecideForSasDrivesAndSerialsForTheRest)
{
    const SasAddress a{0x50, 0, 0, 0, 0, 0, 0, 1};
    const SasAddress b{0x50, 0, 0, 0, 0, 0, 0, 2};
    std::vector<SasDrive> drives = {drive_with(kDriveTypeSas, a, "SERIAL1"),
                                    drive_with(kDriveTypeSata, b, "ssd-serial-0001-xyz"),
                                    drive_with(kDriveTypeSas, kNoSasAddress, "TWIN"),
                                    drive_with(kDriveTypeSas, kNoSasAddress, "TWIN")};
    EXPECT_EQ(find_matching_drive(drives, a, "OTHER"), &drives[0]);
    // A SAS drive with an address is never found by its serial number alone.
    EXPECT_EQ(find_matching_drive(drives, b, "SERIAL1"), nullptr);
    // SATA drives by serial: blanks dropped, case ignored, 16 characters compared.
    const SasAddress c{0x50, 0, 0, 0, 0, 0, 0, 3};
    EXPECT_EQ(find_matching_drive(drives, c, " SSD-SERIAL-0001-ABC"), &drives[1]);
    // Two drives with one serial number and no addresses: the first.
    EXPECT_EQ(find_matching_drive(drives, kNoSasAddress, "TWIN"), &drives[2]);
    EXPECT_EQ(find_matching_drive(drives, kNoSasAddress, ""), nullptr);
}

TEST(ControllerAddresses, ProcEntriesFirstThenTheSecondDevice)
{
    const auto addresses = controller_addresses({"ioc0", "ioc1", "summary"}, 3);
    ASSERT_EQ(addresses.size(), 3u);
    EXPECT_EQ(addresses[0].device, kMptControlDevice);
    EXPECT_EQ(addresses[0].controller_number, 0u);
    EXPECT_EQ(addresses[1].device, kMptControlDevice);
    EXPECT_EQ(addresses[1].controller_number, 1u);
    EXPECT_EQ(addresses[2].device, kMpt2ControlDevice);
    EXPECT_EQ(addresses[2].controller_number, 0u);
    EXPECT_TRUE(controller_addresses({"ioc0"}, 0).empty());
}

TEST(BoardIdentifiers, ModelCodesAndWhereTheirDrivesSit)
{
    EXPECT_EQ(model_code_for_board(0x7C011E9B), 3);
    EXPECT_EQ(model_code_for_board(0x7C051F2E), 13);
    EXPECT_EQ(model_code_for_board(0x7C991E9B), kModelOtherController);
    EXPECT_TRUE(drive_is_internal(13, 3));
    EXPECT_FALSE(drive_is_internal(13, 4));
    EXPECT_FALSE(drive_is_internal(7, 0));
    EXPECT_TRUE(is_current_maker_model(9));
    EXPECT_FALSE(is_current_maker_model(8));
    EXPECT_TRUE(model_has_hot_plug(3));
    EXPECT_FALSE(model_has_hot_plug(2));
    EXPECT_EQ(controller_status_of(1), kControllerOk);
    EXPECT_EQ(controller_status_of(2), kControllerFailed);
    EXPECT_EQ(controller_status_of(3), kControllerOther);
    // An offline or powered-off controller has no status of its own in the
    // MIB but must not read as ok in the roll-ups.
    EXPECT_EQ(controller_condition_of(1), TVX_CONDITION_OK);
    EXPECT_EQ(controller_condition_of(2), TVX_CONDITION_DEGRADED);
    EXPECT_EQ(controller_condition_of(3), TVX_CONDITION_DEGRADED);
    EXPECT_EQ(controller_condition_of(4), TVX_CONDITION_DEGRADED);
    EXPECT_EQ(controller_condition_of(9), TVX_CONDITION_OTHER);
}

TEST(ControllerRollUp, FailedMembersAndSparesCountDegradedOtherDrivesAsTheyAre)
{
    struct Case {
        const char* what;
        uint8_t membership;
        uint8_t condition;
        uint8_t overall;
    };
    const Case cases[] = {
        {"a failed drive in no RAID set", kNotInLogicalDrive, TVX_CONDITION_FAILED,
         TVX_CONDITION_FAILED},
        {"a failed spare counts degraded", kLogicalDriveSpare, TVX_CONDITION_FAILED,
         TVX_CONDITION_DEGRADED},
        {"a failed member counts degraded", kLogicalDriveMember, TVX_CONDITION_FAILED,
         TVX_CONDITION_DEGRADED},
        {"an ok member", kLogicalDriveMember, TVX_CONDITION_OK, TVX_CONDITION_OK},
        {"a degraded member counts", kLogicalDriveMember, TVX_CONDITION_DEGRADED,
         TVX_CONDITION_DEGRADED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SasController controller{};
        controller.Condition = TVX_CONDITION_OK;
        SasDrive drive{};
        drive.MemberLogDrv = c.membership;
        drive.Condition = c.condition;
        controller.drives.push_back(drive);
        EXPECT_EQ(controller_overall_condition(controller), c.overall);
    }
}

TEST(SerialNumbers, EveryBlankDroppedAndFortyKept)
{
    char serial[41];
    normalise_serial("  AB CD\tEF  ", serial);
    EXPECT_STREQ(serial, "ABCDEF");
    normalise_serial(std::string(60, 'x'), serial);
    EXPECT_EQ(strlen(serial), 40u);
    char text[17];
    sas_address_text({0x50, 0x00, 0xC5, 0x00, 0x12, 0x34, 0xAB, 0xCD}, text);
    EXPECT_STREQ(text, "5000C5001234ABCD");
}

}  // namespace
