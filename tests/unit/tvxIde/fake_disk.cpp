#include "tests/unit/tvxIde/fake_disk.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/byte_order.h"
#include "host/device.h"

namespace {

constexpr int kFirstFakeFd = 7000;

std::map<std::string, FakeAtaDisk*> g_by_path;
std::map<int, FakeAtaDisk*> g_by_fd;
int g_next_fd = kFirstFakeFd;

void put_ata_text(std::vector<uint8_t>& block, size_t offset, const std::string& text,
                  size_t length)
{
    std::string padded = text.substr(0, length);
    padded.resize(length, ' ');
    for (size_t i = 0; i < length; i += 2) {
        block[offset + i] = static_cast<uint8_t>(padded[i + 1]);
        block[offset + i + 1] = static_cast<uint8_t>(padded[i]);
    }
}

FakeCommand command_of(const uint8_t* cdb, uint8_t length)
{
    if (cdb[0] == 0x12 && length == 6 && (cdb[1] & 1) && cdb[2] == 0x80)
        return FakeCommand::unit_serial;
    if (cdb[0] == 0x4D && length == 10)
        return (cdb[2] & 0x3F) == 0x2F   ? FakeCommand::ie_log
               : (cdb[2] & 0x3F) == 0x0D ? FakeCommand::temperature_log
                                         : FakeCommand::other;
    if (cdb[0] != 0x85 || length != 16)
        return FakeCommand::other;
    if (cdb[14] == 0xEC)
        return FakeCommand::identify;
    if (cdb[14] == 0xB0 && cdb[4] == 0xDA)
        return FakeCommand::smart_status;
    if (cdb[14] == 0xB0 && cdb[4] == 0xD5 && cdb[8] == 0xE0)
        return FakeCommand::sct_status;
    if (cdb[14] == 0x2F && cdb[8] == 0x04)
        return FakeCommand::devstat;
    return FakeCommand::other;
}

ScriptedReply invalid_opcode()
{
    ScriptedReply reply;
    reply.status = 0x02;
    reply.driver_status = 0x08;
    reply.sense = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x20, 0, 0, 0, 0, 0};
    return reply;
}

ScriptedReply answer(const FakeAtaDisk& disk, FakeCommand command, const uint8_t* cdb)
{
    ScriptedReply reply;
    switch (command) {
    case FakeCommand::unit_serial: {
        std::string serial = disk.serial;
        serial.resize(20, ' ');
        reply.data = {0, 0x80, 0, static_cast<uint8_t>(serial.size())};
        reply.data.insert(reply.data.end(), serial.begin(), serial.end());
        break;
    }
    case FakeCommand::identify:
        reply.data = identify_block(disk.firmware);
        break;
    case FakeCommand::smart_status:
        reply.status = 0x02;
        reply.driver_status = 0x08;
        reply.sense = disk.threshold_exceeded
                          ? ata_return_sense_in(disk.sense_layout, 0x01, 0xF4, 0x2C)
                          : ata_return_sense_in(disk.sense_layout, 0x01, 0x4F, 0xC2);
        break;
    case FakeCommand::sct_status:
        reply.data = sct_status_block(static_cast<uint8_t>(disk.temperature),
                                      static_cast<uint8_t>(disk.max_temperature));
        break;
    case FakeCommand::devstat:
        if (cdb[10] == 0x01)
            reply.data = devstat_page(0x01, {{16, static_cast<uint64_t>(disk.power_on_hours)}});
        else if (cdb[10] == 0x05)
            reply.data = devstat_page(0x05, {{8, static_cast<uint64_t>(disk.temperature)},
                                             {88, static_cast<uint64_t>(disk.max_temperature)}});
        else if (cdb[10] == 0x07 && disk.percentage_used >= 0)
            reply.data = devstat_page(0x07, {{8, static_cast<uint64_t>(disk.percentage_used)}});
        else
            reply = invalid_opcode();
        break;
    default:
        reply = invalid_opcode();
    }
    return reply;
}

int fake_open(const char* path, int)
{
    const auto found = g_by_path.find(path);
    if (found == g_by_path.end() || !found->second->opens) {
        errno = ENODEV;
        return -1;
    }
    ++found->second->opens_seen;
    g_by_fd[g_next_fd] = found->second;
    return g_next_fd++;
}

int fake_scsi_command(int fd, ScsiCommand* command)
{
    FakeAtaDisk* disk = g_by_fd.at(fd);
    ++disk->round_trips;
    const FakeCommand which = command_of(command->cdb, command->cdb_length);
    const auto scripted = disk->scripted.find(which);
    const ScriptedReply reply =
        scripted != disk->scripted.end() ? scripted->second : answer(*disk, which, command->cdb);
    if (reply.call_errno) {
        errno = reply.call_errno;
        return -1;
    }
    command->status = reply.status;
    command->masked_status = static_cast<uint8_t>(reply.status >> 1);
    command->host_status = reply.host_status;
    command->driver_status = reply.driver_status;
    const size_t sense = std::min<size_t>(reply.sense.size(), command->max_sense_length);
    if (sense)
        memcpy(command->sense, reply.sense.data(), sense);
    command->sense_written = static_cast<uint8_t>(sense);
    size_t data = 0;
    if (command->direction == ScsiDirection::from_device) {
        data = std::min<size_t>(reply.data.size(), command->data_length);
        if (data)
            memcpy(command->data, reply.data.data(), data);
    }
    command->residual = reply.residual_set ? reply.residual
                                           : static_cast<int32_t>(command->data_length - data);
    return 0;
}

int fake_close(int fd)
{
    g_by_fd.erase(fd);
    return 0;
}

const DeviceOps kFakeDiskOps = {fake_open, nullptr, nullptr, nullptr, fake_scsi_command,
                                nullptr,   fake_close};

}  // namespace

void install_fake_disk(const std::string& path, FakeAtaDisk* disk)
{
    g_by_path[path] = disk;
    host_device_install_fake(path.c_str(), &kFakeDiskOps);
}

void remove_fake_disks()
{
    for (const auto& [path, disk] : g_by_path)
        host_device_install_fake(path.c_str(), nullptr);
    g_by_path.clear();
    g_by_fd.clear();
}

std::vector<uint8_t> identify_block(const std::string& firmware, bool with_checksum)
{
    std::vector<uint8_t> block(512, 0);
    put_le16(&block[0], 0x0040);
    put_ata_text(block, 46, firmware, 8);
    put_ata_text(block, 54, "ZOG TEST SSD", 40);
    if (with_checksum) {
        block[510] = 0xA5;
        uint8_t sum = 0;
        for (size_t i = 0; i < 511; ++i)
            sum = static_cast<uint8_t>(sum + block[i]);
        block[511] = static_cast<uint8_t>(-sum);
    }
    return block;
}

std::vector<uint8_t> devstat_page(uint8_t page, const std::map<size_t, uint64_t>& values)
{
    std::vector<uint8_t> block(512, 0);
    put_le16(&block[0], 1);
    block[2] = page;
    for (const auto& [offset, value] : values)
        put_le64(&block[offset], value | (uint64_t{0xC0} << 56));
    return block;
}

std::vector<uint8_t> sct_status_block(uint8_t temperature, uint8_t max_operating)
{
    std::vector<uint8_t> block(512, 0);
    put_le16(&block[0], 3);
    block[200] = temperature;
    block[205] = max_operating;
    return block;
}

std::vector<uint8_t> ata_return_sense(uint8_t key, uint8_t lba_mid, uint8_t lba_high,
                                      uint8_t status)
{
    return {0x72, key, 0x00, 0x1D, 0, 0, 0, 14, 0x09, 0x0C, 0, 0, 0, 0, 0, 0, 0, lba_mid, 0,
            lba_high, 0, status};
}

std::vector<uint8_t> ata_return_fixed_sense(uint8_t key, uint8_t lba_mid, uint8_t lba_high,
                                            uint8_t status)
{
    return {0x70, 0, key, 0, status, 0, 0, 10, 0, 0, lba_mid, lba_high, 0x00, 0x1D, 0, 0, 0, 0};
}

std::vector<uint8_t> ata_return_esxi_sense(uint8_t key, uint8_t lba_mid, uint8_t lba_high,
                                           uint8_t status)
{
    std::vector<uint8_t> sense = {0x70, 0, key, 0, 0, 0, 0, 24, 0, 0, 0, 0, 0x00, 0x1D, 0, 0, 0, 0};
    const std::vector<uint8_t> descriptor = ata_return_sense(key, lba_mid, lba_high, status);
    sense.insert(sense.end(), descriptor.begin() + 8, descriptor.end());
    return sense;
}

std::vector<uint8_t> ata_return_sense_in(SenseLayout layout, uint8_t key, uint8_t lba_mid,
                                         uint8_t lba_high, uint8_t status)
{
    switch (layout) {
    case SenseLayout::descriptor:
        return ata_return_sense(key, lba_mid, lba_high, status);
    case SenseLayout::fixed:
        return ata_return_fixed_sense(key, lba_mid, lba_high, status);
    case SenseLayout::esxi:
        break;
    }
    return ata_return_esxi_sense(key, lba_mid, lba_high, status);
}
