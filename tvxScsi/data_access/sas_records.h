// The SAS engine's records: one SasController per controller that answered
// its probe at start-up, and hanging off it the drives, logical drives
// (RAID sets), expanders, storage boxes and other devices found behind it.
// Plain records; the engine keeps them in pHbaList (sas_engine.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

using SasAddress = std::array<uint8_t, 8>;

inline constexpr SasAddress kNoSasAddress{};

// How a device was reached: through the controller's phys (parent key 0,
// position = phy identifier), behind an expander (parent key = the
// expander's object number), or in a storage-box bay (parent key =
// kBoxParentKey + box number, position = bay).
struct SasPath {
    uint32_t parent_key;
    uint32_t position;
    bool operator==(const SasPath&) const = default;
};
inline constexpr uint32_t kBoxParentKey = 0x10000000;

// ---- values of the drive fields ---------------------------------------------------

enum SasDriveStatus : uint8_t {
    kDriveNotChecked = 0,
    kDriveOther = 1,
    kDriveOk = 2,
    kDrivePredictiveFailure = 3,
    kDriveNotIdentified = 4,
    kDriveFailed = 5,
    kDriveMissingWasOk = 6,
    kDriveMissingWasPredictiveFailure = 7,
    kDriveMissingWasNotIdentified = 8,
    kDriveMissingWasFailed = 9,
    kDriveSsdWornOut = 10,
    kDriveMissingWasSsdWornOut = 11,
    kDriveVendorFault = 12,
    kDriveMissingWasVendorFault = 13,
};

enum SasDriveType : uint8_t { kDriveTypeOther = 1, kDriveTypeSas = 2, kDriveTypeSata = 3 };
enum SasMembership : uint8_t { kLogicalDriveMember = 2, kLogicalDriveSpare = 3, kNotInLogicalDrive = 4 };
enum SasRotation : uint8_t {
    kRotationNotRead = 0,
    kRotationOther = 1,
    kRotation7200 = 2,
    kRotation10000 = 3,
    kRotation15000 = 4,
    kRotationSolidState = 5,
};
enum SasPlacement : uint8_t { kPlacementOther = 1, kPlacementInternal = 2, kPlacementExternal = 3 };
enum SasHotPlug : uint8_t { kHotPlugOther = 1, kHotPluggable = 2, kNotHotPluggable = 3 };
enum SasSsdState : uint8_t { kSsdNotExamined = 0, kSsdQueryFailed = 1, kNotSsd = 2, kSsd = 3 };
enum SasWearStatus : uint8_t {
    kWearOther = 1,
    kWearOk = 2,
    kWearLowRemainingLife = 3,
    kWearUsed95Percent = 4,
    kWearUsed98Percent = 5,
    kWearWornOut = 6,
};
// The informational-exceptions control page, read once per drive record.
enum SasIeState : uint8_t { kIeNotRead = 0, kIeQueryFailed = 1, kIeDisabled = 2, kIeEnabled = 3 };
enum SasVendorState : uint8_t {
    kVendorStateNotAvailable = 1,
    kVendorStateReported = 2,
    kVendorStateFaultyBay = 3,
    kVendorStateWithValues = 4,
};
// PredictiveFailure: 0 not read, 1 not available, 2 none predicted, 3 and
// up: predicted (3 + the additional sense code qualifier / 16).
inline constexpr uint8_t kPredictionNotAvailable = 1;
inline constexpr uint8_t kNoFailurePredicted = 2;
inline constexpr uint8_t kFailurePredicted = 3;

inline constexpr int32_t kWearValueNotAvailable = -1;

// ---- records -------------------------------------------------------------------

struct SasDrive {
    uint32_t controller_position;
    uint32_t Index;  // object number on the controller, from 1; never reused
    uint32_t Capacity;  // MiB
    uint32_t UsedReallocs;
    uint8_t Status;             // SasDriveStatus
    uint8_t PredictiveFailure;  // see above
    uint8_t Condition;
    uint8_t MemberLogDrv;     // SasMembership
    uint8_t RotationalSpeed;  // SasRotation
    uint8_t Placement;        // SasPlacement
    uint8_t HotPlug;          // SasHotPlug
    uint8_t bPhyIdentifier;
    uint8_t bDrvType;  // SasDriveType
    char HWLocation[128];
    char LocationString[81];
    char Model[41];
    char FWRev[9];
    char SerialNumber[41];
    char OsName[256];
    char szSASAddress[17];
    uint32_t BlockSize;
    uint32_t NumOfBlocks;
    uint8_t ssd_state;  // SasSsdState
    uint8_t wear_status;  // SasWearStatus
    int32_t usage_hours;  // kWearValueNotAvailable when not known
    int32_t wear_used;    // hundredths of a per cent
    int32_t remaining_hours;
    uint8_t wear_log_present;
    uint8_t wear_out_flag;
    uint8_t ie_state;  // SasIeState
    uint8_t vendor_value1;
    uint8_t vendor_value2;
    uint8_t vendor_state;  // SasVendorState
    uint8_t location_key;  // the drive's key in the vendor requests
    uint8_t behind_expander;
    uint8_t wear_invalid;
    char box_product[17];
    char box_revision[8];
    char box_vendor[9];
    char box_serial_number[24];
    SasAddress sas_address;
    SasPath path;
    uint8_t seen;  // found in the current scan
    uint8_t bay;
    uint8_t is_new;  // from creation until the first full update
    uint8_t from_raid_set;  // created from a RAID set entry, not found on a phy yet
    uint8_t shown_missing;  // not found in the last scan: dropped when the next misses it too
};

inline constexpr size_t kLogicalDriveListMax = 16;

struct SasLogicalDrive {
    uint32_t controller_position;
    uint8_t number;  // the RAID set index + 1
    uint8_t member_count;
    uint32_t members[kLogicalDriveListMax];  // drive Index values, ascending
    uint8_t spare_count;
    uint32_t spares[kLogicalDriveListMax];
    uint32_t rebuilding_member;  // Index of the member being rebuilt, 0 for none
    char sg_path[12];  // "/dev/sgN" of the set's volume
};

struct SasExpander {
    int32_t number;  // object number
    SasPath path;
    uint8_t phy_identifier;  // what pass-through requests to it carry
    uint8_t port_identifier;
    uint8_t connection_rate;
    uint8_t target_protocols;
    SasAddress sas_address;
    uint8_t phy_count;  // from SMP REPORT GENERAL
    uint8_t found;  // found in the current scan (only those are walked and kept)
    uint8_t processed;  // walked in the current scan
    uint8_t parent_byte;
};

// A storage enclosure (storage box) reached through the controller: an
// enclosure services target of the maker's storage boxes, on a phy or
// behind an expander's virtual phy. Its SES pages say which drive sits in
// which bay (sas_locations.h).
inline constexpr size_t kSlotElementCodesMax = 267;

struct SasStorageBox {
    SasPath path;  // where its enclosure services target was found
    uint8_t number;  // object number; the low byte of its bays' parent key
    char product[17];
    char revision[5];
    char vendor[9];
    char serial_number[24];
    uint32_t controller_position;
    char controller_location[128];
    char port_text[5];  // "1I", "2E", "??" or a connector name; empty when named by index
    uint8_t number_in_port;
    char name[64];  // "<port part> Box <n>"
    uint8_t listed;  // one of the maker's storage arrays: survives one missed scan
    uint8_t missed_once;
    uint8_t slot_code_count;
    uint8_t slot_codes[kSlotElementCodesMax];  // overall, then each Array Device Slot
    uint8_t per_bay_state;  // the slot codes tell each bay's state
    uint8_t phy_identifier;  // what requests to its bays' drives carry
    uint8_t port_identifier;
    SasAddress sas_address;
    uint8_t seen;
};

// A non-disk end device (tape and similar) behind the controller; one that
// is not found again shows failed for one scan and is dropped at the next.
enum SasOtherDeviceState : uint8_t { kOtherDeviceFound = 2, kOtherDeviceNotFound = 3 };

struct SasOtherDevice {
    uint32_t controller_position;
    uint32_t number;  // its phy or bay + 1
    uint8_t state;  // SasOtherDeviceState
    uint8_t condition;
    char controller_location[128];
    char name[81];  // "Device <number>"
    char model[128];  // vendor and product identification
    char revision[5];
    char serial_number[65];
    char sas_address_text[17];
    uint8_t seen;
};

// The control device a controller answers on and its CSMI controller number.
struct SasControlHandle {
    int fd = -1;
    uint32_t controller_number = 0;
};

enum SasControllerStatus : uint8_t { kControllerOther = 1, kControllerOk = 2, kControllerFailed = 3 };

struct SasController {
    SasControlHandle control;
    std::vector<SasDrive> drives;  // ascending Index
    std::vector<SasLogicalDrive> logical_drives;  // ascending number
    std::vector<SasStorageBox> storage_boxes;  // ascending number
    std::vector<SasExpander> expanders;  // in the order found
    std::vector<SasOtherDevice> other_devices;  // ascending number
    uint32_t position;  // enumeration position, from 0
    char HwLocation[128];  // "Slot %d", or empty
    uint8_t slot;
    uint8_t model_code;
    uint8_t Condition;
    uint8_t OverallCondition;
    uint8_t Status;  // SasControllerStatus
    char firmware_version[17];
    char bios_version[17];
    char serial_number[81];
    uint32_t board_id;
    uint8_t pci_bus;
    uint8_t pci_device;
    uint8_t pci_function;
    int object_counter;  // numbers drives, expanders and boxes; only grows
    // The adapter's UID in the host's storage adapter list ("sas.<address>"),
    // found by its PCI address; empty when the list names none.
    char adapter_uid[64];
};
