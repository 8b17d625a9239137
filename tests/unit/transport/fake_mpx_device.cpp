#include "tests/unit/transport/fake_mpx_device.h"

#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/byte_order.h"
#include "host/device.h"
#include "snmplib/transports/snmpZQMPXDomain.h"

namespace {

FakeMpxDevice* g_device = nullptr;
constexpr int kFdBase = 500;

int fake_open(const char* path, int)
{
    const std::string text = path;
    const int index = std::stoi(text.substr(text.find_last_not_of("0123456789") + 1));
    if (g_device->busy.count(index) || g_device->open) {
        errno = EBUSY;
        return -1;
    }
    g_device->open = true;
    g_device->opened_index = index;
    return kFdBase + index;
}

ssize_t fake_write(int, const void* data, size_t length)
{
    if (!g_device->write_errors.empty()) {
        errno = g_device->write_errors.front();
        g_device->write_errors.pop_front();
        return -1;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    g_device->written.emplace_back(bytes, bytes + length);
    if (g_device->answer_control && length == 12 && le16(g_device->written.back(), 4) == 0x0093)
        g_device->queue_frame(control_reply(0, 0));
    return static_cast<ssize_t>(length);
}

int fake_read_frame(int, unsigned long, void* buffer, size_t size)
{
    if (g_device->reads.empty()) {
        errno = EAGAIN;
        return -1;
    }
    FakeMpxDevice::ReadStep step = g_device->reads.front();
    g_device->reads.pop_front();
    if (step.error != 0) {
        errno = step.error;
        return -1;
    }
    const size_t delivered = step.frame.size() < size ? step.frame.size() : size;
    if (delivered > 0)
        memcpy(buffer, step.frame.data(), delivered);
    return static_cast<int>(step.frame.size());
}

int fake_poll(int, short, int timeout_ms, short* revents)
{
    g_device->poll_timeouts.push_back(timeout_ms);
    if (!g_device->polls.empty()) {
        const FakeMpxDevice::PollStep step = g_device->polls.front();
        g_device->polls.pop_front();
        *revents = step.revents;
        errno = step.error;
        return step.result;
    }
    *revents = g_device->reads.empty() ? 0 : POLLIN;
    return g_device->reads.empty() ? 0 : 1;
}

int fake_close(int)
{
    g_device->open = false;
    return 0;
}

const DeviceOps kFakeOps = {fake_open, fake_write, fake_read_frame, nullptr,
                             nullptr,   fake_poll,  fake_close};

void install_on_every_channel(const DeviceOps* ops)
{
    for (int index = 0; index < kMpxDeviceCount; ++index)
        host_device_install_fake((kMpxDevicePathPrefix + std::to_string(index)).c_str(), ops);
}

}  // namespace

FakeMpxDevice& FakeMpxDevice::install()
{
    delete g_device;
    g_device = new FakeMpxDevice;
    install_on_every_channel(&kFakeOps);
    return *g_device;
}

void FakeMpxDevice::uninstall()
{
    install_on_every_channel(nullptr);
    delete g_device;
    g_device = nullptr;
}

Bytes mpx_frame(uint16_t cmd, uint16_t seq, uint32_t status, const Bytes& payload, int pktsz_override)
{
    Bytes frame(16 + payload.size(), 0);
    put_le16(&frame[0], static_cast<uint16_t>(pktsz_override >= 0 ? pktsz_override : frame.size()));
    put_le16(&frame[2], seq);
    put_le16(&frame[4], cmd);
    put_le32(&frame[8], status);
    put_le32(&frame[12], static_cast<uint32_t>(payload.size()));
    std::copy(payload.begin(), payload.end(), frame.begin() + 16);
    return frame;
}

Bytes control_reply(uint16_t seq, uint32_t status)
{
    return mpx_frame(0x8093, seq, status, {});
}
