/*
 * Brings one SAS controller's lists of drives, expanders and logical drives up to date.
 * sas_scan_topology runs the pass: phy entries go through sas_dispatch_attached, where an INQUIRY
 * tells what an end device is, and update_drive queries a disk in full. RAID set data is then
 * merged into the same drive records, drives not reached are marked missing, and sg nodes are
 * matched to drives or sets. The steps share the SasController and the per-scan marks in its
 * records, so sas_clear_scan_marks has to run before a new scan.
 */
#include "tvxScsi/data_access/sas_topology.h"

#include <fcntl.h>
#include <scsi/sg.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "common/condition.h"
#include "common/text_field.h"
#include "host/device.h"
#include "host/directory.h"
#include "main/logging.h"
#include "tvxIde/data_access/scsi_commands.h"
#include "tvxScsi/data_access/sas_csmi.h"
#include "tvxScsi/data_access/sas_engine.h"
#include "tvxScsi/data_access/sas_expanders.h"
#include "tvxScsi/data_access/sas_locations.h"
#include "tvxScsi/data_access/sas_replies.h"
#include "tvxScsi/data_access/sas_rules.h"

namespace {

// Sets are numbered from 1 in a uint8_t. With this limit the highest number is 254, so the i + 1
// in scan_raid_sets cannot wrap to 0.
constexpr size_t kRaidSetsMax = 254;
// Sent as record_length with a location request. The constant is one byte wide, so it holds the
// size only while the record stays below 256 bytes.
constexpr uint8_t kLocationRecordLength = sizeof(CsmiLocationRecord);
constexpr int kScsiGenericNodesMax = 256;
constexpr uint8_t kVendorStateValues = 1;
constexpr uint8_t kVendorStateFaulty = 255;
constexpr uint8_t kVendorStateClear = 0;

// ---- one drive's commands ----------------------------------------------------------

// The drive a scan step talks to, and the controller it is reached through.
struct DriveLink {
    // Held by reference: a link must not outlive the controller it was built from. The functions
    // here build one on the stack for the device at hand.
    const SasControlHandle& control;
    CsmiPassthruTarget target;
};

// The bytes one SCSI command returned, or none when it failed.
std::span<const uint8_t> read_scsi(const DriveLink& link, std::span<const uint8_t> cdb,
                                   std::span<uint8_t> buffer)
{
    size_t transferred = 0;
    // A nonzero result becomes an empty span, which the callers pass straight to a decode function
    // instead of testing for failure themselves.
    if (ssp_passthru(link.control, link.target, cdb, buffer, &transferred) != 0)
        return {};
    // The result is a view into the caller's buffer, so that buffer must outlive it. first() also
    // requires that transferred is no more than the buffer's size.
    return buffer.first(transferred);
}

// The ATA counterpart of read_scsi, sent through STP, with the same contract: empty on failure,
// otherwise a view into the caller's buffer.
std::span<const uint8_t> read_ata(const DriveLink& link, const AtaRegisterCommand& command,
                                  std::span<uint8_t> buffer)
{
    size_t transferred = 0;
    if (stp_passthru(link.control, link.target, command, buffer, &transferred) != 0)
        return {};
    return buffer.first(transferred);
}

// Leaves the normalised serial number in `serial` and returns true only when it is not empty. The
// text is cleared first, so a failed read leaves an empty string and not an old number.
bool read_unit_serial(const DriveLink& link, char (&serial)[41])
{
    uint8_t page[kUnitSerialInquiryLength];
    char text[256];
    serial[0] = '\0';
    const std::span<const uint8_t> data = read_scsi(link, kUnitSerialInquiryCdb, page);
    if (!decode_unit_serial(data, text, sizeof(text)))
        return false;
    normalise_serial(text, serial);
    return serial[0] != '\0';
}

// Tries the 10-byte command first and repeats with the 16-byte one only when the disk is too large
// for the short reply. If the last command tried fails, all three fields become 0, and
// update_drive takes a Capacity of 0 as a failed drive.
void read_capacity(const DriveLink& link, SasDrive& drive)
{
    uint8_t buffer[kReadCapacity16Length];
    uint64_t last_lba = 0;
    uint32_t block_length = 0;
    DriveCapacity capacity{};
    bool read = decode_read_capacity10(
        read_scsi(link, kReadCapacity10Cdb, std::span(buffer, kReadCapacity10Length)), &last_lba,
        &block_length);
    // The short reply has 32 bits for the last block address; the overflow value in that field
    // means "ask with the long form", not a real address. The flag is kept because drive_capacity
    // also needs to know which form answered.
    const bool long_form = read && last_lba == kCapacity10Overflow;
    if (long_form)
        read = decode_read_capacity16(read_scsi(link, kReadCapacity16Cdb, buffer), &last_lba,
                                      &block_length);
    if (read)
        drive_capacity(last_lba, block_length, long_form, &capacity);
    drive.Capacity = capacity.capacity_mib;
    drive.BlockSize = capacity.block_size;
    drive.NumOfBlocks = capacity.blocks;
}

void read_rotation(const DriveLink& link, SasDrive& drive)
{
    uint8_t buffer[kModeSenseLength];
    drive.RotationalSpeed = decode_rotation_class(read_scsi(link, kGeometryModeSenseCdb, buffer));
}

// Whether the drive reports exceptions at all is asked once and kept in ie_state, a failed query
// included, until update_drive resets it for another drive. The log page itself is read anew on
// each call, and only when reporting is enabled.
void read_predictive_failure(const DriveLink& link, SasDrive& drive)
{
    if (drive.ie_state == kIeNotRead) {
        uint8_t buffer[kModeSenseLength];
        bool disabled = false;
        if (!decode_dexcpt(read_scsi(link, kIeControlModeSenseCdb, buffer), &disabled))
            drive.ie_state = kIeQueryFailed;
        else
            drive.ie_state = disabled ? kIeDisabled : kIeEnabled;
    }
    if (drive.ie_state != kIeEnabled) {
        drive.PredictiveFailure = kPredictionNotAvailable;
        return;
    }
    uint8_t page[kInformationalExceptionsLogLength];
    drive.PredictiveFailure =
        decode_predictive_failure(read_scsi(link, kInformationalExceptionsLogSenseCdb, page));
}

void read_grown_defects(const DriveLink& link, SasDrive& drive)
{
    uint8_t buffer[kGrownDefectsLength];
    uint32_t count = 0;
    // A failed read leaves the count from an earlier scan in place instead of setting it to 0.
    if (decode_grown_defects(read_scsi(link, kGrownDefectsCdb, buffer), &count))
        drive.UsedReallocs = count;
}

// ---- locations ---------------------------------------------------------------------

// The controller's location records of one SCSI address (at most what the
// buffer holds, whatever the count says); empty when the request failed.
struct LocationRecords {
    // make_unique value-initialises the buffer, so request fields that read_locations does not set
    // start out cleared.
    std::unique_ptr<CsmiLocationBuffer> buffer = std::make_unique<CsmiLocationBuffer>();
    size_t count = 0;
};

LocationRecords read_locations(const SasControlHandle& control, uint8_t host, uint8_t bus,
                               uint8_t target, uint8_t lun)
{
    LocationRecords records;
    CsmiLocationBuffer& request = *records.buffer;
    request.host_index = host;
    request.path_id = bus;
    request.target_id = target;
    request.lun = lun;
    request.record_length = kLocationRecordLength;
    // The reported count can exceed the array. Clamping it here lets callers index records[0] to
    // records[count - 1] without a check of their own; after a failed request count stays 0.
    if (csmi_request(control, kCsmiGetLocation, &request, sizeof(request)) == 0)
        records.count = std::min<size_t>(request.record_count, kCsmiLocationRecordsMax);
    return records;
}

// True only when all the given bits are set, so a caller can ask for two conditions at once, as
// read_drive_location does for address and bay.
bool has_flags(const CsmiLocationRecord& record, uint32_t flags)
{
    return (record.flags & flags) == flags;
}

SasAddress record_address(const CsmiLocationRecord& record)
{
    SasAddress address;
    std::copy(std::begin(record.sas_address), std::end(record.sas_address), address.begin());
    return address;
}

// The drive's bay and vendor key from its own location record.
void read_drive_location(const SasControlHandle& control, SasDrive& drive)
{
    // Two requests are chained: the first turns the SAS address into host, path, target and lun,
    // the second asks for the location records of that position. Each early return leaves bay and
    // location_key as they were.
    CsmiScsiAddressBuffer address{};
    std::copy(drive.sas_address.begin(), drive.sas_address.end(), address.sas_address);
    if (csmi_request(control, kCsmiGetScsiAddress, &address, sizeof(address)) != 0)
        return;
    const LocationRecords records =
        read_locations(control, address.host_index, address.path_id, address.target_id,
                       address.lun);
    // With no record or several, it is not settled which one is this drive's, so nothing is taken.
    if (records.count != 1)
        return;
    const CsmiLocationRecord& record = records.buffer->records[0];
    // The record must also carry the drive's own address; otherwise the bay and key of another
    // device could be stored here.
    if (has_flags(record, kCsmiLocationSasAddressValid | kCsmiLocationBayValid) &&
        record_address(record) == drive.sas_address) {
        drive.bay = record.bay;
        drive.location_key = record.location_key;
    }
}

// ---- SSD and wear ------------------------------------------------------------------

void read_wear_page(const DriveLink& link, SasDrive& drive, WearReading* reading)
{
    uint8_t buffer[kAtaBlockLength];
    std::span<const uint8_t> page;
    // SAS drives answer a SCSI LOG SENSE; the other type that gets here, SATA, is read through the
    // ATA log command. Only read_ssd_and_wear calls this, after it has checked the type and found
    // a wear log.
    if (drive.bDrvType == kDriveTypeSas)
        page = read_scsi(link, kWearLogSenseCdb, std::span(buffer, kWearLogLength));
    else  // one whole log page; the wear fields are in its first 128 bytes
        page = read_ata(link, {kAtaReadLogExt, kAtaWearLog, 1}, buffer);
    decode_wear_page(page, reading);
}

// Whether the drive is an SSD with the wear log: false when it cannot say.
bool read_solid_state(const DriveLink& link, SasDrive& drive)
{
    // Large enough for a whole ATA block; the SCSI branch uses just the first
    // kSupportedLogPagesLength bytes of it.
    uint8_t buffer[kAtaBlockLength];
    if (drive.bDrvType == kDriveTypeSas) {
        SupportedLogPages pages{};
        if (!decode_supported_log_pages(
                read_scsi(link, kSupportedLogPagesCdb, std::span(buffer, kSupportedLogPagesLength)),
                &pages))
            return false;
        // On SAS one list of supported log pages answers both questions. SATA below needs two
        // commands, IDENTIFY DEVICE for the type and the log directory for the wear log, and the
        // second is sent only for an SSD.
        drive.ssd_state = pages.solid_state ? kSsd : kNotSsd;
        drive.wear_log_present = pages.wear ? 1 : 0;
    } else {
        bool solid_state = false;
        if (!decode_identify_is_ssd(read_ata(link, {kAtaIdentifyDevice, 0, 1}, buffer),
                                    &solid_state))
            return false;
        drive.ssd_state = solid_state ? kSsd : kNotSsd;
        bool present = false;  // also when the log directory cannot be read
        if (solid_state)
            decode_log_directory_has_wear(
                read_ata(link, {kAtaReadLogExt, kAtaLogDirectory, 1}, buffer), &present);
        drive.wear_log_present = present ? 1 : 0;
    }
    // Replaces what read_serial_capacity_rotation stored earlier. A SAS drive that is not an SSD
    // matches neither branch and keeps the class from its mode page.
    if (drive.ssd_state == kSsd)
        drive.RotationalSpeed = kRotationSolidState;
    else if (drive.bDrvType == kDriveTypeSata)
        drive.RotationalSpeed = kRotationOther;
    return true;
}

// Copies the whole reading, so values from an earlier scan do not survive when no_wear_reading is
// passed. Status changes only for a worn-out drive, which means the caller has to set its starting
// status before this call.
void apply_wear(SasDrive& drive, const WearReading& reading)
{
    drive.usage_hours = reading.usage_hours;
    drive.wear_used = reading.wear_used;
    drive.remaining_hours = reading.remaining_hours;
    drive.wear_status = reading.wear_status;
    drive.wear_out_flag = reading.wear_out_flag;
    drive.wear_invalid = reading.wear_invalid;
    if (reading.worn_out)
        drive.Status = kDriveSsdWornOut;
}

// Starts from an empty reading and fills it only for an SSD with a wear log on a controller model
// that qualifies. A drive that is neither SAS nor SATA is not queried and keeps its ssd_state, but
// its wear fields are still reset.
void read_ssd_and_wear(const DriveLink& link, uint8_t model_code, SasDrive& drive)
{
    WearReading reading = no_wear_reading();
    const bool examined = drive.bDrvType == kDriveTypeSas || drive.bDrvType == kDriveTypeSata;
    if (examined && !read_solid_state(link, drive))
        drive.ssd_state = kSsdQueryFailed;
    else if (examined && drive.ssd_state == kSsd && drive.wear_log_present &&
             is_current_maker_model(model_code))
        read_wear_page(link, drive, &reading);
    apply_wear(drive, reading);
}

// ---- vendor drive state ------------------------------------------------------------

void read_vendor_state(const SasControlHandle& control, SasDrive& drive)
{
    CsmiVendorDriveStateBuffer state{};
    // The drive is named by its location key, so read_drive_location has to run first to supply
    // the current one.
    state.location_key = drive.location_key;
    const bool answered = csmi_request(control, kCsmiVendorDriveState, &state, sizeof(state)) == 0;
    // A request that succeeds can still carry no state; both cases are stored as not available,
    // with the two values cleared.
    if (!answered || state.state_valid == 0) {
        drive.vendor_state = kVendorStateNotAvailable;
        drive.vendor_value1 = drive.vendor_value2 = 0;
        return;
    }
    switch (state.state) {
    // This state alone has further values, fetched by a second request. If that request fails the
    // state still stands and both values become 0.
    case kVendorStateValues: {
        drive.vendor_state = kVendorStateWithValues;
        CsmiVendorDriveValuesBuffer values{};
        values.location_key = drive.location_key;
        values.selector = kVendorValuesSelector;
        const bool read =
            csmi_request(control, kCsmiVendorDriveValues, &values, sizeof(values)) == 0;
        drive.vendor_value1 = read ? values.value1 : 0;
        drive.vendor_value2 = read ? values.value2 : 0;
        break;
    }
    case kVendorStateFaulty:
        drive.vendor_state = kVendorStateFaultyBay;
        drive.vendor_value1 = drive.vendor_value2 = 0;
        break;
    case kVendorStateClear:
        drive.vendor_state = kVendorStateReported;
        drive.vendor_value1 = drive.vendor_value2 = 0;
        break;
    // A state other than these three leaves vendor_state and both values as the previous scan set
    // them.
    default:
        break;
    }
}

}  // namespace

// Folds the side findings into Status and then derives Condition from the result. It is called
// again after a RAID set changes Status, so it must give a sound result when run more than once on
// the same drive.
void sas_settle_drive_status(SasDrive& drive)
{
    // A predicted failure replaces only the two mild states; a drive already failed or worn out
    // keeps the more telling status.
    if ((drive.Status == kDriveOther || drive.Status == kDriveOk) &&
        drive.PredictiveFailure > kNoFailurePredicted)
        drive.Status = kDrivePredictiveFailure;
    // Tested second so that it wins over a prediction: a drive that starts as kDriveOk with both a
    // predicted failure and a faulty bay ends as kDriveVendorFault. Only kDriveFailed outranks it.
    if (drive.Status != kDriveFailed && drive.vendor_state == kVendorStateFaultyBay)
        drive.Status = kDriveVendorFault;
    drive.Condition = sas_drive_condition(drive.Status);
}

namespace {

// ---- drive records -----------------------------------------------------------------

size_t find_drive_by_path(const SasController& controller, SasPath path)
{
    // No match is reported as drives.size(), so callers must compare the result with the size
    // before using it as an index.
    for (size_t i = 0; i < controller.drives.size(); ++i)
        if (controller.drives[i].path == path)
            return i;
    return controller.drives.size();
}

// Appends an empty record with the next object number. The counter is shared with the expanders,
// so a drive and an expander of one controller do not get the same number. The returned reference
// holds only until the list changes again.
SasDrive& new_drive(SasController& controller)
{
    SasDrive drive{};
    drive.controller_position = controller.position;
    drive.Index = static_cast<uint32_t>(++controller.object_counter);
    drive.is_new = 1;
    controller.drives.push_back(drive);  // indexes only grow: the list stays in order
    return controller.drives.back();
}

SasAddress entry_address(const CsmiPhyEntry& entry)
{
    SasAddress address;
    std::copy(std::begin(entry.attached.sas_address), std::end(entry.attached.sas_address),
              address.begin());
    return address;
}

// Compares the whole protocol value instead of testing bits, so a device that reports SATA
// together with another protocol comes out as kDriveTypeOther.
uint8_t drive_type_of(uint8_t target_protocols)
{
    if (target_protocols == kCsmiProtocolSata)
        return kDriveTypeSata;
    if (target_protocols == kCsmiProtocolSsp)
        return kDriveTypeSas;
    return kDriveTypeOther;
}

// The record of the disk on `path`: by path, else by address or serial
// number, else a new one.
SasDrive& drive_record(SasController& controller, const DriveLink& link, SasPath path,
                       const SasAddress& address, uint8_t behind_expander)
{
    // The path wins even when the disk there has another address, as after a swap in the same
    // slot; update_drive notices the new address and discards the old facts.
    const size_t by_path = find_drive_by_path(controller, path);
    if (by_path < controller.drives.size())
        return controller.drives[by_path];
    char serial[41];
    // The serial number is read only when the path is unknown, to recognise a disk that was moved.
    // Its record then gets the new path and keeps its Index. Without a readable serial number no
    // match is tried and a new record is made.
    if (read_unit_serial(link, serial))
        if (SasDrive* known = find_matching_drive(controller.drives, address, serial)) {
            known->path = path;
            return *known;
        }
    SasDrive& drive = new_drive(controller);
    drive.path = path;
    drive.behind_expander = behind_expander;
    return drive;
}

void copy_identity(const InquiryIdentity& identity, SasDrive& drive)
{
    // Model is cleared first because update_drive reads an empty Model as a drive that could not
    // be identified.
    drive.Model[0] = '\0';
    if (!identity.has_vendor)
        return;
    copy_text_field(drive.Model, identity.model);
    copy_text_field(drive.FWRev, identity.revision);
}

// Spares known drives repeated commands. A drive that is not SATA and has its serial number is
// asked only for what is still absent, while a SATA drive has serial number and capacity read on
// each scan.
void read_serial_capacity_rotation(const DriveLink& link, SasDrive& drive)
{
    const bool sata = drive.bDrvType == kDriveTypeSata;
    if (!sata && drive.SerialNumber[0] != '\0') {
        // A capacity of 0 means the earlier read failed, so it is tried again on the next scan.
        if (drive.Capacity == 0)
            read_capacity(link, drive);
        if (drive.RotationalSpeed == kRotationNotRead)
            read_rotation(link, drive);
        return;
    }
    read_unit_serial(link, drive.SerialNumber);
    if (drive.Capacity == 0 || sata)
        read_capacity(link, drive);
    // A SATA drive is not sent the mode sense; it gets kRotationOther here, and read_solid_state
    // may change that to solid state later.
    if (drive.RotationalSpeed == kRotationNotRead) {
        if (sata)
            drive.RotationalSpeed = kRotationOther;
        else
            read_rotation(link, drive);
    }
}

// Everything about one disk found on a phy.
void update_drive(SasController& controller, const CsmiPhyEntry& entry, SasPath path,
                  uint8_t behind_expander, const InquiryIdentity& identity)
{
    const SasAddress address = entry_address(entry);
    const DriveLink link{controller.control,
                         drive_passthru_target(entry.identify.phy_identifier, address)};
    // Nothing below adds or removes drives, so this reference stays good to the end of the
    // function.
    SasDrive& drive = drive_record(controller, link, path, address, behind_expander);

    copy_identity(identity, drive);
    drive.Status = kDriveOk;
    // Has to be compared before sas_address is overwritten below. Clearing the fields makes the
    // readers further down fetch them again, since they skip what is already filled.
    if (drive.sas_address != address || drive.from_raid_set) {
        // Another drive on this path (or the first look at one a RAID set
        // named): none of the facts kept for the record are its own.
        drive.SerialNumber[0] = '\0';
        drive.Capacity = 0;
        drive.RotationalSpeed = kRotationNotRead;
        drive.ie_state = kIeNotRead;
    }
    drive.sas_address = address;
    sas_address_text(address, drive.szSASAddress);
    // Only a starting value; scan_raid_sets runs later in the scan and sets the membership of
    // drives that a set lists.
    drive.MemberLogDrv = kNotInLogicalDrive;
    drive.Placement = kPlacementOther;
    drive.HotPlug = kNotHotPluggable;
    drive.bPhyIdentifier = entry.identify.phy_identifier;
    copy_text_field(drive.HWLocation, controller.HwLocation);
    // The readers below choose between SCSI and ATA commands by this type, so it must be set
    // before the first of them.
    drive.bDrvType = drive_type_of(entry.attached.target_protocols);

    read_serial_capacity_rotation(link, drive);
    read_predictive_failure(link, drive);
    if (drive.bDrvType != kDriveTypeSata)
        read_grown_defects(link, drive);
    // Must come before read_vendor_state, which sends the location_key stored here.
    read_drive_location(controller.control, drive);
    // Cleared on each scan because sg numbers can change; map_node fills it in again at the end
    // when a node belongs to this drive.
    drive.OsName[0] = '\0';
    if (model_has_hot_plug(controller.model_code)) {
        drive.HotPlug = kHotPluggable;
        drive.Placement = drive_is_internal(controller.model_code, drive.bPhyIdentifier)
                              ? kPlacementInternal
                              : kPlacementExternal;
    }
    // Runs after the rotation has been read, because it overrides RotationalSpeed for SSD and SATA
    // drives, and after Status was set to kDriveOk, because a worn-out SSD changes it.
    read_ssd_and_wear(link, controller.model_code, drive);
    read_vendor_state(controller.control, drive);

    // Placed after the wear check so that it has the last word: a worn-out SSD whose capacity
    // reads as 0 ends as kDriveFailed, not kDriveSsdWornOut.
    if (drive.Model[0] == '\0')
        drive.Status = kDriveNotIdentified;
    else if (drive.Capacity == 0)
        drive.Status = kDriveFailed;
    sas_settle_drive_status(drive);
    drive.is_new = 0;
    // From here on the record counts as found on a phy, so RAID data is merged with its own checks
    // instead of replacing them.
    drive.from_raid_set = 0;
    drive.shown_missing = 0;
    // Keeps mark_missing_drives from touching the drive in this scan; clearing shown_missing also
    // gives it a fresh grace scan if it disappears later.
    drive.seen = 1;
}

// ---- expanders ---------------------------------------------------------------------

// An expander on a controller phy. Requests to it leave on that phy and the
// port the controller reports for it (any port on the current adapters), at
// the negotiated rate; all of it is taken afresh whenever it is found, so an
// expander cabled to another port is reached there.
void record_expander(SasController& controller, const CsmiPhyEntry& entry, SasPath path)
{
    SasExpander& expander = sas_found_expander(controller, entry_address(entry));
    expander.path = path;
    expander.phy_identifier = entry.identify.phy_identifier;
    expander.port_identifier =
        is_current_maker_model(controller.model_code) ? kCsmiAnyPort : entry.port_identifier;
    expander.connection_rate = entry.negotiated_link_rate;
    expander.target_protocols = entry.attached.target_protocols;
}

bool vendor_is_maker(const char (&vendor)[9])
{
    // Only the first two characters count, in either case, so "zq" and "ZQ" followed by anything
    // both match.
    return (vendor[0] == 'Z' || vendor[0] == 'z') && (vendor[1] == 'Q' || vendor[1] == 'q');
}

// ---- phys --------------------------------------------------------------------------

bool is_expander_type(uint8_t device_type)
{
    return device_type == kCsmiEdgeExpander || device_type == kCsmiFanoutExpander;
}

void scan_phys(SasController& controller)
{
    auto phys = std::make_unique<CsmiPhyInfoBuffer>();
    if (csmi_request(controller.control, kCsmiGetPhyInfo, phys.get(), sizeof(*phys)) != 0) {
        agent_debug_log("sashba: controller %u: phy information not available\n",
                        controller.position);
        return;
    }
    // Counts occupied entries, not array positions. With a phy_count of 4 and entries 0 and 1
    // empty, the loop goes on to entry 5; stopping at entry 3 would lose two phys.
    size_t remaining = std::min<size_t>(phys->phy_count, kCsmiPhyEntries);
    for (size_t i = 0; i < kCsmiPhyEntries && remaining > 0; ++i) {
        // A copy, because the port may be replaced below before the entry is passed on.
        CsmiPhyEntry entry = phys->phys[i];
        if (entry.identify.device_type == 0)
            continue;
        --remaining;
        // End devices are reached on any port; an expander keeps the port
        // the controller reports, which requests behind it must name.
        if (!is_expander_type(entry.attached.device_type))
            entry.port_identifier = kCsmiAnyPort;
        sas_dispatch_attached(controller, entry, {0, entry.identify.phy_identifier}, 0);
    }
}

// ---- RAID sets ---------------------------------------------------------------------

bool list_add(uint32_t (&list)[kLogicalDriveListMax], uint8_t& count, uint32_t index)
{
    if (count == kLogicalDriveListMax)
        return false;
    auto end = list + count;
    auto at = std::lower_bound(list, end, index);
    std::copy_backward(at, end, end + 1);
    *at = index;
    ++count;
    return true;
}

// An entry with neither a SAS address nor a serial number names no drive
// (a set that lists fewer drives than its count says).
bool names_a_drive(const CsmiRaidDrive& entry)
{
    // strnlen bounds the read because the fixed-width field may have no terminator. The text is
    // normalised before the test, so what counts is whether anything is left of it.
    char serial[41];
    normalise_serial(std::string_view(entry.serial_number,
                                      strnlen(entry.serial_number, sizeof(entry.serial_number))),
                     serial);
    const bool no_address = std::all_of(std::begin(entry.sas_address), std::end(entry.sas_address),
                                        [](uint8_t b) { return b == 0; });
    return !no_address || serial[0] != '\0';
}

// A drive that was shown missing and is not found again leaves at the end
// of this scan, whatever a RAID set still says of it.
bool is_leaving(const SasDrive& drive)
{
    return drive.shown_missing && !drive.seen && !drive.from_raid_set;
}

// The record of a RAID set's entry: the drive it names, or one of its own
// (also for the drive that is leaving: the set still counts it, so a record
// known from the set alone says so).
SasDrive& raid_drive_record(SasController& controller, const CsmiRaidDrive& entry)
{
    SasAddress address;
    std::copy(std::begin(entry.sas_address), std::end(entry.sas_address), address.begin());
    const std::string_view serial(entry.serial_number,
                                  strnlen(entry.serial_number, sizeof(entry.serial_number)));
    SasDrive* known = find_matching_drive(controller.drives, address, serial);
    // A leaving drive is passed over because mark_missing_drives erases its record later in this
    // scan, and the set would then list a drive that no longer exists.
    if (known != nullptr && !is_leaving(*known))
        return *known;
    SasDrive& drive = new_drive(controller);
    // Index is unique within the controller, so these stand-alone paths do not collide with each
    // other and a lookup by path finds at most this record.
    drive.path = {0xFFFFFFFF, drive.Index};  // on no phy until a scan finds it
    copy_text_field(drive.Model, sizeof(drive.Model), entry.model, sizeof(entry.model));
    copy_text_field(drive.FWRev, sizeof(drive.FWRev), entry.firmware, sizeof(entry.firmware));
    normalise_serial(serial, drive.SerialNumber);
    drive.sas_address = address;
    sas_address_text(address, drive.szSASAddress);
    drive.Placement = kPlacementOther;
    drive.bDrvType = kDriveTypeOther;
    drive.HotPlug = is_current_maker_model(controller.model_code) ? kHotPluggable : kHotPlugOther;
    drive.ssd_state = kSsdQueryFailed;
    apply_wear(drive, no_wear_reading());
    drive.vendor_state = kVendorStateNotAvailable;
    // If a phy scan later matches this record by address or serial number, the flag makes
    // update_drive drop the facts taken from the set and read the drive itself.
    drive.from_raid_set = 1;
    return drive;
}

// Finds the record by number or inserts it in place, keeping the list sorted, which the binary
// search depends on. The reference holds until the list changes.
SasLogicalDrive& logical_drive_record(SasController& controller, uint8_t number)
{
    auto& list = controller.logical_drives;
    auto at = std::lower_bound(list.begin(), list.end(), number,
                               [](const SasLogicalDrive& ld, uint8_t n) { return ld.number < n; });
    if (at != list.end() && at->number == number)
        return *at;
    SasLogicalDrive created{};
    created.controller_position = controller.position;
    created.number = number;
    return *list.insert(at, created);
}

// What a RAID set says of one of its drives. A drive found in this scan
// keeps the worse of its checks and the set's status; a record known from
// the set alone takes the set's status and is seen through it. A drive found
// earlier that no scan reaches now stays as it is: it shows missing.
void apply_raid_status(SasDrive& drive, uint8_t csmi_status)
{
    const uint8_t status = raid_drive_status(csmi_status);
    // A record known from the set was not probed, so it has no findings of its own to weigh and
    // the set's status simply replaces the old one.
    if (drive.from_raid_set) {
        drive.Status = status;
        drive.seen = 1;
        drive.shown_missing = 0;
    } else if (drive.seen) {
        drive.Status = merge_raid_status(drive.Status, status);
    } else {
        return;
    }
    // Status may have changed, so predicted failure, vendor state and Condition have to be worked
    // out again from the new value.
    sas_settle_drive_status(drive);
}

void apply_raid_config(SasController& controller, const CsmiRaidConfigBuffer& config,
                       size_t entries, uint8_t number)
{
    SasLogicalDrive& set = logical_drive_record(controller, number);
    // The lists are rebuilt from nothing on each scan, so a drive taken out of the set does not
    // linger in them.
    set.member_count = set.spare_count = 0;
    set.rebuilding_member = 0;
    // The reply was requested with room for `entries` drives, so no more are read: a drive_count
    // of 12 with 8 entries gives 8.
    const size_t count = std::min<size_t>(config.drive_count, entries);
    for (size_t i = 0; i < count; ++i) {
        const CsmiRaidDrive& entry = config.drives[i];
        if (!names_a_drive(entry))
            continue;
        // May append to the drive list, so the reference is taken anew for each entry. `set` is
        // unaffected, as it lives in another list.
        SasDrive& drive = raid_drive_record(controller, entry);
        apply_raid_status(drive, entry.status);
        // Stores the drive's Index, not its position. Numbering starts at 1, so the 0 set above
        // means that no member is rebuilding.
        if (entry.status == kCsmiRaidDriveRebuilding)
            set.rebuilding_member = drive.Index;
        drive.MemberLogDrv = entry.usage == 1   ? kLogicalDriveMember
                             : entry.usage == 2 ? kLogicalDriveSpare
                                                : kNotInLogicalDrive;
        if (entry.usage == 2)
            list_add(set.spares, set.spare_count, drive.Index);
        else
            list_add(set.members, set.member_count, drive.Index);
    }
}

// Used when a set's configuration cannot be read, so that no outdated member list is shown for it.
void drop_logical_drive(SasController& controller, uint8_t number)
{
    std::erase_if(controller.logical_drives,
                  [number](const SasLogicalDrive& ld) { return ld.number == number; });
}

// False when the controller does not answer its RAID information.
bool scan_raid_sets(SasController& controller)
{
    // Cleared for the whole list first, because apply_raid_config touches only drives that a set
    // lists; one that has left its set would otherwise keep its old role.
    for (SasDrive& drive : controller.drives)
        drive.MemberLogDrv = kNotInLogicalDrive;
    CsmiRaidInfoBuffer info{};
    if (csmi_request(controller.control, kCsmiGetRaidInfo, &info, sizeof(info)) != 0)
        return false;
    const size_t sets = std::min<size_t>(info.raid_set_count, kRaidSetsMax);
    // The smaller of what the controller supports and what the buffer holds. It fixes both the
    // request size and the number of entries read back.
    const size_t entries = std::min<size_t>(info.max_drives_per_set, kCsmiRaidDrivesMax);
    auto config = std::make_unique<CsmiRaidConfigBuffer>();
    for (size_t i = 0; i < sets; ++i) {
        *config = {};
        // The controller counts sets from 0 and the records from 1: index 0 becomes logical drive
        // 1. The buffer is cleared before each request so nothing from the previous set carries
        // over.
        config->raid_set_index = static_cast<uint32_t>(i);
        const auto number = static_cast<uint8_t>(i + 1);
        if (csmi_request(controller.control, kCsmiGetRaidConfig, config.get(),
                         csmi_raid_config_size(entries)) == 0)
            apply_raid_config(controller, *config, entries, number);
        else
            drop_logical_drive(controller, number);
    }
    // Removes sets beyond the current count: when it drops from 3 to 2, the record numbered 3
    // goes. With no sets left, the whole list is emptied.
    std::erase_if(controller.logical_drives,
                  [sets](const SasLogicalDrive& ld) { return ld.number > sets; });
    return true;
}

// ---- drives that have gone ---------------------------------------------------------

// `raid_known`: the RAID information was read in this scan, so a drive
// known only from a RAID set and not listed in one has gone too.
void mark_missing_drives(SasController& controller, bool raid_known)
{
    // The index advances only when the drive stays. After a removal the next drive slides into
    // position i, and advancing then would skip it.
    for (size_t i = 0; i < controller.drives.size();) {
        const SasDrive& drive = controller.drives[i];
        // Without RAID information there was no chance to see such a drive, so its absence proves
        // nothing and it is left alone.
        const bool unknown = !raid_known && drive.from_raid_set;
        if (drive.seen || unknown || !sas_mark_missing(controller, i))
            ++i;
    }
}

// ---- SCSI generic nodes ------------------------------------------------------------

bool controller_host_number(const SasController& controller, uint16_t* host)
{
    MptAdapterInfoBuffer info{};
    info.controller_number = controller.control.controller_number;
    if (host_device_ioctl(controller.control.fd, kMptAdapterInfoRequest, &info, sizeof(info)) !=
        0)
        return false;
    *host = info.host_number;
    return true;
}

// The node numbers of "/dev/sgN" present on the host, ascending.
std::vector<int> scsi_generic_nodes()
{
    std::vector<int> nodes;
    for (const std::string& name : host_directory_names("/dev", "sg")) {
        int number = -1;
        // Skips the "sg" prefix. The rest must be consumed entirely as a number below 256, so a
        // name such as "sg3x" is ignored.
        const char* first = name.data() + 2;
        const char* last = name.data() + name.size();
        const auto [end, error] = std::from_chars(first, last, number);
        if (error == std::errc() && end == last && first != last && number < kScsiGenericNodesMax)
            nodes.push_back(number);
    }
    // Numeric order, in which sg2 comes before sg10, unlike a sort by name.
    std::sort(nodes.begin(), nodes.end());
    return nodes;
}

bool in_list(const uint32_t* list, uint8_t count, uint32_t index)
{
    return std::find(list, list + count, index) != list + count;
}

// The RAID set whose volume the node is: one of its members is among the
// node's locations. Members and spares listed with a bay take it.
bool claim_for_logical_drive(SasController& controller, const LocationRecords& records,
                             const char* node)
{
    bool claimed = false;
    for (SasLogicalDrive& set : controller.logical_drives) {
        bool mine = false;
        for (size_t r = 0; r < records.count; ++r) {
            const CsmiLocationRecord& record = records.buffer->records[r];
            if (!has_flags(record, kCsmiLocationSasAddressValid))
                continue;
            // Null when the address belongs to no drive in the list; such a record says nothing
            // about set membership.
            SasDrive* drive = sas_drive_with_address(controller, record_address(record));
            if (drive == nullptr)
                continue;
            const bool member = in_list(set.members, set.member_count, drive->Index);
            const bool spare = in_list(set.spares, set.spare_count, drive->Index);
            if ((member || spare) && has_flags(record, kCsmiLocationBayValid))
                drive->bay = record.bay;
            // Only members identify the volume. A spare gets its bay from the record but does not
            // make the node belong to the set.
            mine = mine || member;
        }
        if (mine) {
            copy_text_field(set.sg_path, node);
            claimed = true;
        }
    }
    return claimed;
}

void map_node(SasController& controller, const sg_scsi_id& id, const char* node)
{
    const LocationRecords records =
        read_locations(controller.control, static_cast<uint8_t>(id.host_no),
                       static_cast<uint8_t>(id.channel), static_cast<uint8_t>(id.scsi_id),
                       static_cast<uint8_t>(id.lun));
    // Sets are tried first. A node claimed as a RAID volume must not also be entered as the OsName
    // of one of its drives, and otherwise a single record is needed to say which drive it is.
    if (claim_for_logical_drive(controller, records, node) || records.count != 1)
        return;
    const CsmiLocationRecord& record = records.buffer->records[0];
    if (!has_flags(record, kCsmiLocationSasAddressValid))
        return;
    if (SasDrive* drive = sas_drive_with_address(controller, record_address(record))) {
        if (has_flags(record, kCsmiLocationBayValid))
            drive->bay = record.bay;
        copy_text_field(drive->OsName, node);
    }
}

void map_scsi_generic_nodes(SasController& controller)
{
    // Several adapters can share the machine, so only nodes with this controller's host number are
    // used. If the number cannot be read, no node is mapped in this scan.
    uint16_t host = 0;
    if (!controller_host_number(controller, &host))
        return;
    for (const int number : scsi_generic_nodes()) {
        // The longest name, "/dev/sg255", takes 10 characters and a terminator, so 16 bytes are
        // enough.
        char node[16];
        snprintf(node, sizeof(node), "/dev/sg%d", number);
        const int fd = host_device_open(node, O_RDONLY);
        if (fd < 0)
            continue;
        sg_scsi_id id{};
        const bool answered = host_device_ioctl(fd, kSgGetScsiId, &id, sizeof(id)) == 0;
        // The node is needed only for its SCSI address; map_node sends its request through the
        // controller's own handle.
        host_device_close(fd);
        // Device types 0 and 1 are the SCSI codes for disk and tape; other nodes, such as
        // enclosures, are skipped.
        if (answered && id.host_no == host && (id.scsi_type == 0 || id.scsi_type == 1))
            map_node(controller, id, node);
    }
}

}  // namespace

// Returns the first match or null. The pointer is into the drive list, so it must not be kept
// across a call that adds or removes drives.
SasDrive* sas_drive_with_address(SasController& controller, const SasAddress& address)
{
    for (SasDrive& drive : controller.drives)
        if (drive.sas_address == address)
            return &drive;
    return nullptr;
}

// Returns the record for the address, creating it with the next object number when unknown, and
// marks it found. Path, port and link rate are left for the caller to fill in, as record_expander
// does.
SasExpander& sas_found_expander(SasController& controller, const SasAddress& address)
{
    auto known = std::find_if(controller.expanders.begin(), controller.expanders.end(),
                              [&address](const SasExpander& e) { return e.sas_address == address; });
    if (known == controller.expanders.end()) {
        SasExpander created{};
        created.number = ++controller.object_counter;
        created.sas_address = address;
        agent_debug_log("sashba: controller %u: expander %d found\n", controller.position,
                        created.number);
        known = controller.expanders.insert(known, created);
    }
    known->found = 1;
    return *known;
}

// To be called before each scan. A leftover `seen` would make a drive that has gone look found,
// and since bay is written only when a valid location turns up, an old bay would otherwise remain.
void sas_clear_scan_marks(SasController& controller)
{
    for (SasExpander& expander : controller.expanders)
        expander.found = expander.processed = 0;
    for (SasStorageBox& box : controller.storage_boxes)
        box.seen = 0;
    for (SasDrive& drive : controller.drives) {
        drive.seen = 0;
        drive.bay = 0;
    }
    for (SasOtherDevice& device : controller.other_devices)
        device.seen = 0;
}

// Removal takes two scans: the first miss only marks the drive so that it can be shown as missing,
// the second erases it. Returns true when the record was erased, after which later positions have
// moved down by one and references to drives are invalid.
bool sas_mark_missing(SasController& controller, size_t drive_position)
{
    SasDrive& drive = controller.drives[drive_position];
    if (drive.shown_missing) {
        // Logged before the erase, because the message reads its fields from the record.
        agent_syslog("sashba: controller %u: drive %u (%s, serial number %s, SAS address %s) "
                     "is no longer found; removed\n",
                     controller.position, drive.Index, drive.LocationString, drive.SerialNumber,
                     drive.szSASAddress);
        controller.drives.erase(controller.drives.begin() +
                                static_cast<std::ptrdiff_t>(drive_position));
        return true;
    }
    drive.Status = missing_status_of(drive.Status);
    drive.Condition = sas_drive_condition(drive.Status);
    drive.shown_missing = 1;
    // Protects the drive for the rest of this scan. When a failed INQUIRY has already marked it,
    // mark_missing_drives would otherwise call this again and erase it at once.
    drive.seen = 1;
    return false;
}

// Routes one attached device by type. Expanders are only recorded here and walked later by
// sas_walk_expanders; an end device is asked with an INQUIRY, and its peripheral type picks the
// handler.
void sas_dispatch_attached(SasController& controller, const CsmiPhyEntry& entry, SasPath path,
                           uint8_t behind_expander)
{
    const uint8_t type = entry.attached.device_type;
    if (is_expander_type(type)) {
        record_expander(controller, entry, path);
        return;
    }
    if (type != kCsmiEndDevice)
        return;
    const DriveLink link{controller.control,
                         drive_passthru_target(entry.identify.phy_identifier, entry_address(entry))};
    uint8_t buffer[kStandardInquiryLength];
    InquiryIdentity identity{};
    const std::span<const uint8_t> inquiry = read_scsi(link, kStandardInquiryCdb, buffer);
    if (!decode_standard_inquiry(inquiry, &identity)) {
        // No address comparison is made: whichever drive was last known on this path is the one
        // treated as missing. An unknown path has nothing to mark.
        const size_t known = find_drive_by_path(controller, path);
        if (known < controller.drives.size())
            sas_mark_missing(controller, known);
        return;
    }
    // The device answered but cannot be identified, so no record is touched. A drive known on this
    // path stays unseen and is handled by mark_missing_drives.
    if (!identity.has_vendor)
        return;
    switch (identity.peripheral) {
    case kPeripheralDisk:
        update_drive(controller, entry, path, behind_expander, identity);
        break;
    case kPeripheralSequential:
        sas_record_other_device(controller, entry, path, inquiry);
        break;
    case kPeripheralEnclosure:
        // Enclosures of other vendors are left out, as the box scan is meant for the maker's own.
        if (vendor_is_maker(identity.vendor))
            sas_scan_box(controller, entry, path);
        break;
    default:
        break;
    }
}

void sas_scan_topology(SasController& controller)
{
    // Order matters. Drives must be found before the RAID sets are read, or a set's entries would
    // create records of their own instead of matching the real ones.
    scan_phys(controller);
    sas_walk_expanders(controller);
    const bool raid_known = scan_raid_sets(controller);
    if (!raid_known)
        agent_debug_log("sashba: controller %u: RAID information not available\n",
                        controller.position);
    // Has to follow the RAID scan, which marks drives known only from a set as seen; run earlier,
    // this would mark them missing.
    mark_missing_drives(controller, raid_known);
    sas_mark_missing_devices(controller);
    // Needs the member and spare lists from the RAID scan to tell volumes from single drives. It
    // can still change a drive's bay, so the locations are built after it.
    map_scsi_generic_nodes(controller);
    sas_build_locations(controller);
}
