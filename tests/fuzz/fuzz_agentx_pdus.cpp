// AgentX PDUs as the "zqmpx:" transport hands them to net-snmp: each PDU of
// the input reaches the channel device in a frame of its own (a response's
// frame for a Response-PDU), the transport's receive hook takes it out, and
// the library's AgentX session reads it: the stream's PDU boundaries, then
// its AgentX parser, as the agent's own session does.
//
// An input is a series of PDUs, each a 2-byte little-endian length and that
// many bytes (at most a frame's payload). Each PDU's payload length is made
// to agree with its bytes, in the byte order its flags name, so that the
// transport passes it on; the frame hook's own checks have their target
// (fuzz_mpx_frames). Every input gets a session of its own, so that no
// partial PDU carries over to the next.
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <sys/select.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "common/byte_order.h"
#include "snmplib/transports/snmpZQMPXDomain.h"
#include "tests/fuzz/mpx_fuzz_channel.h"

// net-snmp's AgentX protocol functions, which the library exports without a
// header of their own.
extern "C" {
int agentx_parse(netsnmp_session* session, netsnmp_pdu* pdu, u_char* data, size_t length);
int agentx_check_packet(u_char* data, size_t length);
int agentx_realloc_build(netsnmp_session* session, netsnmp_pdu* pdu, u_char** buffer,
                         size_t* buffer_length, size_t* offset);
}

namespace {

// The session version net-snmp gives its AgentX sessions.
constexpr long kAgentxSessionVersion = 192 | 1;
constexpr size_t kAgentxHeaderSize = 20;
constexpr uint8_t kAgentxResponse = 18;
constexpr uint8_t kNetworkByteOrder = 0x10;

FakeMpxDevice* g_device = nullptr;
volatile int g_parsed = 0;

int take_pdu(int /*operation*/, netsnmp_session* /*session*/, int /*request_id*/,
             netsnmp_pdu* pdu, void* /*magic*/)
{
    g_parsed = g_parsed + (pdu != nullptr);
    return 1;
}

Bytes agentx_frame(const uint8_t* pdu, size_t length)
{
    Bytes payload(pdu, pdu + length);
    if (payload.size() >= kAgentxHeaderSize) {
        const uint32_t body = static_cast<uint32_t>(payload.size() - kAgentxHeaderSize);
        if (payload[2] & kNetworkByteOrder) {
            for (int i = 0; i < 4; ++i)
                payload[16 + i] = static_cast<uint8_t>(body >> (24 - 8 * i));
        } else {
            put_le32(&payload[16], body);
        }
    }
    const bool response = payload.size() > 1 && payload[1] == kAgentxResponse;
    return mpx_frame(response ? MPX_CMD_AGENTX | MPX_CMD_REPLY : MPX_CMD_AGENTX, 1, 0, payload);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_device = &mpx_fuzz::set_up_channel();
    netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, kHelloParamSlot, 4);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    init_snmp("zogfuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    g_device->reads.clear();
    g_device->written.clear();
    netsnmp_transport* transport = netsnmp_mpx_transport("", 0, nullptr);
    if (transport == nullptr)
        abort();
    g_device->written.clear();
    netsnmp_session settings;
    snmp_sess_init(&settings);
    settings.version = kAgentxSessionVersion;
    settings.flags |= SNMP_FLAGS_STREAM_SOCKET;
    settings.callback = take_pdu;
    void* session = snmp_sess_add_ex(&settings, transport, nullptr, agentx_parse, nullptr,
                                     nullptr, agentx_realloc_build, agentx_check_packet, nullptr);
    if (session == nullptr)
        abort();

    for (size_t offset = 0; offset + 2 <= size;) {
        size_t length = get_le16(data + offset) % (kMpxMaxPayload + 1);
        offset += 2;
        if (length > size - offset)
            length = size - offset;
        g_device->queue_frame(agentx_frame(data + offset, length));
        offset += length;
    }
    while (!g_device->reads.empty()) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(transport->sock, &readable);
        if (snmp_sess_read(session, &readable) != 0)
            break;  // the session saw its connection fail, as on a real channel
        mpx_fuzz::drain_syslog();
    }
    snmp_sess_close(session);
    mpx_fuzz::drain_syslog();
    return 0;
}
