// The command channel against an in-process channel device: which device it
// takes, the request header, the pass-through case and its failures.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>

#include "snmplib/transports/mpx_channel.h"
#include "tests/unit/support/test_support.h"
#include "tests/unit/transport/fake_mpx_device.h"

namespace {

class MpxChannel : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeClock::install();
        device = &FakeMpxDevice::install();
    }
    void TearDown() override
    {
        FakeMpxDevice::uninstall();
        FakeClock::uninstall();
    }
    FakeMpxDevice* device = nullptr;
};

TEST_F(MpxChannel, TakesTheLowestFreeDevice)
{
    device->busy = {0, 1};
    const int fd = mpx_channel_open();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(device->opened_index, 2);
    mpx_channel_close(fd);
    EXPECT_FALSE(device->open);

    for (int i = 0; i < 16; ++i)
        device->busy.insert(i);
    EXPECT_EQ(mpx_channel_open(), -1);
    mpx_channel_close(-1);  // nothing to close
}

TEST_F(MpxChannel, FramesTheRequestAndZeroFillsAShortReply)
{
    const int fd = mpx_channel_open();
    device->queue_frame({0x10, 0x00, 0xAD, 0xDE, 0x20, 0x81});
    uint8_t request[12] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4};
    uint8_t reply[276];
    memset(reply, 0x5A, sizeof(reply));
    int length = -1;
    ASSERT_EQ(mpx_channel_exchange(fd, 0x120, request, sizeof(request), reply, sizeof(reply),
                                   &length),
              0);
    ASSERT_EQ(device->written.size(), 1u);
    EXPECT_EQ(device->written[0], (Bytes{12, 0, 0xAD, 0xDE, 0x20, 0x01, 0, 0, 1, 2, 3, 4}));
    EXPECT_EQ(length, 6);
    EXPECT_EQ(reply[5], 0x81);
    for (size_t i = 6; i < sizeof(reply); ++i)
        ASSERT_EQ(reply[i], 0) << "byte " << i;
    mpx_channel_close(fd);
}

TEST_F(MpxChannel, PassThroughKeepsTheCallersHeader)
{
    const int fd = mpx_channel_open();
    device->queue_frame({1});
    uint8_t request[8] = {9, 8, 7, 6, 5, 4, 3, 2};
    uint8_t reply[16];
    ASSERT_EQ(mpx_channel_exchange(fd, kMpxChannelPassThrough, request, sizeof(request), reply,
                                   sizeof(reply), nullptr),
              0);
    EXPECT_EQ(device->written.at(0), (Bytes{9, 8, 7, 6, 5, 4, 3, 2}));
    mpx_channel_close(fd);
}

TEST_F(MpxChannel, AFailedWriteOrReadFailsTheExchange)
{
    const int fd = mpx_channel_open();
    uint8_t request[8] = {};
    uint8_t reply[16];
    int length = 77;

    device->write_errors.push_back(EIO);
    EXPECT_EQ(mpx_channel_exchange(fd, 0x32, request, 8, reply, sizeof(reply), &length), -1);

    // No reply at all: the read finds nothing.
    EXPECT_EQ(mpx_channel_exchange(fd, 0x32, request, 8, reply, sizeof(reply), &length), -1);

    device->reads.push_back({{}, ENODEV});
    EXPECT_EQ(mpx_channel_exchange(fd, 0x32, request, 8, reply, sizeof(reply), &length), -1);
    EXPECT_EQ(length, 77);
    mpx_channel_close(fd);
}

}  // namespace
