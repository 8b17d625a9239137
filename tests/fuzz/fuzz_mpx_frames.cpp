// The "zqmpx:" transport's receive hook on frames from the channel device.
//
// An input is one caller buffer size (its first byte times 8) and then a
// series of frames, each a 2-byte little-endian length and that many bytes
// (lengths up to 4096: what one read can deliver, so frames longer than the
// transport's frame buffer occur too). The device delivers one frame per
// read; the hook reads until none is left. Event-log frames are
// acknowledged to the device and written to the virtual syslog.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/byte_order.h"
#include "snmplib/transports/snmpZQMPXDomain.h"
#include "tests/fuzz/mpx_fuzz_channel.h"

namespace {

constexpr size_t kLargestRead = 4096;

FakeMpxDevice* g_device = nullptr;
netsnmp_transport* g_transport = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_device = &mpx_fuzz::set_up_channel();
    netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, kHelloParamSlot, 4);
    g_transport = netsnmp_mpx_transport("", 0, nullptr);
    if (g_transport == nullptr)
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    g_device->reads.clear();
    g_device->written.clear();
    const size_t buffer_size = static_cast<size_t>(data[0]) * 8;
    for (size_t offset = 1; offset + 2 <= size;) {
        size_t length = get_le16(data + offset) % (kLargestRead + 1);
        offset += 2;
        if (length > size - offset)
            length = size - offset;
        g_device->queue_frame(Bytes(data + offset, data + offset + length));
        offset += length;
    }
    std::vector<uint8_t> buffer(buffer_size + 1);
    while (!g_device->reads.empty()) {
        netsnmp_mpx_recv(g_transport, buffer.data(), static_cast<int>(buffer_size), nullptr,
                         nullptr);
        mpx_fuzz::drain_syslog();
    }
    return 0;
}
