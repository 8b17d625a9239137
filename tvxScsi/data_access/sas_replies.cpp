/*
 * Turns the bytes of SCSI and ATA replies into plain values and keeps no state between calls. Each
 * decoder tests the length of its span before it reads a field; a short reply gives false or a
 * "not available" code. Capacity takes two steps: a READ CAPACITY decoder yields the last LBA and
 * block length, and drive_capacity converts them. Wear is split the same way: decode_wear_page
 * checks the page and picks out its fields, then wear_from_values grades them, starting from
 * no_wear_reading.
 */
#include "tvxScsi/data_access/sas_replies.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "common/byte_order.h"
#include "tvxScsi/data_access/sas_records.h"

namespace {

// An IDENTIFY word (little-endian) of a block long enough to hold it.
bool identify_word(std::span<const uint8_t> block, size_t word, uint16_t* value)
{
    // Word n fills bytes 2n and 2n + 1, so word 217 needs a block of at least 436 bytes.
    if (block.size() < 2 * word + 2)
        return false;
    *value = get_le16(block.data() + 2 * word);
    return true;
}

// Wear below this many hours left is low remaining life.
constexpr uint32_t kLowRemainingHours = 1368;
constexpr uint16_t kUsageUnknown = 0xFFFF;
constexpr uint16_t kWearLargest = 0x7FFF;
constexpr uint8_t kWearSignature[4] = {'Z', 'Q', '0', '3'};

}  // namespace

bool decode_standard_inquiry(std::span<const uint8_t> data, InquiryIdentity* identity)
{
    *identity = {};
    // The revision ends at byte 35. The identity is already cleared, so a short reply leaves empty
    // strings.
    if (data.size() < 36)
        return false;
    identity->peripheral = data[0];
    identity->has_vendor = data[8] != 0;
    // Vendor and product are adjacent, so one loop takes both; the 25th character keeps the zero
    // from the clearing above and ends the text.
    for (size_t i = 0; i < 24; ++i)
        identity->model[i] = data[8 + i] == 0 ? ' ' : static_cast<char>(data[8 + i]);
    for (size_t i = 0; i < 8; ++i)
        identity->vendor[i] = data[8 + i] == 0 ? ' ' : static_cast<char>(data[8 + i]);
    memcpy(identity->revision, data.data() + 32, 4);
    identity->revision[4] = '\0';
    return true;
}

bool decode_read_capacity10(std::span<const uint8_t> data, uint64_t* last_lba,
                            uint32_t* block_length)
{
    if (data.size() < 8)
        return false;
    *last_lba = get_be32(data.data());
    *block_length = get_be32(data.data() + 4);
    return true;
}

bool decode_read_capacity16(std::span<const uint8_t> data, uint64_t* last_lba,
                            uint32_t* block_length)
{
    if (data.size() < 12)
        return false;
    *last_lba = get_be64(data.data());
    *block_length = get_be32(data.data() + 8);
    return true;
}

bool drive_capacity(uint64_t last_lba, uint32_t block_length, bool long_form,
                    DriveCapacity* capacity)
{
    *capacity = {};
    // A larger block length would make the divisor below 0, and the largest LBA would wrap to 0
    // blocks.
    if (block_length == 0 || block_length > kMebibyte ||
        last_lba == std::numeric_limits<uint64_t>::max())
        return false;
    const uint64_t blocks = last_lba + 1;
    // Dividing by blocks per MiB avoids a product of blocks and block length that could overflow.
    // With 512-byte blocks the divisor is 2048, so 1953525168 blocks give 953869 MiB.
    const uint64_t mib = blocks / (kMebibyte / block_length);
    capacity->capacity_mib =
        static_cast<uint32_t>(std::min<uint64_t>(mib, std::numeric_limits<uint32_t>::max()));
    capacity->block_size = block_length;
    capacity->blocks = long_form ? 0 : static_cast<uint32_t>(std::min<uint64_t>(
                                            blocks, std::numeric_limits<uint32_t>::max()));
    return true;
}

bool decode_dexcpt(std::span<const uint8_t> data, bool* disabled)
{
    // Byte 6 is byte 2 of the page after the 4-byte mode header; this offset holds only without
    // block descriptors.
    if (data.size() < 7)
        return false;
    *disabled = (data[6] & 0x08) != 0;
    return true;
}

uint8_t decode_predictive_failure(std::span<const uint8_t> data)
{
    if (data.size() < 10)
        return kPredictionNotAvailable;
    // The qualifier's high digit grades the prediction: 32h gives 3 + 3 = 6.
    if (data[8] == 0x5D)
        return static_cast<uint8_t>(kFailurePredicted + data[9] / 16);
    return kNoFailurePredicted;
}

uint8_t decode_rotation_class(std::span<const uint8_t> data)
{
    // Byte 5 is the page's own length; both it and the bytes received must reach the rate at bytes
    // 24 and 25.
    if (data.size() < 26 || data[5] < 22)
        return kRotationOther;
    const uint16_t rpm = get_be16(data.data() + 24);
    // Each class accepts its nominal rate plus or minus 99 rpm; a rate of 5400 is other.
    if (rpm >= 7101 && rpm <= 7299)
        return kRotation7200;
    if (rpm >= 9901 && rpm <= 10099)
        return kRotation10000;
    if (rpm >= 14901 && rpm <= 15099)
        return kRotation15000;
    return kRotationOther;
}

bool decode_grown_defects(std::span<const uint8_t> data, uint32_t* count)
{
    if (data.size() < 4)
        return false;
    const uint32_t length = get_be16(data.data() + 2);
    // The format comes from the reply, since a device may answer in another one than was asked
    // for. It sets the descriptor size: a list length of 24 in format 5 is 24 / 8 = 3 defects.
    switch (data[1] & 0x07) {
    case 0:
    case 6:
        *count = length / 4;
        break;
    case 4:
    case 5:
        *count = length / 8;
        break;
    // An unknown format still counts as an answer, with no defects.
    default:
        *count = 0;
    }
    return true;
}

bool decode_supported_log_pages(std::span<const uint8_t> data, SupportedLogPages* pages)
{
    *pages = {};
    if (data.size() < 4)
        return false;
    const size_t listed = get_be16(data.data() + 2);
    const size_t end = std::min(data.size(), 4 + listed);
    for (size_t i = 4; i < end; ++i) {
        // The upper two bits are not part of the page code.
        const uint8_t page = data[i] & 0x3F;
        pages->solid_state = pages->solid_state || page == 0x11;
        pages->wear = pages->wear || page == 0x36;
    }
    return true;
}

bool decode_identify_is_ssd(std::span<const uint8_t> identify, bool* solid_state)
{
    uint16_t rotation = 0;
    if (identify.size() < kAtaBlockLength || !identify_word(identify, 217, &rotation))
        return false;
    *solid_state = rotation == 1;
    return true;
}

bool decode_log_directory_has_wear(std::span<const uint8_t> directory, bool* present)
{
    uint16_t version = 0;
    uint16_t wear_pages = 0;
    // A directory word holds the page count of the log with the same number, so the log address
    // serves as word index: B6h is word 182, bytes 364 and 365.
    if (!identify_word(directory, 0, &version) || !identify_word(directory, kAtaWearLog, &wear_pages))
        return false;
    *present = version != 0 && wear_pages != 0;
    return true;
}

WearReading no_wear_reading()
{
    return {kWearValueNotAvailable, kWearValueNotAvailable, kWearValueNotAvailable, kWearOther, 0,
            0, false};
}

WearReading wear_from_values(uint16_t usage_hours, uint16_t wear_used, bool wear_out_flag)
{
    WearReading reading = no_wear_reading();
    reading.wear_out_flag = wear_out_flag ? 1 : 0;
    if (usage_hours == kUsageUnknown || wear_used > kWearLargest) {
        reading.wear_invalid = 1;
        return reading;  // wear status other, the values not available
    }
    reading.usage_hours = usage_hours;
    reading.wear_used = wear_used;
    // Assumes wear grows evenly with hours: 1000 hours at 2500 (25%) predict 4000 in total, so
    // 3000 remain. If either value is 0 there is no rate to project, and the remaining hours stay
    // not available.
    if (usage_hours != 0 && wear_used != 0) {
        const float used_fraction = static_cast<float>(wear_used) / 10000.0f;
        reading.remaining_hours =
            static_cast<int32_t>(static_cast<float>(usage_hours) / used_fraction -
                                 static_cast<float>(usage_hours));
    }
    const bool low = usage_hours != 0 && wear_used != 0 &&
                     static_cast<uint32_t>(reading.remaining_hours) < kLowRemainingHours;
    reading.wear_status = low ? kWearLowRemainingLife : kWearOk;
    // These steps override the low-life status, so they must come after it: 9500 to 9799 is the
    // 95% step, 9800 and up the 98% step.
    if (wear_used > 9499)
        reading.wear_status = wear_used < 9800 ? kWearUsed95Percent : kWearUsed98Percent;
    // Worn out needs both full wear and the drive's own flag; either alone leaves the status
    // chosen above.
    if (wear_used > 9999 && wear_out_flag) {
        reading.wear_status = kWearWornOut;
        reading.worn_out = true;
    }
    return reading;
}

bool decode_wear_page(std::span<const uint8_t> page, WearReading* reading)
{
    *reading = no_wear_reading();
    if (page.size() < 68 || memcmp(page.data() + 64, kWearSignature, 4) < 0)
        return false;
    *reading = wear_from_values(get_be16(page.data() + 18), get_be16(page.data() + 26),
                                (page[14] & 0x08) != 0);
    return true;
}
