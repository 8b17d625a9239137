#include "snmplib/transports/mpx_channel.h"

#include <fcntl.h>
#include <poll.h>

#include <string>

#include "common/byte_order.h"
#include "host/clock.h"
#include "host/device.h"
#include "snmplib/transports/snmpZQMPXDomain.h"

namespace {

constexpr unsigned kAfterRequestUs = 100;
// The driver has the reply ready almost at once; the wait only covers a
// management processor that answers a little late (the virtual one runs in
// another process). A silent one costs the caller this much, then the read
// finds nothing and the exchange fails.
constexpr int kReplyWaitMs = 1000;

}  // namespace

int mpx_channel_open()
{
    for (int index = 0; index < kMpxDeviceCount; ++index) {
        const std::string path = kMpxDevicePathPrefix + std::to_string(index);
        const int fd = host_device_open(path.c_str(), O_RDWR | O_EXCL);
        if (fd >= 0)
            return fd;
    }
    return -1;
}

int mpx_channel_exchange(int fd, uint16_t command, uint8_t* request, size_t request_size,
                         uint8_t* reply, size_t reply_size, int* reply_length)
{
    if (command != kMpxChannelPassThrough) {
        if (request_size < kMpxChannelHeaderSize)
            return -1;
        put_le16(request + 0, static_cast<uint16_t>(request_size));
        put_le16(request + 2, kMpxChannelMark);
        put_le16(request + 4, command);
        put_le16(request + 6, 0);
    }
    if (host_device_write(fd, request, request_size) < 0)
        return -1;
    host_sleep_microseconds(kAfterRequestUs);

    short revents = 0;
    host_device_poll(fd, POLLIN, kReplyWaitMs, &revents);
    const int n = mpx_device_read(fd, reply, reply_size);
    if (n < 0)
        return -1;
    if (reply_length)
        *reply_length = n;
    return 0;
}

void mpx_channel_close(int fd)
{
    if (fd != -1)
        host_device_close(fd);
}
