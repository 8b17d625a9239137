// The "zqmpx:" transport. Every AgentX PDU travels in one frame:
//
//   0 pktsz  2 seq  4 cmd  6 reserved  8 status  12 payload length  16 payload
//
// A HELLO handshake opens a session on a channel device, BYE closes it, and
// the management processor may push event-log texts (VRQ log frames) that
// the host acknowledges and writes to syslog.
#include "snmplib/transports/snmpZQMPXDomain.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
#include <syslog.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/byte_order.h"
#include "common/enterprise.h"
#include "host/clock.h"
#include "host/device.h"
#include "host/stop.h"
#include "host/syslog.h"

namespace {

// TRANSPORT-ADDRESS-MIB's transport-domain arc with the maker's number.
const oid kMpxDomainOid[] = {1, 3, 6, 1, 2, 1, 100, 1, ZOG_ENTERPRISE_NUMBER};
constexpr int kMpxDomainOidLength = sizeof(kMpxDomainOid) / sizeof(oid);

constexpr int kControlReplyRounds = 3;
constexpr int kControlReplyPollMs = 10000;
constexpr unsigned kAfterControlWriteUs = 1000;
constexpr unsigned kBusyRetryUs = 100;
// How long a frame write waits for a device that does not take it (busy,
// or not reading what it was sent) before the channel counts as failed.
constexpr unsigned long long kFrameWriteWaitUs = 5000000;
constexpr unsigned kResetPauseSeconds = 90;
constexpr uint16_t kByeHelloParam = 4;

// AgentX (RFC 2741) header fields used when a response must be cut down.
constexpr size_t kAgentxHeaderSize = 20;
constexpr uint8_t kAgentxResponseType = 18;
constexpr uint8_t kAgentxNonDefaultContext = 0x08;
constexpr uint8_t kAgentxNetworkByteOrder = 0x10;
constexpr uint16_t kAgentxTooBig = 1;

void put_frame_header(uint8_t* frame, uint16_t pktsz, uint16_t seq, uint16_t cmd,
                      uint32_t payload_length)
{
    put_le16(frame + 0, pktsz);
    put_le16(frame + 2, seq);
    put_le16(frame + 4, cmd);
    put_le16(frame + 6, 0);
    put_le32(frame + 8, 0);
    put_le32(frame + 12, payload_length);
}

mpx_transport_data* transport_data(netsnmp_transport* t)
{
    return static_cast<mpx_transport_data*>(t->data);
}

uint16_t next_send_sequence(netsnmp_transport* t)
{
    mpx_transport_data* data = transport_data(t);
    return data ? ++data->send_sequence : 0;
}

void debug_dump(const char* title, const uint8_t* frame, size_t length, bool with_time)
{
    DEBUGIF("domain:mpx")
    {
        if (with_time) {
            timeval now{};
            gettimeofday(&now, nullptr);
            DEBUGMSGTL(("domain:mpx", "%ld.%ld ", static_cast<long>(now.tv_sec),
                        static_cast<long>(now.tv_usec)));
        }
        DEBUGMSGTL(("domain:mpx", "%s:\n", title));
        xdump(frame, length, "");
    }
}

// Writes a whole frame, waiting out a busy device (EBUSY) or a full one
// (EAGAIN: it has not read what it was sent) for at most kFrameWriteWaitUs
// in all; then the write fails with ETIMEDOUT, logged once, and the
// library's next ping finds the session broken.
ssize_t write_frame(int fd, const uint8_t* frame, size_t length)
{
    unsigned long long waited_us = 0;
    for (;;) {
        const ssize_t written = host_device_write(fd, frame, length);
        if (written >= 0 || (errno != EBUSY && errno != EAGAIN))
            return written;
        const bool busy = errno == EBUSY;
        const unsigned long long left_us = kFrameWriteWaitUs - std::min(waited_us, kFrameWriteWaitUs);
        const int left_ms = host_stop_bounded_wait_ms(static_cast<int>((left_us + 999) / 1000));
        if (left_ms <= 0) {
            snmp_log(LOG_ERR, "snmpMPXDomain: the device took no frame for %llu s\n",
                     kFrameWriteWaitUs / 1000000);
            errno = ETIMEDOUT;
            return -1;
        }
        if (busy) {
            host_sleep_microseconds(kBusyRetryUs);
            waited_us += kBusyRetryUs;
        } else {
            const auto start = std::chrono::steady_clock::now();
            short revents = 0;
            host_device_poll(fd, POLLOUT, left_ms, &revents);
            waited_us += static_cast<unsigned long long>(
                std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::steady_clock::now() - start)
                    .count());
        }
    }
}

// ---- HELLO and BYE -----------------------------------------------------------

struct ControlExchange {
    const char* request;      // "HELLO" or "BYE"
    const char* step;         // the handshake step named in failure messages
    const char* status_text;  // how a failure status is reported
};

const ControlExchange kHello = {"HELLO", "do_hello", "read()<errcode error="};
const ControlExchange kBye = {"BYE", "go_bye", "read() returned err="};

ssize_t write_control_request(int fd, uint16_t subcommand, uint16_t hello_param)
{
    uint8_t request[kMpxControlSize] = {};
    put_le16(request + 0, kMpxControlSize);
    put_le16(request + 2, 0);
    put_le16(request + 4, SNMP_HELLO);
    put_le16(request + 6, 0);
    put_le16(request + 8, subcommand);
    put_le16(request + 10, hello_param);
    debug_dump("Request Packet", request, sizeof(request), false);
    const ssize_t written = host_device_write(fd, request, sizeof(request));
    const int write_errno = errno;
    host_sleep_microseconds(kAfterControlWriteUs);
    errno = write_errno;
    return written;
}

// Waits for the answer to a HELLO or BYE: three polls of 10 s. Old replies
// (seq other than 0) are thrown away; a round without the current reply is
// used up. Only a time-out in the last round, an error or a failure status
// fails; rounds that run out otherwise count as success.
bool wait_for_control_reply(int fd, const ControlExchange& exchange)
{
    for (int round = 1; round <= kControlReplyRounds; ++round) {
        short revents = 0;
        const int ready = host_device_poll(fd, POLLIN, kControlReplyPollMs, &revents);
        if (ready == 0) {
            DEBUGMSGTL(("domain:mpx", "Timeout waiting for SNMP_HELLO_%s response\n",
                        exchange.request));
            if (round == kControlReplyRounds) {
                snmp_log(LOG_ERR, "Failed: Timed outwaiting for SNMP_HELLO_%s response\n",
                         exchange.request);
                return false;
            }
            continue;
        }
        if (ready < 0) {
            if (errno == EINTR) {
                DEBUGMSGTL(("domain:mpx", "EINTR while waiting for SNMP_HELLO response\n"));
                continue;
            }
            snmp_log(LOG_ERR, "Failed: poll() error=%d\n", errno);
            return false;
        }
        if (!(revents & POLLIN))
            continue;
        uint8_t reply[kMpxControlSize];
        const int n = mpx_device_read(fd, reply, sizeof(reply));
        if (n < 0) {
            const int read_errno = errno;
            snmp_log(LOG_ERR, "Failed: %s() read() error=%d\n", exchange.step, read_errno);
            mpx_check_reset(read_errno);
            return false;
        }
        debug_dump("Response Packet", reply, sizeof(reply), false);
        if (n < static_cast<int>(kMpxControlSize)) {
            snmp_log(LOG_ERR, "Failed: %s() read() < len %d\n", exchange.step, n);
            return false;
        }
        const uint32_t status = get_le32(reply + 8);
        if (status != 0) {
            snmp_log(LOG_ERR, "Failed: %s() %s%d\n", exchange.step, exchange.status_text,
                     static_cast<int>(status));
            return false;
        }
        if (get_le16(reply + 2) == 0)
            return true;
        DEBUGMSGTL(("domain:mpx", "Throw away old Hello_response\n"));
    }
    return true;
}

bool do_hello(int fd)
{
    const uint16_t hello_param = static_cast<uint16_t>(
        netsnmp_ds_get_int(NETSNMP_DS_LIBRARY_ID, kHelloParamSlot));
    DEBUGMSGTL(("domain:mpx", "Send HELLO_HELLO %s\n", "zqMPX"));
    if (write_control_request(fd, SNMP_HELLO_HELLO, hello_param) <
        static_cast<ssize_t>(kMpxControlSize)) {
        const int write_errno = errno;
        snmp_log(LOG_ERR, "Failed: Writing MPX SNMP_HELLO_HELLO errno =%d\n", write_errno);
        mpx_check_reset(write_errno);
    }
    return wait_for_control_reply(fd, kHello);
}

void go_bye(int fd)
{
    host_stop_restart_grace();  // the answer gets the whole grace, whatever came before
    DEBUGMSGTL(("domain:mpx", "Send HELLO_GOODBYE %s\n", "zqMPX"));
    const ssize_t sent = write_control_request(fd, SNMP_HELLO_BYE, kByeHelloParam);
    if (sent < static_cast<ssize_t>(kMpxControlSize)) {
        const int write_errno = errno;
        snmp_log(LOG_ERR, "Failed: Writing SNMP_HELLO_BYE send=%d errno =%d\n",
                 static_cast<int>(sent), write_errno);
        mpx_check_reset(write_errno);
        return;
    }
    wait_for_control_reply(fd, kBye);
}

// The highest free channel: the command channel searches from the bottom.
int open_free_channel(int* index)
{
    for (int n = kMpxDeviceCount - 1; n >= 0; --n) {
        char path[128];
        snprintf(path, sizeof(path), "%s%d", kMpxDevicePathPrefix, n);
        const int fd = host_device_open(path, O_RDWR | O_EXCL);
        if (fd >= 0) {
            *index = n;
            snmp_log(LOG_INFO, "zog-snmp: Opened MPX %s, fd = [%d].\n", path, fd);
            DEBUGMSGTL(("domain:mpx", "Opened %s, fd = %d\n", path, fd));
            return fd;
        }
    }
    return -1;
}

// ---- sending -----------------------------------------------------------------

void agentx_put16(uint8_t* p, uint16_t v, bool network_order)
{
    if (network_order)
        put_be16(p, v);
    else
        put_le16(p, v);
}

void agentx_put32(uint8_t* p, uint32_t v, bool network_order)
{
    if (network_order)
        put_be32(p, v);
    else
        put_le32(p, v);
}

uint32_t agentx_get32(const uint8_t* p, bool network_order)
{
    return network_order ? get_be32(p) : get_le32(p);
}

// A response too large for one frame cannot reach the master, which would
// then time the request out and drop the whole session. Answer tooBig
// instead: the header, the context (when the PDU carries one) and sysUpTime
// are kept, the varbinds dropped. The master passes the error to its
// manager and the session lives on. Returns the new length, or 0 when the
// PDU is too short or its context too long to be cut this way.
size_t cut_to_too_big_response(const uint8_t* pdu, size_t length, uint8_t* out, size_t out_size)
{
    const bool network_order = pdu[2] & kAgentxNetworkByteOrder;
    size_t prefix = kAgentxHeaderSize;
    if (pdu[2] & kAgentxNonDefaultContext) {
        if (length < prefix + 4)
            return 0;
        const uint32_t context_length = agentx_get32(pdu + prefix, network_order);
        if (context_length > kMpxMaxPayload)
            return 0;
        prefix += 4 + (context_length + 3) / 4 * 4;
    }
    const size_t cut_length = prefix + 8;  // sysUpTime, error, index
    if (cut_length > length || cut_length > out_size)
        return 0;
    memcpy(out, pdu, prefix + 4);
    agentx_put32(out + 16, static_cast<uint32_t>(cut_length - kAgentxHeaderSize), network_order);
    agentx_put16(out + prefix + 4, kAgentxTooBig, network_order);
    // Index 1, not 0: a master maps an error without an index to genErr.
    agentx_put16(out + prefix + 6, 1, network_order);
    return cut_length;
}

bool is_agentx_response(const uint8_t* pdu, size_t length)
{
    return length > 1 && pdu[1] == kAgentxResponseType;
}

// ---- receiving ---------------------------------------------------------------

// Writes the text to syslog and acknowledges it; false when the
// acknowledgement could not be written.
bool forward_event_log_text(netsnmp_transport* t, const uint8_t* frame, int frame_bytes)
{
    size_t text_length = get_le16(frame + 8);
    const size_t available = frame_bytes > static_cast<int>(kMpxFrameHeaderSize)
                                 ? static_cast<size_t>(frame_bytes) - kMpxFrameHeaderSize
                                 : 0;
    if (text_length > available)
        text_length = available;
    char text[kMpxMaxPayload + 1];
    memcpy(text, frame + kMpxFrameHeaderSize, text_length);
    text[text_length] = '\0';
    host_syslog("zoghelpr-VRQ", LOG_PID, LOG_USER, LOG_ALERT, text);

    uint8_t ack[kMpxFrameHeaderSize];
    put_frame_header(ack, kMpxFrameHeaderSize, next_send_sequence(t),
                     MPX_CMD_VRQ_LOG | MPX_CMD_REPLY, 0);
    debug_dump("Send Packet", ack, sizeof(ack), true);
    return write_frame(t->sock, ack, sizeof(ack)) == static_cast<ssize_t>(sizeof(ack));
}

// True when the payload is whole AgentX PDUs, one after another, each as
// long as its header says (header and payload length in the byte order its
// flags name). The library reads a stream: a PDU that claims more than the
// frame carries would make it take the frames that follow for the rest.
bool holds_whole_agentx_pdus(const uint8_t* payload, size_t length)
{
    if (length == 0)
        return false;
    while (length >= kAgentxHeaderSize) {
        const bool network_order = payload[2] & kAgentxNetworkByteOrder;
        const uint32_t pdu_payload = agentx_get32(payload + 16, network_order);
        if (pdu_payload > length - kAgentxHeaderSize)
            return false;
        payload += kAgentxHeaderSize + pdu_payload;
        length -= kAgentxHeaderSize + pdu_payload;
    }
    return length == 0;
}

constexpr int kFrameDropped = -2;

// Copies the frame's AgentX payload for the library: its length, -1 for a
// frame shorter than its pktsz, kFrameDropped for one that does not hold
// whole PDUs.
int deliver_agentx_payload(const uint8_t* frame, int frame_bytes, void* buffer, int size)
{
    const uint16_t pktsz = get_le16(frame + 0);
    if (frame_bytes < pktsz) {
        snmp_log(LOG_ERR,
                 "snmpMPXDomain: Unexpected rcv pktsz [%d] greater than bytes read [%d]...\n",
                 pktsz, frame_bytes);
        errno = EAGAIN;
        return -1;
    }
    size_t length = get_le32(frame + 12);
    if (length > kMpxMaxPayload)
        length = kMpxMaxPayload;
    if (length > static_cast<size_t>(frame_bytes) - kMpxFrameHeaderSize)
        length = static_cast<size_t>(frame_bytes) - kMpxFrameHeaderSize;
    if (!holds_whole_agentx_pdus(frame + kMpxFrameHeaderSize, length)) {
        snmp_log(LOG_WARNING,
                 "snmpMPXDomain: dropped a frame of %u payload bytes that are no whole AgentX "
                 "PDUs\n",
                 static_cast<unsigned>(length));
        return kFrameDropped;
    }
    if (size >= 0 && length > static_cast<size_t>(size))
        length = static_cast<size_t>(size);
    memcpy(buffer, frame + kMpxFrameHeaderSize, length);
    return static_cast<int>(length);
}

// ---- creation ----------------------------------------------------------------

netsnmp_transport* create_from_text(const char* address, int local, const char* default_target)
{
    return netsnmp_mpx_transport(address, local, default_target);
}

netsnmp_transport* create_from_octets(const void* /*address*/, size_t /*length*/, int local)
{
    return netsnmp_mpx_transport(nullptr, local, nullptr);
}

}  // namespace

int mpx_device_read(int fd, void* destination, size_t length)
{
    uint8_t scratch[kMpxReadScratchSize] = {};
    const int n = host_device_read_frame(fd, kMpxReadIoctl, scratch, sizeof(scratch));
    const int read_errno = errno;
    memcpy(destination, scratch, length < sizeof(scratch) ? length : sizeof(scratch));
    errno = read_errno;
    return n;
}

void mpx_check_reset(int error)
{
    if (error != ENODEV)
        return;
    snmp_log(LOG_INFO, "zog-snmp detected MPX reset.\n");
    host_sleep_seconds(kResetPauseSeconds);
}

netsnmp_transport* netsnmp_mpx_transport(const char* /*address*/, int /*local*/,
                                         const char* /*default_target*/)
{
    netsnmp_transport* t = SNMP_MALLOC_TYPEDEF(netsnmp_transport);
    if (t == nullptr) {
        snmp_log(LOG_ERR, "snmpMPXDomain: malloc netsnmp_transport failed");
        return nullptr;
    }
    t->sock = -1;
    t->domain = kMpxDomainOid;
    t->domain_length = kMpxDomainOidLength;

    int index = -1;
    t->sock = open_free_channel(&index);
    if (t->sock < 0) {
        snmp_log(LOG_ERR, "Failed: no available MPX devicess\n");
        netsnmp_transport_free(t);
        return nullptr;
    }
    t->flags = NETSNMP_TRANSPORT_FLAG_STREAM;

    if (!do_hello(t->sock)) {
        netsnmp_mpx_close(t);
        netsnmp_transport_free(t);
        return nullptr;
    }

    auto* data = static_cast<mpx_transport_data*>(calloc(1, sizeof(mpx_transport_data)));
    if (data == nullptr) {
        snmp_log(LOG_ERR, "snmpMPXDomain: malloc netsnmp_mpx_data failed");
        netsnmp_mpx_close(t);
        netsnmp_transport_free(t);
        return nullptr;
    }
    data->device_index = index;
    t->data = data;
    t->data_length = sizeof(*data);
    DEBUGMSGTL(("domain:std", "parent.  data=%p\n", t->data));

    t->msgMaxSize = kMpxMaxPayload;
    t->f_recv = netsnmp_mpx_recv;
    t->f_send = netsnmp_mpx_send;
    t->f_close = netsnmp_mpx_close;
    t->f_accept = netsnmp_mpx_accept;
    t->f_fmtaddr = netsnmp_mpx_fmtaddr;
    return t;
}

int netsnmp_mpx_send(netsnmp_transport* t, const void* pdu, int length, void** /*opaque*/,
                     int* /*olength*/)
{
    if (pdu == nullptr) {
        errno = EFAULT;
        return -1;
    }
    const auto* bytes = static_cast<const uint8_t*>(pdu);
    uint8_t too_big[kMpxMaxPayload];
    if (length > static_cast<int>(kMpxMaxPayload)) {
        const size_t cut = is_agentx_response(bytes, static_cast<size_t>(length))
                               ? cut_to_too_big_response(bytes, static_cast<size_t>(length),
                                                         too_big, sizeof(too_big))
                               : 0;
        if (cut == 0) {
            errno = EMSGSIZE;
            return -1;
        }
        length = static_cast<int>(cut);
        bytes = too_big;
    }
    if (t == nullptr || t->sock < 0 || length < 0)
        return -1;

    uint8_t frame[kMpxMaxFrame] = {};
    memcpy(frame + kMpxFrameHeaderSize, bytes, static_cast<size_t>(length));
    const uint16_t cmd = is_agentx_response(bytes, static_cast<size_t>(length))
                             ? (MPX_CMD_AGENTX | MPX_CMD_REPLY)
                             : MPX_CMD_AGENTX;
    const size_t frame_length = kMpxFrameHeaderSize + static_cast<size_t>(length);
    put_frame_header(frame, static_cast<uint16_t>(frame_length), next_send_sequence(t), cmd,
                     static_cast<uint32_t>(length));
    debug_dump("Send Packet", frame, frame_length, true);

    const ssize_t written = write_frame(t->sock, frame, frame_length);
    if (written < 0)
        return -1;
    if (static_cast<size_t>(written) != frame_length) {
        errno = ECOMM;
        return -1;
    }
    return static_cast<int>(written);
}

int netsnmp_mpx_recv(netsnmp_transport* t, void* buffer, int size, void** opaque, int* olength)
{
    errno = 0;
    if (opaque)
        *opaque = nullptr;
    if (olength)
        *olength = 0;
    if (t == nullptr || t->sock < 0)
        return -1;

    uint8_t frame[kMpxMaxFrame];
    const int n = mpx_device_read(t->sock, frame, sizeof(frame));
    DEBUGMSGTL(("netsnmp_mpx", "read on mpxin got %d bytes\n", n));
    if (n <= 0) {
        if (errno != EAGAIN)
            return n;
        t->flags |= NETSNMP_TRANSPORT_FLAG_EMPTY_PKT;
        return 0;
    }
    const int frame_bytes = n < static_cast<int>(sizeof(frame)) ? n : static_cast<int>(sizeof(frame));
    debug_dump("Recv Packet", frame, static_cast<size_t>(frame_bytes), true);
    if (frame_bytes < static_cast<int>(kMpxFrameHeaderSize)) {
        snmp_log(LOG_ERR,
                 "snmpMPXDomain: Unexpected rcv pktsz [%d] greater than bytes read [%d]...\n",
                 get_le16(frame), frame_bytes);
        errno = EAGAIN;
        return -1;
    }

    const uint16_t cmd = get_le16(frame + 4);
    const uint32_t status = get_le32(frame + 8);
    switch (cmd) {
    case MPX_CMD_VRQ_LOG:
        if (!forward_event_log_text(t, frame, frame_bytes))
            return -1;  // a channel that takes no acknowledgement has failed
        t->flags |= NETSNMP_TRANSPORT_FLAG_EMPTY_PKT;
        errno = 0;
        return 0;
    case SNMP_HELLO | MPX_CMD_REPLY:
        // A control reply outside a handshake: the library reads either
        // answer as a closed connection and opens a new session.
        errno = static_cast<int>(status);
        return status == 0 ? 0 : -1;
    case MPX_CMD_AGENTX | MPX_CMD_REPLY:
    case MPX_CMD_AGENTX: {
        const int reply_errno = cmd == MPX_CMD_AGENTX ? 0 : static_cast<int>(status);
        const int delivered = deliver_agentx_payload(frame, frame_bytes, buffer, size);
        DEBUGMSGTL(("domain:mpx", "ZQMPX Response Packet returned: %d\n", delivered));
        if (delivered == kFrameDropped) {
            // Nothing for the library; the session goes on.
            t->flags |= NETSNMP_TRANSPORT_FLAG_EMPTY_PKT;
            errno = 0;
            return 0;
        }
        if (delivered < 0)
            return -1;
        errno = reply_errno;
        return reply_errno != 0 ? -1 : delivered;
    }
    default:
        snmp_log(LOG_ERR, "snmpMPXDomain: Unexpected pkt recvd (cmd = 0x%04x)\n", cmd);
        DEBUGMSGTL(("domain:mpx", "Unexpected pkt recvd (cmd = 0x%04x) \n", cmd));
        errno = EAGAIN;
        return -1;
    }
}

int netsnmp_mpx_close(netsnmp_transport* t)
{
    if (t == nullptr || t->sock < 0)
        return -1;
    go_bye(t->sock);
    const int rc = host_device_close(t->sock);
    t->sock = -1;
    return rc;
}

int netsnmp_mpx_accept(netsnmp_transport* /*t*/)
{
    return 0;
}

char* netsnmp_mpx_fmtaddr(netsnmp_transport* t, const void* /*data*/, int /*length*/)
{
    constexpr size_t kAddressTextSize = 1024;
    const mpx_transport_data* data = t ? static_cast<const mpx_transport_data*>(t->data) : nullptr;
    if (data == nullptr)
        return strdup("ZQMPX");
    char* text = static_cast<char*>(malloc(kAddressTextSize));
    if (text == nullptr)
        return strdup("ZQMPX");
    snprintf(text, kAddressTextSize, "ZQMPX:%s%d", kMpxDevicePathPrefix, data->device_index);
    return text;
}

void netsnmp_mpx_ctor()
{
    static netsnmp_tdomain domain;
    domain.name = kMpxDomainOid;
    domain.name_length = kMpxDomainOidLength;
    // The library frees the prefix array when it clears its domain list.
    domain.prefix = static_cast<const char**>(calloc(2, sizeof(char*)));
    domain.prefix[0] = "zqmpx";
    domain.f_create_from_tstring_new = create_from_text;
    domain.f_create_from_ostring = create_from_octets;
    netsnmp_tdomain_register(&domain);
}
