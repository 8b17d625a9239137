/*
 * Turns raw status words, board identifiers and drive identities into the values that the SAS
 * records hold. Nothing here does I/O or keeps state: each function works from its arguments and a
 * constant board table. Drive states pass through sas_drive_condition, which merge_raid_status
 * also uses to weigh two statuses against each other. Drive lookup brings the wanted serial number
 * into its stored form through normalise_serial before comparing. The controller roll-up reads the
 * Condition fields already in the records, so those must be up to date before it is called.
 */
#include "tvxScsi/data_access/sas_rules.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>

#include "common/condition.h"
#include "common/text_field.h"
#include "common/text_scan.h"
#include "tvxScsi/data_access/csmi.h"
#include "tvxScsi/data_access/sas_engine.h"

namespace {

// Serial numbers that differ only after their 16th character count as equal. A shorter one must
// match whole, as the comparison also covers its terminator.
constexpr size_t kSerialCompareLength = 16;
constexpr uint16_t kMakerVendorId = 0x1E9B;
constexpr uint16_t kMakerOemVendorId = 0x1F2E;

// Both IDs are needed to pick a row: device 0x7C01 gives code 3 under the first vendor ID and 9
// under the second.
struct BoardModel {
    uint16_t subsystem_vendor_id;
    uint16_t subsystem_device_id;
    uint8_t model_code;
};

// The maker's SAS adapters, by the subsystem IDs of their PCI function.
constexpr BoardModel kBoardModels[] = {
    {kMakerVendorId, 0x7C01, 3},     {kMakerVendorId, 0x7C03, 3},
    {kMakerVendorId, 0x7C05, 3},     {kMakerVendorId, 0x7C15, 3},
    {kMakerVendorId, 0x7C07, 4},     {kMakerVendorId, 0x7C08, 5},
    {kMakerVendorId, 0x7C0A, 6},     {kMakerVendorId, 0x7C02, 7},
    {kMakerVendorId, 0x7C06, 8},     {kMakerOemVendorId, 0x7C01, 9},
    {kMakerOemVendorId, 0x7C02, 10}, {kMakerOemVendorId, 0x7C03, 11},
    {kMakerOemVendorId, 0x7C04, 12}, {kMakerOemVendorId, 0x7C05, 13},
};

bool address_is_zero(const SasAddress& address)
{
    return address == kNoSasAddress;
}

// Relies on the TVX_CONDITION values rising with severity, as do merge_raid_status and the cap in
// controller_overall_condition.
uint8_t worse(uint8_t a, uint8_t b)
{
    return std::max(a, b);
}

}  // namespace

uint8_t sas_drive_condition(uint8_t status)
{
    switch (status) {
    case kDriveOk:
        return TVX_CONDITION_OK;
    case kDrivePredictiveFailure:
    case kDriveSsdWornOut:
    case kDriveVendorFault:
        return TVX_CONDITION_DEGRADED;
    case kDriveNotIdentified:
    case kDriveFailed:
    case kDriveMissingWasOk:
    case kDriveMissingWasPredictiveFailure:
    case kDriveMissingWasNotIdentified:
    case kDriveMissingWasFailed:
    case kDriveMissingWasSsdWornOut:
    case kDriveMissingWasVendorFault:
        return TVX_CONDITION_FAILED;
    default:
        return TVX_CONDITION_OTHER;
    }
}

uint8_t missing_status_of(uint8_t status)
{
    switch (status) {
    case kDriveOk:
        return kDriveMissingWasOk;
    case kDrivePredictiveFailure:
        return kDriveMissingWasPredictiveFailure;
    case kDriveNotIdentified:
        return kDriveMissingWasNotIdentified;
    case kDriveFailed:
        return kDriveMissingWasFailed;
    case kDriveSsdWornOut:
        return kDriveMissingWasSsdWornOut;
    case kDriveVendorFault:
        return kDriveMissingWasVendorFault;
    case kDriveNotChecked:
    case kDriveOther:
        return kDriveMissingWasNotIdentified;
    default:
        return status;
    }
}

uint8_t raid_drive_status(uint8_t csmi_status)
{
    switch (csmi_status) {
    case kCsmiRaidDriveOk:
    case kCsmiRaidDriveRebuilding:
    case kCsmiRaidDriveQueuedForRebuild:
        return kDriveOk;
    case kCsmiRaidDriveDegraded:
        return kDrivePredictiveFailure;
    case kCsmiRaidDriveFailed:
    case kCsmiRaidDriveOffline:
        return kDriveFailed;
    default:
        return kDriveOther;
    }
}

uint8_t merge_raid_status(uint8_t checked, uint8_t from_raid_set)
{
    // The strict comparison settles ties: a drive found worn out stays kDriveSsdWornOut when its
    // set reports kDrivePredictiveFailure, since both give degraded.
    return sas_drive_condition(from_raid_set) > sas_drive_condition(checked) ? from_raid_set
                                                                             : checked;
}

void normalise_serial(std::string_view text, char (&serial)[41])
{
    size_t length = 0;
    for (const char c : text) {
        if (c == '\0')
            break;
        if (is_blank(c))
            continue;
        // Tested after the blank check, so blanks use up none of the 40 places; the 41st byte is
        // left for the terminator.
        if (length == sizeof(serial) - 1)
            break;
        serial[length++] = c;
    }
    serial[length] = '\0';
}

void sas_address_text(const SasAddress& address, char (&text)[17])
{
    for (size_t i = 0; i < address.size(); ++i)
        snprintf(text + 2 * i, 3, "%02X", address[i]);
}

// The result points into the caller's drives, so it must not be kept across a change that moves or
// removes them.
SasDrive* find_matching_drive(std::span<SasDrive> drives, const SasAddress& address,
                              std::string_view serial)
{
    char wanted[41];
    normalise_serial(serial, wanted);
    for (SasDrive& drive : drives) {
        if (drive.bDrvType != kDriveTypeSata && !address_is_zero(drive.sas_address) &&
            !address_is_zero(address)) {
            if (drive.sas_address == address)
                return &drive;
            // Differing addresses settle it: an equal serial number can't make this drive a match.
            continue;
        }
        // Without the empty check, an empty wanted serial would match the first drive whose own
        // serial is empty.
        if (wanted[0] != '\0' &&
            strncasecmp(drive.SerialNumber, wanted, kSerialCompareLength) == 0)
            return &drive;
    }
    return nullptr;
}

bool model_has_hot_plug(uint8_t model_code)
{
    return model_code >= 3 && model_code <= 13;
}

bool is_current_maker_model(uint8_t model_code)
{
    return model_code >= 9 && model_code <= 13;
}

uint8_t model_code_for_board(uint32_t board_id)
{
    // For example, 0x7C071E9B splits into device 0x7C07 and vendor 0x1E9B, which gives model code
    // 4.
    const auto device_id = static_cast<uint16_t>(board_id >> 16);
    const auto vendor_id = static_cast<uint16_t>(board_id & 0xFFFF);
    for (const BoardModel& model : kBoardModels)
        if (model.subsystem_vendor_id == vendor_id && model.subsystem_device_id == device_id)
            return model.model_code;
    return kModelOtherController;
}

bool drive_is_internal(uint8_t model_code, uint8_t phy_identifier)
{
    switch (model_code) {
    case 3:
    case 4:
    case 6:
    case 9:
    case 11:
    case 12:
        return true;
    case 5:
    case 13:
        // These two models have both kinds: phys 0 to 3 are inside the server, 4 and up outside.
        return phy_identifier < 4;
    default:
        return false;
    }
}

void version_text(const uint16_t (&words)[4], char (&text)[17])
{
    // Four words of 65535 take 20 digits, three dots and a terminator, which is 24 bytes.
    char full[24];  // four words at their widest; the field keeps its start
    snprintf(full, sizeof(full), "%u.%u.%u.%u", words[0], words[1], words[2], words[3]);
    copy_text_field(text, full);
}

uint8_t controller_status_of(uint32_t status_word)
{
    switch (status_word) {
    case 1:
        return kControllerOk;
    case 2:
        return kControllerFailed;
    default:
        return kControllerOther;
    }
}

// Never gives failed, so an overall condition of failed comes from a drive outside a RAID set or
// from another device.
uint8_t controller_condition_of(uint32_t status_word)
{
    switch (status_word) {
    case 1:
        return TVX_CONDITION_OK;
    case 2:
    case kCsmiControllerOffline:
    case kCsmiControllerPoweredOff:
        return TVX_CONDITION_DEGRADED;
    default:
        return TVX_CONDITION_OTHER;
    }
}

uint8_t controller_overall_condition(const SasController& controller)
{
    uint8_t overall = TVX_CONDITION_OTHER;
    for (const SasDrive& drive : controller.drives) {
        const bool in_raid_set = drive.MemberLogDrv == kLogicalDriveMember ||
                                 drive.MemberLogDrv == kLogicalDriveSpare;
        // The cap only lowers: a failed member counts as degraded, while an ok one stays ok.
        overall = worse(overall, in_raid_set ? std::min<uint8_t>(drive.Condition,
                                                                 TVX_CONDITION_DEGRADED)
                                             : drive.Condition);
    }
    for (const SasOtherDevice& device : controller.other_devices)
        overall = worse(overall, device.condition);
    return worse(overall, controller.Condition);
}
