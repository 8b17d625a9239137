// The storage pass-through replies: every decoder over the bytes as they
// stand, and the whole family over a disk whose every reply (status, host
// and driver status, residual, sense and data) comes from the input, so the
// checks before the decoders see every combination.
//
// Input: status, host status, driver status, a residual byte, a sense
// length byte, then the sense bytes, then the data of every reply.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "host/device.h"
#include "tvxIde/data_access/ata_disk_health.h"
#include "tvxIde/data_access/scsi_commands.h"
#include "tvxIde/data_access/scsi_passthrough.h"

namespace {

constexpr char kDisk[] = "/vmfs/devices/disks/fuzz";
constexpr int kFd = 9000;
std::span<const uint8_t> g_input;
volatile int g_sink;  // keeps the decoders' results

int fuzz_open(const char*, int)
{
    return kFd;
}

int fuzz_close(int)
{
    return 0;
}

int fuzz_scsi_command(int, ScsiCommand* command)
{
    if (g_input.size() < 5) {
        errno = EIO;
        return -1;
    }
    command->status = g_input[0];
    command->masked_status = static_cast<uint8_t>(g_input[0] >> 1);
    command->host_status = g_input[1];
    command->driver_status = g_input[2];
    const size_t sense = std::min<size_t>(
        {g_input[4], g_input.size() - 5, static_cast<size_t>(command->max_sense_length)});
    if (sense)
        memcpy(command->sense, g_input.data() + 5, sense);
    command->sense_written = static_cast<uint8_t>(sense);
    const std::span<const uint8_t> data = g_input.subspan(5 + sense);
    size_t copied = 0;
    if (command->direction == ScsiDirection::from_device) {
        copied = std::min<size_t>(data.size(), command->data_length);
        if (copied)
            memcpy(command->data, data.data(), copied);
    }
    // A residual as the device says it, which need not match what came.
    command->residual = static_cast<int8_t>(g_input[3]) + static_cast<int32_t>(command->data_length - copied);
    return 0;
}

const DeviceOps kFuzzDisk = {fuzz_open, nullptr, nullptr, nullptr, fuzz_scsi_command, nullptr,
                             fuzz_close};

void decode_everything(std::span<const uint8_t> bytes)
{
    char text[65];
    char revision[kFirmwareRevisionLength + 1];
    AtaLogPage page{};
    memcpy(page.bytes, bytes.data(), std::min(bytes.size(), sizeof(page.bytes)));
    ScsiLogPage log{};
    // Summed without overflow: only that each decoder ran matters.
    const int64_t results[] = {
        decode_smart_return_status(bytes),
        decode_unit_serial(bytes, text, sizeof(text)),
        decode_identify_firmware(bytes, revision),
        decode_ie_temperature(bytes),
        copy_temperature_log_page(bytes, &log) ? get_log_temp(log) + get_log_ref_temp(log) : 0,
        devstat_power_on_hours(page),
        devstat_percentage_used(page),
        get_devstat_temp(page) + get_devstat_max_temp(page),
        sct_status_is_readable(page) + sct_current_temperature(page) +
            sct_max_operating_temperature(page),
    };
    uint64_t sum = 0;
    for (int64_t result : results)
        sum += static_cast<uint64_t>(result);
    g_sink = static_cast<int>(sum & 0xFF);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool installed = false;
    if (!installed) {
        host_device_install_fake(kDisk, &kFuzzDisk);
        installed = true;
    }
    g_input = std::span<const uint8_t>(data, size);
    decode_everything(g_input);

    char serial[64];
    get_unit_sn(kDisk, serial, sizeof(serial));
    const AtaDiskReadings readings = read_ata_disk(kDisk, true);
    get_remaining_hours(readings.power_on_hours, readings.percentage_used);
    const int fd = host_device_open(kDisk, 0);
    ScsiLogPage log;
    if (get_temp_log_page(fd, &log) == 0)
        get_log_temp(log);
    get_ie_temperature(fd);
    AtaLogPage page;
    if (get_devstat_page(fd, kDevstatTemperaturePage, &page) == 0)
        get_devstat_temp(page);
    host_device_close(fd);
    return 0;
}
