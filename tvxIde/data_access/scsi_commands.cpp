#include "tvxIde/data_access/scsi_commands.h"

#include <linux/hdreg.h>
#include <scsi/scsi.h>

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "common/byte_order.h"
#include "common/text_field.h"

static_assert(offsetof(hd_driveid, fw_rev) == 46, "IDENTIFY words 23-26 hold the firmware");
static_assert(sizeof(hd_driveid::fw_rev) == kFirmwareRevisionLength);

namespace {

// Device Statistics: every page starts with a header whose byte 2 is the
// page number; each statistic is a 64-bit little-endian entry whose top
// byte holds its flags.
constexpr size_t kDevstatPageNumberOffset = 2;
constexpr uint8_t kStatisticSupported = 0x80;
constexpr uint8_t kStatisticValid = 0x40;
constexpr size_t kPowerOnHoursOffset = 16;
constexpr size_t kPercentageUsedOffset = 8;
constexpr size_t kCurrentTemperatureOffset = 8;
constexpr size_t kMaxOperatingTemperatureOffset = 88;
constexpr uint8_t kTemperatureInvalid = 0x80;

// SCT status response.
constexpr uint16_t kSctFormatVersion2 = 2;
constexpr uint16_t kSctFormatVersion3 = 3;
constexpr size_t kSctCurrentTemperatureOffset = 200;
constexpr size_t kSctMaxOperatingLimitOffset = 205;

// IDENTIFY DEVICE integrity word: signature A5h in byte 510, checksum in 511.
constexpr size_t kIdentifySize = 512;
constexpr uint8_t kIntegritySignature = 0xA5;

// Sense data: response codes, the ATA Status Return descriptor and where
// its registers sit, the additional sense code of ATA PASS-THROUGH
// INFORMATION AVAILABLE, the length of a fixed-format header.
constexpr uint8_t kFixedSenseCurrent = 0x70, kFixedSenseDeferred = 0x71;
constexpr uint8_t kDescriptorSenseCurrent = 0x72, kDescriptorSenseDeferred = 0x73;
constexpr size_t kDescriptorSenseHeader = 8;
constexpr uint8_t kAtaStatusReturnDescriptor = 0x09;
constexpr size_t kAtaStatusReturnLength = 14;
constexpr size_t kReturnError = 3, kReturnLbaMid = 9, kReturnLbaHigh = 11, kReturnStatus = 13;
constexpr size_t kFixedSenseHeader = 18;
constexpr size_t kFixedSenseAtaFieldsEnd = 14;  // through the ASC and ASCQ
constexpr uint8_t kAtaPassThroughInformationAvailable = 0x1D;
constexpr uint8_t kAtaStatusError = 0x01;

// SMART RETURN STATUS outcomes in LBA mid and high.
constexpr uint8_t kSmartPassedMid = 0x4F, kSmartPassedHigh = 0xC2;
constexpr uint8_t kSmartExceededMid = 0xF4, kSmartExceededHigh = 0x2C;

// VPD and LOG SENSE pages.
constexpr uint8_t kUnitSerialNumberPage = 0x80;
constexpr size_t kPageHeader = 4;
constexpr uint8_t kPageCodeMask = 0x3F;
constexpr uint8_t kInformationalExceptionsPage = 0x2F;
constexpr uint8_t kTemperaturePage = 0x0D;
constexpr uint8_t kTemperatureNotKnown = 0xFF;

bool is_blank_or_nul(char c)
{
    return c == ' ' || c == '\0';
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && is_blank_or_nul(text.back()))
        text.remove_suffix(1);
    return text.substr(0, text.find('\0'));
}

// A temperature byte as degrees Celsius: the invalid marker and readings
// below zero (signed bytes) give 0.
int temperature_of(uint8_t value)
{
    const auto celsius = static_cast<int8_t>(value);
    return value == kTemperatureInvalid || celsius < 0 ? 0 : celsius;
}

}  // namespace

AtaPassThroughCdb device_statistics_cdb(uint8_t page)
{
    return {{0x85, 0x09, 0x0E, 0x00, 0x00, 0x00, 0x01, 0x00, 0x04, 0x00, page, 0x00, 0x00, 0x00,
             0x2F, 0x00}};
}

// ---- Device Statistics ----------------------------------------------------------

bool devstat_page_is(const AtaLogPage& copy, uint8_t page)
{
    return copy.bytes[kDevstatPageNumberOffset] == page;
}

int64_t devstat_statistic(const AtaLogPage& copy, uint8_t page, size_t offset,
                          unsigned value_bytes)
{
    if (!devstat_page_is(copy, page) || offset > kAtaLogPageSize - 8 || value_bytes == 0 ||
        value_bytes > 7)
        return -1;
    const uint64_t entry = get_le64(copy.bytes + offset);
    const auto flags = static_cast<uint8_t>(entry >> 56);
    const uint8_t wanted = kStatisticSupported | kStatisticValid;
    if ((flags & wanted) != wanted)
        return -1;
    return static_cast<int64_t>(entry & ((uint64_t{1} << (8 * value_bytes)) - 1));
}

int64_t devstat_power_on_hours(const AtaLogPage& copy)
{
    return devstat_statistic(copy, kDevstatGeneralPage, kPowerOnHoursOffset, 4);
}

int devstat_percentage_used(const AtaLogPage& copy)
{
    return static_cast<int>(
        devstat_statistic(copy, kDevstatSolidStatePage, kPercentageUsedOffset, 1));
}

int get_devstat_temp(const AtaLogPage& copy)
{
    const int64_t value =
        devstat_statistic(copy, kDevstatTemperaturePage, kCurrentTemperatureOffset, 1);
    return value < 0 ? 0 : temperature_of(static_cast<uint8_t>(value));
}

int get_devstat_max_temp(const AtaLogPage& copy)
{
    const int64_t value =
        devstat_statistic(copy, kDevstatTemperaturePage, kMaxOperatingTemperatureOffset, 1);
    return value < 0 ? 0 : temperature_of(static_cast<uint8_t>(value));
}

// ---- SCT status -----------------------------------------------------------------

bool sct_status_is_readable(const AtaLogPage& copy)
{
    const uint16_t version = get_le16(copy.bytes);
    return version == kSctFormatVersion2 || version == kSctFormatVersion3;
}

int sct_current_temperature(const AtaLogPage& copy)
{
    return temperature_of(copy.bytes[kSctCurrentTemperatureOffset]);
}

int sct_max_operating_temperature(const AtaLogPage& copy)
{
    return temperature_of(copy.bytes[kSctMaxOperatingLimitOffset]);
}

// ---- IDENTIFY DEVICE ------------------------------------------------------------

bool decode_identify_firmware(std::span<const uint8_t> identify,
                              char (&revision)[kFirmwareRevisionLength + 1])
{
    revision[0] = '\0';
    if (identify.size() < kIdentifySize)
        return false;
    if (identify[kIdentifySize - 2] == kIntegritySignature) {
        uint8_t sum = 0;
        for (size_t i = 0; i < kIdentifySize; ++i)
            sum = static_cast<uint8_t>(sum + identify[i]);
        if (sum != 0)
            return false;
    }
    // ATA strings hold two characters per word, the first in the high byte.
    char text[kFirmwareRevisionLength];
    const size_t start = offsetof(hd_driveid, fw_rev);
    for (size_t i = 0; i < kFirmwareRevisionLength; i += 2) {
        text[i] = static_cast<char>(identify[start + i + 1]);
        text[i + 1] = static_cast<char>(identify[start + i]);
    }
    const std::string_view value = trimmed(std::string_view(text, sizeof(text)));
    copy_text_field(revision, value);
    return !value.empty();
}

// ---- sense data -------------------------------------------------------------------


namespace {

bool is_descriptor_sense(std::span<const uint8_t> sense)
{
    const uint8_t code = sense[0] & 0x7F;
    return code == kDescriptorSenseCurrent || code == kDescriptorSenseDeferred;
}

bool is_fixed_sense(std::span<const uint8_t> sense)
{
    const uint8_t code = sense[0] & 0x7F;
    return code == kFixedSenseCurrent || code == kFixedSenseDeferred;
}

// The registers of an ATA Status Return descriptor that starts at `at` and
// lies whole within the first `end` bytes.
bool read_status_return_descriptor(std::span<const uint8_t> sense, size_t at, size_t end,
                                   AtaReturnRegisters* registers)
{
    if (at + kAtaStatusReturnLength > end || sense[at] != kAtaStatusReturnDescriptor ||
        sense[at + 1] < kAtaStatusReturnLength - 2)
        return false;
    *registers = {sense[at + kReturnError], sense[at + kReturnStatus], sense[at + kReturnLbaMid],
                  sense[at + kReturnLbaHigh]};
    return true;
}

// Descriptor-format sense: the descriptors after the header (type,
// additional length, then that many bytes), as far as the header's length
// and the bytes written reach.
bool find_in_descriptor_sense(std::span<const uint8_t> sense, AtaReturnRegisters* registers)
{
    if (sense.size() < kDescriptorSenseHeader)
        return false;
    const size_t end = std::min(sense.size(), kDescriptorSenseHeader + sense[7]);
    for (size_t at = kDescriptorSenseHeader; at + 2 <= end; at += 2 + sense[at + 1])
        if (sense[at] == kAtaStatusReturnDescriptor)
            return read_status_return_descriptor(sense, at, end, registers);
    return false;
}

// Fixed-format sense: the host's own layout first, the ATA Status Return
// descriptor right after the 18-byte header (as far as the bytes written
// reach, whatever the header's additional length says); otherwise, with
// ATA PASS-THROUGH INFORMATION AVAILABLE, the registers in the
// information field (error, status, device, count) and after the flags
// byte of the command-specific information field (the LBA, low to high).
bool find_in_fixed_sense(std::span<const uint8_t> sense, AtaReturnRegisters* registers)
{
    if (read_status_return_descriptor(sense, kFixedSenseHeader, sense.size(), registers))
        return true;
    if (sense.size() < kFixedSenseAtaFieldsEnd || sense[12] != 0x00 ||
        sense[13] != kAtaPassThroughInformationAvailable)
        return false;
    *registers = {sense[3], sense[4], sense[10], sense[11]};
    return true;
}

}  // namespace

int sense_key_of(std::span<const uint8_t> sense)
{
    if (sense.empty())
        return -1;
    if (is_descriptor_sense(sense) && sense.size() >= 2)
        return sense[1] & 0x0F;
    if (is_fixed_sense(sense) && sense.size() >= 3)
        return sense[2] & 0x0F;
    return -1;
}

bool find_ata_return_registers(std::span<const uint8_t> sense, AtaReturnRegisters* registers)
{
    if (sense.empty())
        return false;
    if (is_descriptor_sense(sense))
        return find_in_descriptor_sense(sense, registers);
    if (is_fixed_sense(sense))
        return find_in_fixed_sense(sense, registers);
    return false;
}

int decode_smart_return_status(std::span<const uint8_t> sense)
{
    const int key = sense_key_of(sense);
    if (key != NO_SENSE && key != RECOVERED_ERROR)
        return kSmartStatusUnknown;
    AtaReturnRegisters registers{};
    if (!find_ata_return_registers(sense, &registers) || (registers.status & kAtaStatusError))
        return kSmartStatusUnknown;
    if (registers.lba_mid == kSmartPassedMid && registers.lba_high == kSmartPassedHigh)
        return kSmartPassed;
    if (registers.lba_mid == kSmartExceededMid && registers.lba_high == kSmartExceededHigh)
        return kSmartThresholdExceeded;
    return kSmartStatusUnknown;
}

// ---- INQUIRY and LOG SENSE ------------------------------------------------------------

bool decode_unit_serial(std::span<const uint8_t> page, char* destination, size_t size)
{
    if (size > 0)
        destination[0] = '\0';
    if (page.size() < kPageHeader || page[1] != kUnitSerialNumberPage)
        return false;
    const size_t length = std::min<size_t>(get_be16(&page[2]), page.size() - kPageHeader);
    const std::string_view serial =
        trimmed(std::string_view(reinterpret_cast<const char*>(&page[kPageHeader]), length));
    if (serial.empty())
        return false;
    copy_text_field(destination, size, serial);
    return true;
}

int decode_ie_temperature(std::span<const uint8_t> page)
{
    // Header, then parameter 0000h: code, control, length, ASC, ASCQ and
    // the most recent temperature reading.
    constexpr size_t kTemperatureOffset = 10;
    if (page.size() <= kTemperatureOffset || (page[0] & kPageCodeMask) != kInformationalExceptionsPage)
        return -1;
    if (get_be16(&page[2]) + kPageHeader <= kTemperatureOffset || get_be16(&page[4]) != 0 ||
        page[6] == 0xFF || page[kTemperatureOffset] == kTemperatureNotKnown)
        return -1;
    return page[kTemperatureOffset];
}

bool copy_temperature_log_page(std::span<const uint8_t> page, ScsiLogPage* copy)
{
    *copy = {};
    if (page.size() < kPageHeader || (page[0] & kPageCodeMask) != kTemperaturePage)
        return false;
    copy->length = std::min({static_cast<size_t>(get_be16(&page[2])) + kPageHeader, page.size(),
                             sizeof(copy->bytes)});
    std::copy_n(page.begin(), copy->length, copy->bytes);
    return true;
}

namespace {

// The value byte of a two-byte temperature parameter with `code` at
// `offset` of the copy: code (2), control, length, reserved, value.
int temperature_parameter(const ScsiLogPage& copy, size_t offset, uint16_t code)
{
    const size_t value = offset + 5;
    const size_t length = std::min(copy.length, sizeof(copy.bytes));
    if (length <= value || get_be16(&copy.bytes[offset]) != code)
        return 0;
    return copy.bytes[value] == kTemperatureNotKnown ? 0 : copy.bytes[value];
}

}  // namespace

int get_log_temp(const ScsiLogPage& copy)
{
    return temperature_parameter(copy, 4, 0x0000);
}

int get_log_ref_temp(const ScsiLogPage& copy)
{
    return temperature_parameter(copy, 10, 0x0001);
}
