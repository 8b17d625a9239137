// The command channel's replies as the entity XML writer reads them: the
// channel device delivers the input as the reply to one exchange, which
// lands in the IPv4 (276-byte) and the IPv6 (512-byte) reply buffers; both
// address decoders then read their buffer.
#include <cstddef>
#include <cstdint>

#include "entityMIB/ent_mib_xml.h"
#include "snmplib/transports/mpx_channel.h"
#include "tests/fuzz/mpx_fuzz_channel.h"

namespace {

FakeMpxDevice* g_device = nullptr;

// One exchange of `command` whose reply is the input; false when it fails.
bool exchange(uint16_t command, const uint8_t* data, size_t size, uint8_t* reply,
              size_t reply_size)
{
    const int fd = mpx_channel_open();
    if (fd < 0)
        abort();
    g_device->queue_frame(Bytes(data, data + size));
    uint8_t request[kMpxChannelHeaderSize] = {};
    int length = 0;
    const int rc = mpx_channel_exchange(fd, command, request, sizeof(request), reply, reply_size,
                                        &length);
    mpx_channel_close(fd);
    g_device->reads.clear();
    g_device->written.clear();
    return rc == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_device = &mpx_fuzz::set_up_channel();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint8_t ipv4[kMpxIpv4ReplySize] = {};
    if (exchange(kMpxCommandIpv4Settings, data, size, ipv4, sizeof(ipv4)))
        mpx_ipv4_address_text(ipv4);
    uint8_t ipv6[kMpxIpv6ReplySize] = {};
    if (exchange(kMpxCommandIpv6Settings, data, size, ipv6, sizeof(ipv6)))
        mpx_ipv6_address_text(ipv6);
    return 0;
}
