// The storage pass-through commands the agent sends (SCSI INQUIRY and LOG
// SENSE, and ATA commands inside ATA PASS-THROUGH (16)) and what their
// replies mean. Nothing here sends a command: the decoders read only the
// bytes they are handed, which are the bytes the device actually returned
// (scsi_passthrough.h checks a reply against its buffers before it hands
// anything on), so a short or foreign reply decodes as "unknown".
//
// The same family serves the SATA disks and the SAS drives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// One 512-byte page of an ATA log (Device Statistics, SCT Command/Status).
inline constexpr size_t kAtaLogPageSize = 512;
struct AtaLogPage {
    uint8_t bytes[kAtaLogPageSize];
};

// The Temperature log page of LOG SENSE as far as the agent asks for it:
// its header and the temperature and reference temperature parameters.
inline constexpr size_t kTemperatureLogPageSize = 16;
struct ScsiLogPage {
    uint8_t bytes[kTemperatureLogPageSize];
    size_t length;  // the page's own length (header included), at most what came back
};

// ---- command blocks ---------------------------------------------------------

// INQUIRY, vital product data page 80h (unit serial number), 252 bytes.
inline constexpr uint8_t kUnitSerialInquiryCdb[6] = {0x12, 0x01, 0x80, 0x00, 0xFC, 0x00};
inline constexpr uint32_t kUnitSerialInquiryLength = 252;

// ATA PASS-THROUGH (16) around SMART RETURN STATUS: no data, the device's
// registers come back in the sense data (check condition bit set).
inline constexpr uint8_t kSmartReturnStatusCdb[16] = {0x85, 0x06, 0x2C, 0x00, 0xDA, 0x00,
                                                      0x00, 0x00, 0x00, 0x00, 0x4F, 0x00,
                                                      0xC2, 0x00, 0xB0, 0x00};
// ATA PASS-THROUGH (16) around IDENTIFY DEVICE: one 512-byte block in.
inline constexpr uint8_t kIdentifyDeviceCdb[16] = {0x85, 0x08, 0x0E, 0x00, 0x00, 0x00,
                                                   0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                   0x00, 0x00, 0xEC, 0x00};
// ATA PASS-THROUGH (16) around SMART READ LOG of the SCT Command/Status
// log (E0h): one 512-byte block in.
inline constexpr uint8_t kSctStatusCdb[16] = {0x85, 0x08, 0x0E, 0x00, 0xD5, 0x00, 0x01, 0x00,
                                              0xE0, 0x00, 0x4F, 0x00, 0xC2, 0x00, 0xB0, 0x00};
// ATA PASS-THROUGH (16) around READ LOG EXT of the Device Statistics log
// (04h), one page.
struct AtaPassThroughCdb {
    uint8_t bytes[16];
};
AtaPassThroughCdb device_statistics_cdb(uint8_t page);

// LOG SENSE (10), cumulative values: the Informational Exceptions page
// (2Fh, 98 bytes) and the Temperature page (0Dh, 16 bytes).
inline constexpr uint8_t kInformationalExceptionsLogSenseCdb[10] = {0x4D, 0x00, 0x6F, 0x00, 0x00,
                                                                    0x00, 0x00, 0x00, 0x62, 0x00};
inline constexpr uint32_t kInformationalExceptionsLogLength = 98;
inline constexpr uint8_t kTemperatureLogSenseCdb[10] = {0x4D, 0x00, 0x4D, 0x00, 0x00,
                                                        0x00, 0x00, 0x00, 0x10, 0x00};

// ---- Device Statistics log pages --------------------------------------------

inline constexpr uint8_t kDevstatGeneralPage = 0x01;
inline constexpr uint8_t kDevstatTemperaturePage = 0x05;
inline constexpr uint8_t kDevstatSolidStatePage = 0x07;

// True when the page's header names `page`.
bool devstat_page_is(const AtaLogPage& copy, uint8_t page);

// One statistic: the low `value_bytes` bytes of the 64-bit entry at
// `offset`, or -1 when the page is not `page` or the entry's flags do not
// say it is supported and valid.
int64_t devstat_statistic(const AtaLogPage& copy, uint8_t page, size_t offset,
                          unsigned value_bytes);

// General Statistics: power-on hours (-1 unknown).
int64_t devstat_power_on_hours(const AtaLogPage& copy);
// Solid State Device Statistics: the percentage-used endurance indicator in
// whole per cent, 0 to 255 (100 is the rated endurance); -1 unknown.
int devstat_percentage_used(const AtaLogPage& copy);
// Temperature Statistics: current temperature and specified maximum
// operating temperature in degrees Celsius; 0 when unknown (80h, not
// valid) or below zero.
int get_devstat_temp(const AtaLogPage& copy);
int get_devstat_max_temp(const AtaLogPage& copy);

// ---- SCT status ------------------------------------------------------------

// True when the copy is an SCT status response the agent can read (format
// version 2 or 3).
bool sct_status_is_readable(const AtaLogPage& copy);
// The current temperature (0 when the device marks it invalid, 80h, or it is
// below zero) and the maximum operating temperature limit (0 when none).
int sct_current_temperature(const AtaLogPage& copy);
int sct_max_operating_temperature(const AtaLogPage& copy);

// ---- IDENTIFY DEVICE -------------------------------------------------------

// The firmware revision (words 23-26 in reading order, trailing blanks
// removed) of a whole 512-byte identify block whose integrity word, when
// present, checks; false otherwise or when the revision is blank.
inline constexpr size_t kFirmwareRevisionLength = 8;
bool decode_identify_firmware(std::span<const uint8_t> identify,
                              char (&revision)[kFirmwareRevisionLength + 1]);

// ---- SMART RETURN STATUS -----------------------------------------------------

// The ATA registers a SCSI/ATA translation returns in the sense data of an
// ATA PASS-THROUGH command, in any of the layouts hosts use: the ATA Status
// Return descriptor (09h) among the descriptors of descriptor-format sense
// (Linux: at byte 8); that descriptor right after an 18-byte fixed-format
// header (ESXi: LBA mid and high at sense bytes 27 and 29); or the ATA
// fields of fixed-format sense with ATA PASS-THROUGH INFORMATION AVAILABLE.
struct AtaReturnRegisters {
    uint8_t error;
    uint8_t status;
    uint8_t lba_mid;   // LBA bits 15:8
    uint8_t lba_high;  // LBA bits 23:16
};
bool find_ata_return_registers(std::span<const uint8_t> sense, AtaReturnRegisters* registers);

// The sense key of fixed or descriptor sense data; -1 for anything else.
int sense_key_of(std::span<const uint8_t> sense);

inline constexpr int kSmartStatusUnknown = -1;
inline constexpr int kSmartThresholdExceeded = 0;
inline constexpr int kSmartPassed = 1;
// The SMART status from the sense of SMART RETURN STATUS: passed (LBA mid
// 4Fh, high C2h), threshold exceeded (F4h, 2Ch), or unknown: a sense key
// other than NO SENSE or RECOVERED ERROR, no registers, a command the
// device ended with an error, or any other register value.
int decode_smart_return_status(std::span<const uint8_t> sense);

// ---- INQUIRY unit serial number ------------------------------------------

// The serial number of a unit serial number page (80h): leading and
// trailing blanks removed, never read beyond the bytes handed in whatever
// the page's length says; false for another page or an empty serial.
bool decode_unit_serial(std::span<const uint8_t> page, char* destination, size_t size);

// ---- LOG SENSE ---------------------------------------------------------------

// The most recent temperature of an Informational Exceptions page; -1 for
// another page, a page too short to hold it, or a temperature not known.
int decode_ie_temperature(std::span<const uint8_t> page);

// A Temperature log page copy of what came back: false for another page or
// one shorter than its header.
bool copy_temperature_log_page(std::span<const uint8_t> page, ScsiLogPage* copy);
// The temperature (parameter 0000h) and reference temperature (0001h) of the
// copy, in degrees Celsius; 0 when the parameter is not where it belongs or
// the device does not know it (FFh).
int get_log_temp(const ScsiLogPage& copy);
int get_log_ref_temp(const ScsiLogPage& copy);
