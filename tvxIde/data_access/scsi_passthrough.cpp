#include "tvxIde/data_access/scsi_passthrough.h"

#include <fcntl.h>
#include <scsi/scsi.h>

#include <algorithm>
#include <cstring>

namespace {

// Time-outs of the commands, in milliseconds.
constexpr uint32_t kInquiryTimeoutMs = 60000;
constexpr uint32_t kLogReadTimeoutMs = 60000;
constexpr uint32_t kSmartTimeoutMs = 20000;

// The SCSI generic driver's result fields: the driver status's low nibble
// is the driver's own verdict (its high nibble only suggests what to do).
constexpr uint16_t kDriverStatusMask = 0x0F;
constexpr uint16_t kDriverSense = 0x08;
constexpr uint8_t kStatusGood = 0x00;
constexpr uint8_t kStatusCheckCondition = CHECK_CONDITION << 1;  // <scsi/scsi.h> has it masked

// What the command ended with, from the status byte and its masked copy
// (some drivers fill only the latter).
bool status_is(const ScsiCommand& command, uint8_t status)
{
    return command.status == status && command.masked_status == (status >> 1);
}

// A command that reads one buffer from the device and ends with GOOD: the
// bytes that came, or none.
template <size_t N>
std::span<const uint8_t> read_from_device(int fd, std::span<const uint8_t> cdb, uint8_t (&buffer)[N],
                                          uint32_t length, uint32_t timeout_ms)
{
    uint8_t sense[kScsiSenseBufferSize];
    const ScsiReply reply =
        send_scsi_command(fd, cdb, ScsiDirection::from_device,
                          std::span<uint8_t>(buffer, std::min<size_t>(length, N)), sense, timeout_ms);
    return reply.good ? reply.data : std::span<const uint8_t>();
}

// A whole 512-byte ATA log page, or -1 with the copy zeroed.
int read_log_page(int fd, std::span<const uint8_t> cdb, uint32_t timeout_ms, AtaLogPage* copy)
{
    uint8_t buffer[kAtaLogPageSize];
    const std::span<const uint8_t> data =
        read_from_device(fd, cdb, buffer, sizeof(buffer), timeout_ms);
    *copy = {};
    if (data.size() != kAtaLogPageSize)
        return -1;
    memcpy(copy->bytes, data.data(), kAtaLogPageSize);
    return 0;
}

}  // namespace

ScsiReply send_scsi_command(int fd, std::span<const uint8_t> cdb, ScsiDirection direction,
                            std::span<uint8_t> data, std::span<uint8_t> sense,
                            uint32_t timeout_ms)
{
    std::fill(data.begin(), data.end(), 0);
    std::fill(sense.begin(), sense.end(), 0);
    ScsiCommand command{};
    command.cdb = cdb.data();
    command.cdb_length = static_cast<uint8_t>(cdb.size());
    command.direction = data.empty() ? ScsiDirection::none : direction;
    command.data = data.empty() ? nullptr : data.data();
    command.data_length = static_cast<uint32_t>(data.size());
    command.sense = sense.empty() ? nullptr : sense.data();
    command.max_sense_length = static_cast<uint8_t>(std::min<size_t>(sense.size(), UINT8_MAX));
    command.timeout_ms = timeout_ms;

    ScsiReply reply{};
    if (cdb.empty() || cdb.size() > UINT8_MAX || host_device_scsi_command(fd, &command) != 0)
        return reply;
    const uint16_t driver = command.driver_status & kDriverStatusMask;
    if (command.host_status != 0 || (driver != 0 && driver != kDriverSense) ||
        command.residual < 0 || static_cast<uint32_t>(command.residual) > command.data_length)
        return reply;
    reply.completed = true;
    reply.good = status_is(command, kStatusGood);
    reply.check_condition = status_is(command, kStatusCheckCondition);
    if (command.direction == ScsiDirection::from_device)
        reply.data = data.first(command.data_length - static_cast<uint32_t>(command.residual));
    reply.sense = sense.first(std::min<size_t>(command.sense_written, command.max_sense_length));
    return reply;
}

int get_unit_sn(const char* path, char* destination, size_t size)
{
    if (size > 0)
        destination[0] = '\0';
    const int fd = host_device_open(path, O_RDWR | O_NONBLOCK);
    if (fd < 0)
        return 1;
    uint8_t buffer[256];
    const std::span<const uint8_t> page = read_from_device(
        fd, kUnitSerialInquiryCdb, buffer, kUnitSerialInquiryLength, kInquiryTimeoutMs);
    host_device_close(fd);
    return decode_unit_serial(page, destination, size) ? 0 : 1;
}

int get_devstat_page(int fd, uint8_t page, AtaLogPage* copy)
{
    const AtaPassThroughCdb cdb = device_statistics_cdb(page);
    if (read_log_page(fd, cdb.bytes, kLogReadTimeoutMs, copy) != 0)
        return -1;
    if (!devstat_page_is(*copy, page)) {
        *copy = {};
        return -1;
    }
    return 0;
}

int64_t get_power_on_hours(int fd)
{
    AtaLogPage copy;
    return get_devstat_page(fd, kDevstatGeneralPage, &copy) == 0 ? devstat_power_on_hours(copy)
                                                                  : -1;
}

int get_ssd_pct_used(int fd)
{
    AtaLogPage copy;
    return get_devstat_page(fd, kDevstatSolidStatePage, &copy) == 0
               ? devstat_percentage_used(copy)
               : -1;
}

int get_sata_health(int fd)
{
    uint8_t sense[kScsiSenseBufferSize];
    const ScsiReply reply = send_scsi_command(fd, kSmartReturnStatusCdb, ScsiDirection::none, {},
                                              sense, kSmartTimeoutMs);
    // The registers come back only with the check condition the command asks for.
    if (!reply.check_condition)
        return kSmartStatusUnknown;
    return decode_smart_return_status(reply.sense);
}

int get_fw_rev(int fd, char (&revision)[kFirmwareRevisionLength + 1])
{
    uint8_t buffer[512];
    const std::span<const uint8_t> identify =
        read_from_device(fd, kIdentifyDeviceCdb, buffer, sizeof(buffer), kLogReadTimeoutMs);
    return decode_identify_firmware(identify, revision) ? 0 : -1;
}

int get_sct_status(int fd, AtaLogPage* copy)
{
    if (read_log_page(fd, kSctStatusCdb, kSmartTimeoutMs, copy) != 0)
        return -1;
    if (!sct_status_is_readable(*copy)) {
        *copy = {};
        return -1;
    }
    return 0;
}

int get_ie_temperature(int fd)
{
    uint8_t buffer[kInformationalExceptionsLogLength];
    return decode_ie_temperature(read_from_device(fd, kInformationalExceptionsLogSenseCdb, buffer,
                                                  sizeof(buffer), kLogReadTimeoutMs));
}

int get_temp_log_page(int fd, ScsiLogPage* copy)
{
    uint8_t buffer[kTemperatureLogPageSize];
    const std::span<const uint8_t> page =
        read_from_device(fd, kTemperatureLogSenseCdb, buffer, sizeof(buffer), kLogReadTimeoutMs);
    return copy_temperature_log_page(page, copy) ? 0 : -1;
}
