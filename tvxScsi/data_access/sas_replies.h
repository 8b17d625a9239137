// What the SAS drives' replies mean: the SCSI command blocks the topology
// scan sends through SSP pass-through, the ATA commands it sends through
// STP, and the decoders of their data. Nothing here does I/O; a decoder sees
// only the bytes the device transferred and treats a reply too short for a
// field as one that did not answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// ---- command blocks ------------------------------------------------------------

inline constexpr uint8_t kStandardInquiryCdb[6] = {0x12, 0x00, 0x00, 0x00, 0x74, 0x00};
inline constexpr size_t kStandardInquiryLength = 116;
inline constexpr uint8_t kReadCapacity10Cdb[10] = {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0};
inline constexpr size_t kReadCapacity10Length = 8;
inline constexpr uint8_t kReadCapacity16Cdb[16] = {0x9E, 0x10, 0, 0, 0, 0, 0, 0,
                                                   0,    0,    0, 0, 0, 0x20, 0, 0};
inline constexpr size_t kReadCapacity16Length = 32;
// MODE SENSE (6) without block descriptors: informational exceptions
// control (1Ch) and rigid disk geometry (04h).
inline constexpr uint8_t kIeControlModeSenseCdb[6] = {0x1A, 0x08, 0x1C, 0x00, 0xFF, 0x00};
inline constexpr uint8_t kGeometryModeSenseCdb[6] = {0x1A, 0x08, 0x04, 0x00, 0xFF, 0x00};
inline constexpr size_t kModeSenseLength = 255;
// READ DEFECT DATA (10): the grown list, format 5, header only.
inline constexpr uint8_t kGrownDefectsCdb[10] = {0x37, 0x00, 0x0D, 0, 0, 0, 0, 0, 0x04, 0x00};
inline constexpr size_t kGrownDefectsLength = 255;
// LOG SENSE (10), cumulative: supported pages, and the vendor's wear page (36h).
inline constexpr uint8_t kSupportedLogPagesCdb[10] = {0x4D, 0x00, 0x40, 0, 0, 0, 0, 0x00, 0xFC, 0};
inline constexpr size_t kSupportedLogPagesLength = 252;
inline constexpr uint8_t kWearLogSenseCdb[10] = {0x4D, 0x00, 0x76, 0, 0, 0, 0, 0x00, 0x80, 0};
inline constexpr size_t kWearLogLength = 128;

// ATA commands through STP.
inline constexpr uint8_t kAtaIdentifyDevice = 0xEC;
inline constexpr uint8_t kAtaReadLogExt = 0x2F;
inline constexpr uint8_t kAtaLogDirectory = 0x00;
inline constexpr uint8_t kAtaWearLog = 0xB6;
inline constexpr size_t kAtaBlockLength = 512;

// ---- INQUIRY --------------------------------------------------------------------

inline constexpr uint8_t kPeripheralDisk = 0x00;
inline constexpr uint8_t kPeripheralSequential = 0x01;
inline constexpr uint8_t kPeripheralEnclosure = 0x0D;

struct InquiryIdentity {
    uint8_t peripheral;  // qualifier and device type, byte 0
    bool has_vendor;     // byte 8 is not 0
    char model[25];      // vendor (8) and product (16), zero bytes as blanks
    char revision[5];
    char vendor[9];      // the vendor identification alone
};
// False when the reply is too short to hold the revision.
bool decode_standard_inquiry(std::span<const uint8_t> data, InquiryIdentity* identity);

// ---- capacity -------------------------------------------------------------------

inline constexpr uint32_t kMebibyte = 1048576;

struct DriveCapacity {
    uint32_t capacity_mib;
    uint32_t block_size;
    uint32_t blocks;  // last LBA + 1 of the 10-byte form; 0 for the 16-byte form
};
// The last LBA and block length of READ CAPACITY (10) and (16).
bool decode_read_capacity10(std::span<const uint8_t> data, uint64_t* last_lba,
                            uint32_t* block_length);
bool decode_read_capacity16(std::span<const uint8_t> data, uint64_t* last_lba,
                            uint32_t* block_length);
// READ CAPACITY (10) says the disk is too big for it.
inline constexpr uint64_t kCapacity10Overflow = 0xFFFFFFFF;
// The capacity in MiB: blocks / (blocks per MiB). A block length of 0 or
// above 1 MiB, or a last LBA with no successor, is not a capacity: false,
// everything 0. A capacity beyond 32 bits is cut to the largest value.
bool drive_capacity(uint64_t last_lba, uint32_t block_length, bool long_form,
                    DriveCapacity* capacity);

// ---- mode and log pages ---------------------------------------------------------

// The DEXCPT bit of the informational exceptions control page; false when
// the page is too short.
bool decode_dexcpt(std::span<const uint8_t> data, bool* disabled);
// PredictiveFailure from the informational exceptions log page: 2 when no
// failure is predicted, 3 + qualifier / 16 for ASC 5Dh; 1 when the page is
// too short.
uint8_t decode_predictive_failure(std::span<const uint8_t> data);
// The rotation class (SasRotation) of the rigid disk geometry page.
uint8_t decode_rotation_class(std::span<const uint8_t> data);
// The grown-defect count of a defect list header; false when too short.
bool decode_grown_defects(std::span<const uint8_t> data, uint32_t* count);
// Which of the pages the scan cares about a supported-pages list names
// (never beyond the bytes that came, whatever the list's length says).
struct SupportedLogPages {
    bool solid_state;  // 11h
    bool wear;         // 36h
};
bool decode_supported_log_pages(std::span<const uint8_t> data, SupportedLogPages* pages);

// ---- ATA ------------------------------------------------------------------------

// IDENTIFY DEVICE word 217 (nominal media rotation rate) is 1: solid state.
bool decode_identify_is_ssd(std::span<const uint8_t> identify, bool* solid_state);
// The log directory lists the wear log (word 0 and the page count of B6h).
bool decode_log_directory_has_wear(std::span<const uint8_t> directory, bool* present);

// ---- the wear log ------------------------------------------------------------------

struct WearReading {
    int32_t usage_hours;
    int32_t wear_used;  // hundredths of a per cent
    int32_t remaining_hours;
    uint8_t wear_status;  // SasWearStatus
    uint8_t wear_out_flag;
    uint8_t wear_invalid;
    bool worn_out;  // the drive's status becomes "SSD worn out"
};
// The vendor's wear page (SCSI log page 36h or ATA log B6h): false when it
// is too short or its signature compares below "ZQ03".
bool decode_wear_page(std::span<const uint8_t> page, WearReading* reading);
// The reading from the page's usage hours, wear used and wear-out flag.
WearReading wear_from_values(uint16_t usage_hours, uint16_t wear_used, bool wear_out_flag);
// The reading of a drive without a usable wear log.
WearReading no_wear_reading();
