// SCSI pass-through and flat ioctls on virtual storage nodes, end to end
// against the virtual host's device server (sim/tools/zog-test-device):
// long ESXi disk paths, shared opens, sense data, and replies that do not
// fit the caller's buffers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <scsi/sg.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "host/device.h"
#include "tests/unit/host/device_side.h"
#include "tests/unit/support/test_support.h"

namespace {

// As ESXi names a SATA disk: the model and serial padded with underscores.
const std::string kLongDisk =
    "/vmfs/devices/disks/t10.ATA_____ZOG_TEST_DISK_SSD_MZ7LH480HAHQ2D00005___________"
    "S45PNA0M512345______";
const std::string kSecondDisk = "/vmfs/devices/disks/naa.5000c500a1b2c3d4";
const std::string kOversized = "/dev/sg7";
const std::string kLate = "/vmfs/devices/disks/mpx.vmhba32:C0:T0:L0";
constexpr uint8_t kGuard = 0xA5;

class VirtualPassThrough : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_GT((root.path() + kLongDisk).size(), 108u) << "the path must not fit a socket address";
        ASSERT_TRUE(device_side.ready()) << device_side.output();
    }

    TemporaryHostRoot root;
    DeviceSide device_side{root.path(),
                           {"--disk", kLongDisk + "=S45PNA0M512345", "--disk",
                            kSecondDisk + "=ZA1B2C3D", "--oversized", kOversized, "--late", kLate}};
};

// A command block with its buffers, guard bytes after each.
struct Command {
    Command(std::vector<uint8_t> block, ScsiDirection direction, uint32_t data_length,
            uint8_t sense_length)
        : cdb(std::move(block)), data(data_length + 16, kGuard), sense(sense_length + 16, kGuard)
    {
        io.cdb = cdb.data();
        io.cdb_length = static_cast<uint8_t>(cdb.size());
        io.direction = direction;
        io.data = data.data();
        io.data_length = data_length;
        io.sense = sense.data();
        io.max_sense_length = sense_length;
        io.timeout_ms = 2000;
    }
    bool guards_intact() const
    {
        for (size_t i = io.data_length; i < data.size(); ++i)
            if (data[i] != kGuard)
                return false;
        for (size_t i = io.max_sense_length; i < sense.size(); ++i)
            if (sense[i] != kGuard)
                return false;
        return true;
    }
    std::string text(size_t offset, size_t length) const
    {
        return std::string(reinterpret_cast<const char*>(data.data()) + offset, length);
    }

    std::vector<uint8_t> cdb;
    std::vector<uint8_t> data;
    std::vector<uint8_t> sense;
    ScsiCommand io{};
};

Command inquiry(uint8_t evpd, uint8_t page, uint16_t allocation, uint32_t data_length)
{
    return Command({0x12, evpd, page, static_cast<uint8_t>(allocation >> 8),
                    static_cast<uint8_t>(allocation), 0},
                   ScsiDirection::from_device, data_length, 32);
}

Command smart_return_status(uint8_t sense_length)
{
    return Command({0x85, 0x06, 0x2C, 0x00, 0xDA, 0x00, 0x00, 0x00, 0x00, 0x00, 0x4F, 0x00, 0xC2,
                    0x00, 0xB0, 0x00},
                   ScsiDirection::none, 0, sense_length);
}

Command identify_device(uint32_t data_length)
{
    return Command({0x85, 0x08, 0x0E, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                    0x00, 0xEC, 0x00},
                   ScsiDirection::from_device, data_length, 32);
}

// The unit serial number page's serial.
std::string serial_of(int fd)
{
    Command page = inquiry(0x01, 0x80, 252, 256);
    if (host_device_scsi_command(fd, &page.io) != 0 || page.io.status != 0 || page.data[1] != 0x80)
        return "(failed)";
    return page.text(4, get_be16(&page.data[2]));
}

TEST_F(VirtualPassThrough, InquiryReachesADiskWhosePathIsLongerThanASocketAddress)
{
    const int fd = host_device_open(kLongDisk.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0) << strerror(errno);

    Command standard = inquiry(0, 0, 96, 96);
    ASSERT_EQ(host_device_scsi_command(fd, &standard.io), 0) << strerror(errno);
    EXPECT_EQ(standard.io.status, 0);
    EXPECT_EQ(standard.io.info, static_cast<uint32_t>(SG_INFO_OK));
    EXPECT_EQ(standard.text(8, 8), "ATA     ");
    EXPECT_EQ(standard.text(16, 16), "ZOG TEST DISK   ");
    EXPECT_EQ(standard.io.residual, 96 - 36);
    EXPECT_EQ(standard.io.sense_written, 0);

    EXPECT_EQ(serial_of(fd), "S45PNA0M512345");
    EXPECT_EQ(host_device_close(fd), 0);
}

TEST_F(VirtualPassThrough, AtaPassThroughReturnsRegistersInDescriptorSense)
{
    const int fd = host_device_open(kLongDisk.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);

    Command smart = smart_return_status(32);
    ASSERT_EQ(host_device_scsi_command(fd, &smart.io), 0);
    EXPECT_EQ(smart.io.status, 0x02);  // CHECK CONDITION
    EXPECT_EQ(smart.io.masked_status, 0x01);
    EXPECT_EQ(smart.io.driver_status, 0x08);
    EXPECT_EQ(smart.io.info & SG_INFO_OK_MASK, static_cast<uint32_t>(SG_INFO_CHECK));
    ASSERT_EQ(smart.io.sense_written, 22);
    EXPECT_EQ(smart.sense[0], 0x72);
    EXPECT_EQ(smart.sense[1] & 0x0F, 0x01);  // recovered error
    EXPECT_EQ(smart.sense[3], 0x1D);         // ATA pass-through information available
    EXPECT_EQ(smart.sense[8], 0x09);         // ATA status return descriptor
    EXPECT_EQ(smart.sense[17], 0x4F);        // LBA mid: no threshold exceeded
    EXPECT_EQ(smart.sense[19], 0xC2);        // LBA high
    EXPECT_TRUE(smart.guards_intact());

    Command identify = identify_device(512);
    ASSERT_EQ(host_device_scsi_command(fd, &identify.io), 0);
    EXPECT_EQ(identify.io.status, 0);
    EXPECT_EQ(identify.io.residual, 0);
    // Words 10-19 hold the serial number, each word's bytes swapped.
    std::string serial;
    for (size_t i = 20; i < 40; i += 2)
        serial += {static_cast<char>(identify.data[i + 1]), static_cast<char>(identify.data[i])};
    EXPECT_EQ(serial, "S45PNA0M512345      ");
    host_device_close(fd);
}

TEST_F(VirtualPassThrough, UnknownCommandsAreIllegalRequests)
{
    const int fd = host_device_open(kLongDisk.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    Command test_unit_ready({0x00, 0, 0, 0, 0, 0}, ScsiDirection::none, 0, 32);
    Command missing_page = inquiry(0x01, 0xB1, 252, 256);
    for (Command* c : {&test_unit_ready, &missing_page}) {
        ASSERT_EQ(host_device_scsi_command(fd, &c->io), 0);
        EXPECT_EQ(c->io.status, 0x02);
        ASSERT_EQ(c->io.sense_written, 18);
        EXPECT_EQ(c->sense[0], 0x70);
        EXPECT_EQ(c->sense[2] & 0x0F, 0x05);  // illegal request
    }
    EXPECT_EQ(test_unit_ready.sense[12], 0x20);  // invalid operation code
    EXPECT_EQ(missing_page.sense[12], 0x24);     // invalid field in cdb
    host_device_close(fd);
}

TEST_F(VirtualPassThrough, TwoDisksAndTwoOpensOfOneAnswerAtOnce)
{
    const int first = host_device_open(kLongDisk.c_str(), O_RDWR);
    const int again = host_device_open(kLongDisk.c_str(), O_RDWR);
    const int second = host_device_open(kSecondDisk.c_str(), O_RDWR);
    ASSERT_GE(first, 0);
    ASSERT_GE(again, 0);
    ASSERT_GE(second, 0);
    EXPECT_EQ(serial_of(second), "ZA1B2C3D");
    EXPECT_EQ(serial_of(first), "S45PNA0M512345");
    EXPECT_EQ(serial_of(again), "S45PNA0M512345");
    for (int fd : {first, again, second})
        EXPECT_EQ(host_device_close(fd), 0);
}

TEST_F(VirtualPassThrough, SenseAndDataStopAtTheCallersLengths)
{
    const int fd = host_device_open(kLongDisk.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);

    Command smart = smart_return_status(8);
    ASSERT_EQ(host_device_scsi_command(fd, &smart.io), 0);
    EXPECT_EQ(smart.io.sense_written, 8);
    EXPECT_EQ(smart.sense[0], 0x72);

    // The command block asks for 252 bytes, the caller has room for 6.
    Command page = inquiry(0x01, 0x80, 252, 6);
    ASSERT_EQ(host_device_scsi_command(fd, &page.io), 0);
    EXPECT_EQ(page.text(4, 2), "S4");
    EXPECT_EQ(page.io.residual, 0);

    Command no_sense_room = smart_return_status(0);
    no_sense_room.io.sense = nullptr;
    ASSERT_EQ(host_device_scsi_command(fd, &no_sense_room.io), 0);
    EXPECT_EQ(no_sense_room.io.sense_written, 0);
    EXPECT_EQ(no_sense_room.io.status, 0x02);

    for (const Command* c : {&smart, &page, &no_sense_room})
        EXPECT_TRUE(c->guards_intact());
    host_device_close(fd);
}

TEST_F(VirtualPassThrough, OversizedRepliesStayInsideTheCallersBuffers)
{
    const int fd = host_device_open(kOversized.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    Command command = inquiry(0, 0, 36, 36);
    ASSERT_EQ(host_device_scsi_command(fd, &command.io), 0);
    EXPECT_EQ(command.io.sense_written, 32);
    EXPECT_EQ(command.io.residual, 0);  // the device's own -5 is not believed
    EXPECT_EQ(command.data[35], 0xEE);
    EXPECT_TRUE(command.guards_intact());

    std::vector<uint8_t> buffer(64, kGuard);
    EXPECT_EQ(host_device_ioctl(fd, 0xCC770002, buffer.data(), 48), 0);
    EXPECT_EQ(buffer[47], 0xEE);
    EXPECT_EQ(buffer[48], kGuard);
    host_device_close(fd);
}

TEST_F(VirtualPassThrough, FlatIoctlsCarryTheirBufferBothWays)
{
    const int fd = host_device_open(kSecondDisk.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    sg_scsi_id id{};
    id.host_no = -1;
    ASSERT_EQ(host_device_ioctl(fd, SG_GET_SCSI_ID, &id, sizeof(id)), 0) << strerror(errno);
    EXPECT_EQ(id.host_no, 2);
    EXPECT_EQ(id.scsi_id, 5);
    EXPECT_EQ(id.scsi_type, 0);
    EXPECT_EQ(id.d_queue_depth, 32);

    uint8_t buffer[16] = {};
    errno = 0;
    EXPECT_EQ(host_device_ioctl(fd, 0x80705A14, buffer, sizeof(buffer)), -1);
    EXPECT_EQ(errno, ENOTTY);  // what the device does not know
    EXPECT_EQ(host_device_ioctl(fd, SG_IO, buffer, sizeof(buffer)), -1);
    EXPECT_EQ(errno, EINVAL);  // SCSI commands have their own call
    host_device_close(fd);
}

TEST_F(VirtualPassThrough, ACommandTheDeviceDoesNotFinishInTimeTimesOut)
{
    const int fd = host_device_open(kLate.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    Command hurried = inquiry(0, 0, 36, 36);
    hurried.io.timeout_ms = 100;
    ASSERT_EQ(host_device_scsi_command(fd, &hurried.io), 0);
    EXPECT_EQ(hurried.io.host_status, 0x03);  // timed out
    EXPECT_EQ(hurried.io.info & SG_INFO_OK_MASK, static_cast<uint32_t>(SG_INFO_CHECK));
    EXPECT_EQ(hurried.io.residual, 36);
    // The late answer to the first command is not taken for the next one's.
    EXPECT_EQ(serial_of(fd), "LATE0001");
    host_device_close(fd);
}

TEST_F(VirtualPassThrough, MalformedCommandsNeverReachTheDevice)
{
    const int fd = host_device_open(kSecondDisk.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    Command no_block = inquiry(0, 0, 36, 36);
    no_block.io.cdb_length = 0;
    Command no_data = inquiry(0, 0, 36, 36);
    no_data.io.data = nullptr;
    errno = 0;
    EXPECT_EQ(host_device_scsi_command(fd, &no_block.io), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(host_device_scsi_command(fd, &no_data.io), -1);
    EXPECT_EQ(errno, EFAULT);
    EXPECT_EQ(serial_of(fd), "ZA1B2C3D");
    host_device_close(fd);
}

TEST(VirtualStorageNode, ADeviceThatGoesAwayReadsAsENODEV)
{
    TemporaryHostRoot root;
    auto device_side = std::make_unique<DeviceSide>(
        root.path(), std::vector<std::string>{"--disk", kSecondDisk + "=ZA1B2C3D"});
    ASSERT_TRUE(device_side->ready());
    const int fd = host_device_open(kSecondDisk.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    device_side.reset();
    Command command = inquiry(0, 0, 36, 36);
    errno = 0;
    EXPECT_EQ(host_device_scsi_command(fd, &command.io), -1);
    EXPECT_EQ(errno, ENODEV);
    host_device_close(fd);
    EXPECT_EQ(host_device_open(kSecondDisk.c_str(), O_RDWR), -1);
}

}  // namespace
