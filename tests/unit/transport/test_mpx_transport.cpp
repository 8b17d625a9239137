// The "zqmpx:" transport against an in-process channel device and a fake
// clock: device search, the HELLO/BYE handshakes, framing both ways, event-log
// frames, and the management-processor reset pause.
#include <gtest/gtest.h>

#include <poll.h>

#include <cerrno>
#include <memory>
#include <string>

#include "snmplib/transports/snmpZQMPXDomain.h"
#include "tests/unit/support/test_support.h"
#include "tests/unit/transport/fake_mpx_device.h"

namespace {

constexpr uint16_t kHelloReply = 0x8093;

struct TransportDeleter {
    void operator()(netsnmp_transport* t) const
    {
        netsnmp_mpx_close(t);
        netsnmp_transport_free(t);
    }
};
using Transport = std::unique_ptr<netsnmp_transport, TransportDeleter>;

class MpxTransport : public ::testing::Test {
protected:
    void SetUp() override
    {
        LibraryLog::start();
        LibraryLog::lines.clear();
        FakeClock::install();
        netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, kHelloParamSlot, 4);
        device = &FakeMpxDevice::install();
    }
    void TearDown() override
    {
        FakeMpxDevice::uninstall();
        FakeClock::uninstall();
    }
    Transport open_transport() { return Transport(netsnmp_mpx_transport("", 0, nullptr)); }

    // An AgentX PDU of `length` bytes whose type byte is `type`.
    static Bytes agentx_pdu(uint8_t type, size_t length, bool network_order = false)
    {
        Bytes pdu(length, 0xAB);
        pdu[0] = 1;
        pdu[1] = type;
        pdu[2] = network_order ? 0x10 : 0x00;
        pdu[3] = 0;
        if (length >= 20) {  // the header's payload length: the rest of the PDU
            const uint32_t rest = static_cast<uint32_t>(length - 20);
            if (network_order)
                put_be32(&pdu[16], rest);
            else
                put_le32(&pdu[16], rest);
        }
        return pdu;
    }

    FakeMpxDevice* device = nullptr;
};

TEST_F(MpxTransport, TakesTheHighestFreeChannelAndNamesItInItsAddress)
{
    device->busy = {15, 14};
    Transport t = open_transport();
    ASSERT_TRUE(t);
    EXPECT_EQ(device->opened_index, 13);
    char* address = netsnmp_mpx_fmtaddr(t.get(), nullptr, 0);
    EXPECT_STREQ(address, "ZQMPX:/vmfs/devices/char/vmkdriver/zqmpx-d0ccb13");
    free(address);
    EXPECT_TRUE(LibraryLog::contains("zog-snmp: Opened MPX /vmfs/devices/char/vmkdriver/zqmpx-d0ccb13, fd = ["));
    EXPECT_EQ(t->msgMaxSize, 1472u);
    EXPECT_TRUE(t->flags & NETSNMP_TRANSPORT_FLAG_STREAM);

    // HELLO request: pktsz 12, seq 0, cmd 0x0093, sub-command 1, hello_param 4.
    ASSERT_EQ(device->written.size(), 1u);
    EXPECT_EQ(device->written[0], (Bytes{12, 0, 0, 0, 0x93, 0, 0, 0, 1, 0, 4, 0}));
}

TEST_F(MpxTransport, NoFreeChannelGivesNoTransport)
{
    for (int n = 0; n < 16; ++n)
        device->busy.insert(n);
    EXPECT_FALSE(open_transport());
    EXPECT_TRUE(LibraryLog::contains("Failed: no available MPX devicess\n"));
}

TEST_F(MpxTransport, AddressWithoutTransportDataIsBare)
{
    netsnmp_transport bare{};
    char* address = netsnmp_mpx_fmtaddr(&bare, nullptr, 0);
    EXPECT_STREQ(address, "ZQMPX");
    free(address);
}

struct HelloCase {
    const char* name;
    std::vector<FakeMpxDevice::PollStep> polls;
    std::vector<FakeMpxDevice::ReadStep> reads;
    bool connects;
    const char* message;  // logged when the handshake fails
};

class HelloOutcome : public MpxTransport, public ::testing::WithParamInterface<HelloCase> {};

TEST_P(HelloOutcome, FollowsTheThreeRoundRules)
{
    const HelloCase& c = GetParam();
    device->answer_control = false;
    for (const auto& p : c.polls)
        device->polls.push_back(p);
    for (const auto& r : c.reads)
        device->reads.push_back(r);
    Transport t = open_transport();
    EXPECT_EQ(static_cast<bool>(t), c.connects);
    if (c.message) {
        EXPECT_TRUE(LibraryLog::contains(c.message)) << c.message;
    }
    if (!c.connects) {
        // A failed HELLO still says BYE and closes the channel.
        ASSERT_GE(device->written.size(), 2u);
        EXPECT_EQ(le16(device->written[1], 8), 2);
        EXPECT_FALSE(device->open);
    }
    for (int timeout : device->poll_timeouts)
        EXPECT_EQ(timeout, 10000);
}

const FakeMpxDevice::PollStep kReadable{1, POLLIN, 0};
const FakeMpxDevice::PollStep kTimeout{0, 0, 0};
const FakeMpxDevice::PollStep kInterrupted{-1, 0, EINTR};
const FakeMpxDevice::PollStep kNoInput{1, POLLHUP, 0};

INSTANTIATE_TEST_SUITE_P(
    Handshake, HelloOutcome,
    ::testing::Values(
        HelloCase{"current_reply", {kReadable}, {{control_reply(0, 0), 0}}, true, nullptr},
        HelloCase{"stale_in_every_round",
                  {kReadable, kReadable, kReadable},
                  {{control_reply(7, 0), 0}, {control_reply(7, 0), 0}, {control_reply(7, 0), 0}},
                  true,
                  nullptr},
        HelloCase{"no_reply",
                  {kTimeout, kTimeout, kTimeout, kTimeout, kTimeout, kTimeout},
                  {},
                  false,
                  "Failed: Timed outwaiting for SNMP_HELLO_HELLO response\n"},
        HelloCase{"late_reply_after_two_timeouts",
                  {kTimeout, kTimeout, kReadable},
                  {{control_reply(0, 0), 0}},
                  true,
                  nullptr},
        HelloCase{"stale_then_timeout_in_last_round",
                  {kReadable, kReadable, kTimeout},
                  {{control_reply(7, 0), 0}, {control_reply(7, 0), 0}},
                  false,
                  "Failed: Timed outwaiting for SNMP_HELLO_HELLO response\n"},
        HelloCase{"interrupted_rounds", {kInterrupted, kInterrupted, kInterrupted}, {}, true, nullptr},
        HelloCase{"readiness_without_input", {kNoInput, kNoInput, kNoInput}, {}, true, nullptr},
        HelloCase{"failure_status",
                  {kReadable},
                  {{control_reply(0, 5), 0}},
                  false,
                  "Failed: do_hello() read()<errcode error=5\n"},
        HelloCase{"stale_reply_with_failure_status",
                  {kReadable},
                  {{control_reply(7, 5), 0}},
                  false,
                  "Failed: do_hello() read()<errcode error=5\n"},
        HelloCase{"short_reply",
                  {kReadable},
                  {{Bytes{12, 0, 0, 0, 0x93, 0x80, 0, 0}, 0}},
                  false,
                  "Failed: do_hello() read() < len 8\n"},
        HelloCase{"poll_error", {{-1, 0, EBADF}}, {}, false, "Failed: poll() error=9\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MpxTransport, NoReplyWaitsThreeRoundsForHelloAndThreeForBye)
{
    device->answer_control = false;
    EXPECT_FALSE(open_transport());
    EXPECT_EQ(device->poll_timeouts, std::vector<int>(6, 10000));
    EXPECT_TRUE(LibraryLog::contains("Failed: Timed outwaiting for SNMP_HELLO_BYE response\n"));
}

TEST_F(MpxTransport, DeviceGoneDuringHelloLogsTheResetAndPauses)
{
    device->write_errors = {ENODEV};
    device->answer_control = false;
    device->polls = {kReadable};
    device->reads.push_back({{}, ENODEV});
    EXPECT_FALSE(open_transport());
    EXPECT_TRUE(LibraryLog::contains("Failed: Writing MPX SNMP_HELLO_HELLO errno =19\n"));
    EXPECT_TRUE(LibraryLog::contains("Failed: do_hello() read() error=19\n"));
    EXPECT_TRUE(LibraryLog::contains("zog-snmp detected MPX reset.\n"));
    EXPECT_GE(FakeClock::slept_microseconds, 2 * 90ULL * 1000000ULL);
}

TEST_F(MpxTransport, ResetCheckIgnoresOtherErrors)
{
    mpx_check_reset(EIO);
    EXPECT_EQ(FakeClock::slept_microseconds, 0u);
    mpx_check_reset(ENODEV);
    EXPECT_EQ(FakeClock::slept_microseconds, 90ULL * 1000000ULL);
}

TEST_F(MpxTransport, FramesPdusWithCommandBySequence)
{
    Transport t = open_transport();
    ASSERT_TRUE(t);
    device->written.clear();
    const Bytes open_pdu = agentx_pdu(1, 40);
    const Bytes response_pdu = agentx_pdu(18, 28);
    EXPECT_EQ(netsnmp_mpx_send(t.get(), open_pdu.data(), 40, nullptr, nullptr), 56);
    EXPECT_EQ(netsnmp_mpx_send(t.get(), response_pdu.data(), 28, nullptr, nullptr), 44);
    EXPECT_EQ(netsnmp_mpx_send(t.get(), open_pdu.data(), 40, nullptr, nullptr), 56);
    ASSERT_EQ(device->written.size(), 3u);
    const uint16_t expected_cmd[] = {0x0094, 0x8094, 0x0094};
    for (size_t i = 0; i < 3; ++i) {
        const Bytes& frame = device->written[i];
        EXPECT_EQ(le16(frame, 0), frame.size());
        EXPECT_EQ(le16(frame, 2), i + 1) << "seq counts per transport";
        EXPECT_EQ(le16(frame, 4), expected_cmd[i]);
        EXPECT_EQ(le32(frame, 8), 0u);
        EXPECT_EQ(le32(frame, 12), frame.size() - 16);
    }
    EXPECT_TRUE(std::equal(open_pdu.begin(), open_pdu.end(), device->written[0].begin() + 16));
}

TEST_F(MpxTransport, SendSizeLimits)
{
    Transport t = open_transport();
    ASSERT_TRUE(t);
    device->written.clear();
    const Bytes largest = agentx_pdu(6, 1472);
    EXPECT_EQ(netsnmp_mpx_send(t.get(), largest.data(), 1472, nullptr, nullptr), 1488);
    const Bytes too_large = agentx_pdu(6, 1473);
    errno = 0;
    EXPECT_EQ(netsnmp_mpx_send(t.get(), too_large.data(), 1473, nullptr, nullptr), -1);
    EXPECT_EQ(errno, EMSGSIZE);
    errno = 0;
    EXPECT_EQ(netsnmp_mpx_send(t.get(), nullptr, 10, nullptr, nullptr), -1);
    EXPECT_EQ(errno, EFAULT);
    EXPECT_EQ(device->written.size(), 1u);
}

TEST_F(MpxTransport, OversizedResponseBecomesTooBig)
{
    Transport t = open_transport();
    ASSERT_TRUE(t);
    struct Case {
        bool network_order;
        Bytes context;  // as the PDU carries it after the header, padded
    };
    const Case cases[] = {
        {false, {}},
        {true, {}},
        {false, {0, 0, 0, 0}},              // empty context
        {false, {5, 0, 0, 0, 'a', 'd', 'm', 'i', 'n', 0, 0, 0}},
        {true, {0, 0, 0, 5, 'a', 'd', 'm', 'i', 'n', 0, 0, 0}},
    };
    for (const Case& c : cases) {
        device->written.clear();
        Bytes response = agentx_pdu(18, 3148, c.network_order);
        if (!c.context.empty())
            response[2] |= 0x08;
        for (size_t i = 4; i < 16; ++i)
            response[i] = static_cast<uint8_t>(i);  // session, transaction and packet ids
        std::copy(c.context.begin(), c.context.end(), response.begin() + 20);
        const size_t uptime = 20 + c.context.size();
        const Bytes sys_up_time = {0x11, 0x22, 0x33, 0x44};
        std::copy(sys_up_time.begin(), sys_up_time.end(), response.begin() + uptime);

        EXPECT_GT(netsnmp_mpx_send(t.get(), response.data(), 3148, nullptr, nullptr), 0);
        ASSERT_EQ(device->written.size(), 1u);
        const Bytes& frame = device->written[0];
        EXPECT_EQ(le16(frame, 4), 0x8094);
        const Bytes pdu(frame.begin() + 16, frame.end());
        ASSERT_EQ(pdu.size(), uptime + 8);
        EXPECT_TRUE(std::equal(response.begin(), response.begin() + 16, pdu.begin()));
        EXPECT_TRUE(std::equal(response.begin() + 20, response.begin() + uptime + 4, pdu.begin() + 20));
        const uint32_t payload = static_cast<uint32_t>(c.context.size() + 8);
        const Bytes length = c.network_order ? Bytes{0, 0, 0, static_cast<uint8_t>(payload)}
                                             : Bytes{static_cast<uint8_t>(payload), 0, 0, 0};
        EXPECT_TRUE(std::equal(length.begin(), length.end(), pdu.begin() + 16));
        const Bytes error_and_index = c.network_order ? Bytes{0, 1, 0, 1} : Bytes{1, 0, 1, 0};
        EXPECT_TRUE(std::equal(error_and_index.begin(), error_and_index.end(), pdu.begin() + uptime + 4));
    }
}

TEST_F(MpxTransport, BusyDeviceIsWrittenAgain)
{
    Transport t = open_transport();
    ASSERT_TRUE(t);
    device->written.clear();
    device->write_errors = {EBUSY, EBUSY, EBUSY};
    const Bytes pdu = agentx_pdu(6, 30);
    EXPECT_EQ(netsnmp_mpx_send(t.get(), pdu.data(), 30, nullptr, nullptr), 46);
    EXPECT_EQ(device->written.size(), 1u);
    device->write_errors = {EIO};
    EXPECT_EQ(netsnmp_mpx_send(t.get(), pdu.data(), 30, nullptr, nullptr), -1);
    EXPECT_EQ(errno, EIO);
}

TEST_F(MpxTransport, ADeviceThatStaysBusyFailsTheWriteAfterFiveSeconds)
{
    Transport t = open_transport();
    ASSERT_TRUE(t);
    device->written.clear();
    device->write_errors.assign(60000, EBUSY);
    FakeClock::sleeps.clear();
    const Bytes pdu = agentx_pdu(6, 30);
    EXPECT_EQ(netsnmp_mpx_send(t.get(), pdu.data(), 30, nullptr, nullptr), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_TRUE(device->written.empty());
    EXPECT_EQ(FakeClock::sleeps.size(), 50000u);  // 100 us each: 5 s in all
    EXPECT_TRUE(LibraryLog::contains("snmpMPXDomain: the device took no frame for 5 s\n"));

    // An event-log frame whose acknowledgement cannot be written fails the
    // channel: the library says BYE and opens a new session.
    device->write_errors.assign(60000, EBUSY);
    device->queue_frame(mpx_frame(0x0095, 3, 4, {'t', 'e', 'x', 't'}));
    uint8_t buffer[64];
    EXPECT_EQ(netsnmp_mpx_recv(t.get(), buffer, sizeof(buffer), nullptr, nullptr), -1);
    device->write_errors.clear();
}

TEST_F(MpxTransport, ReceivesPayloadsAndRejectsBadFrames)
{
    Transport t = open_transport();
    ASSERT_TRUE(t);
    uint8_t buffer[2048];

    const Bytes pdu = agentx_pdu(5, 48);
    device->queue_frame(mpx_frame(0x0094, 9, 0, pdu));
    EXPECT_EQ(netsnmp_mpx_recv(t.get(), buffer, sizeof(buffer), nullptr, nullptr), 48);
    EXPECT_TRUE(std::equal(pdu.begin(), pdu.end(), buffer));

    // Delivered no further than the caller's buffer.
    device->queue_frame(mpx_frame(0x0094, 10, 0, pdu));
    EXPECT_EQ(netsnmp_mpx_recv(t.get(), buffer, 20, nullptr, nullptr), 20);

    // A reply frame carries its status as errno.
    device->queue_frame(mpx_frame(0x8094, 11, 3, pdu));
    EXPECT_EQ(netsnmp_mpx_recv(t.get(), buffer, sizeof(buffer), nullptr, nullptr), -1);
    EXPECT_EQ(errno, 3);

    device->queue_frame(mpx_frame(0x0094, 12, 0, pdu, 200));
    EXPECT_EQ(netsnmp_mpx_recv(t.get(), buffer, sizeof(buffer), nullptr, nullptr), -1);
    EXPECT_TRUE(LibraryLog::contains(
        "snmpMPXDomain: Unexpected rcv pktsz [200] greater than bytes read [64]...\n"));

    device->queue_frame(mpx_frame(0x0042, 13, 0, pdu));
    EXPECT_EQ(netsnmp_mpx_recv(t.get(), buffer, sizeof(buffer), nullptr, nullptr), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_TRUE(LibraryLog::contains("snmpMPXDomain: Unexpected pkt recvd (cmd = 0x0042)\n"));
}

TEST_F(MpxTransport, AFrameOfNoWholePdusIsDroppedAndTheSessionGoesOn)
{
    Transport t = open_transport();
    ASSERT_TRUE(t);
    uint8_t buffer[2048];
    const Bytes whole = agentx_pdu(5, 48);
    Bytes two = whole;
    const Bytes second = agentx_pdu(6, 32, true);
    two.insert(two.end(), second.begin(), second.end());
    device->queue_frame(mpx_frame(0x0094, 1, 0, two));
    EXPECT_EQ(netsnmp_mpx_recv(t.get(), buffer, sizeof(buffer), nullptr, nullptr), 80);

    Bytes claims_more = agentx_pdu(5, 48);
    put_le32(&claims_more[16], 100);  // the PDU says it goes on past the frame
    Bytes with_tail = whole;
    with_tail.insert(with_tail.end(), {1, 5, 0, 0, 0});
    Bytes network_claims_more = agentx_pdu(5, 48, true);
    put_be32(&network_claims_more[16], 29);
    for (const Bytes& payload : {claims_more, with_tail, network_claims_more, Bytes{}}) {
        LibraryLog::lines.clear();
        t->flags &= ~NETSNMP_TRANSPORT_FLAG_EMPTY_PKT;
        device->queue_frame(mpx_frame(0x0094, 2, 0, payload));
        EXPECT_EQ(netsnmp_mpx_recv(t.get(), buffer, sizeof(buffer), nullptr, nullptr), 0)
            << payload.size();
        EXPECT_TRUE(t->flags & NETSNMP_TRANSPORT_FLAG_EMPTY_PKT) << "read as a lost connection";
        ASSERT_EQ(LibraryLog::lines.size(), 1u);
        EXPECT_EQ(LibraryLog::lines[0].priority, LOG_WARNING);
        EXPECT_EQ(LibraryLog::lines[0].text,
                  "snmpMPXDomain: dropped a frame of " + std::to_string(payload.size()) +
                      " payload bytes that are no whole AgentX PDUs\n");
    }
}

TEST_F(MpxTransport, LateControlReplyReadsAsClosedConnection)
{
    Transport t = open_transport();
    ASSERT_TRUE(t);
    uint8_t buffer[64];
    t->flags &= ~NETSNMP_TRANSPORT_FLAG_EMPTY_PKT;
    device->queue_frame(mpx_frame(kHelloReply, 0, 0, {}));
    EXPECT_EQ(netsnmp_mpx_recv(t.get(), buffer, sizeof(buffer), nullptr, nullptr), 0);
    EXPECT_FALSE(t->flags & NETSNMP_TRANSPORT_FLAG_EMPTY_PKT);
    device->queue_frame(mpx_frame(kHelloReply, 0, 5, {}));
    EXPECT_EQ(netsnmp_mpx_recv(t.get(), buffer, sizeof(buffer), nullptr, nullptr), -1);
    EXPECT_EQ(errno, 5);
}

TEST_F(MpxTransport, NothingToReadIsAnEmptyPacket)
{
    Transport t = open_transport();
    ASSERT_TRUE(t);
    uint8_t buffer[64];
    t->flags &= ~NETSNMP_TRANSPORT_FLAG_EMPTY_PKT;
    EXPECT_EQ(netsnmp_mpx_recv(t.get(), buffer, sizeof(buffer), nullptr, nullptr), 0);
    EXPECT_TRUE(t->flags & NETSNMP_TRANSPORT_FLAG_EMPTY_PKT);
}

TEST_F(MpxTransport, EventLogTextGoesToSyslogAndIsAcknowledged)
{
    TemporaryHostRoot root;
    VirtualSyslog syslog(root);
    Transport t = open_transport();
    ASSERT_TRUE(t);
    const Bytes open_pdu = agentx_pdu(1, 40);
    netsnmp_mpx_send(t.get(), open_pdu.data(), 40, nullptr, nullptr);  // seq 1
    device->written.clear();

    const std::string text = "Fan 3 failed 100% %s %n";
    Bytes payload(text.begin(), text.end());
    payload.resize(64, 'X');  // the frame carries more than the text's length
    Bytes frame = mpx_frame(0x0095, 77, static_cast<uint32_t>(text.size()), payload);
    device->queue_frame(frame);
    t->flags &= ~NETSNMP_TRANSPORT_FLAG_EMPTY_PKT;
    uint8_t buffer[2048];
    errno = 123;
    EXPECT_EQ(netsnmp_mpx_recv(t.get(), buffer, sizeof(buffer), nullptr, nullptr), 0);
    EXPECT_EQ(errno, 0);
    EXPECT_TRUE(t->flags & NETSNMP_TRANSPORT_FLAG_EMPTY_PKT);

    ASSERT_EQ(device->written.size(), 1u);
    EXPECT_EQ(device->written[0], (Bytes{16, 0, 2, 0, 0x95, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    const auto messages = syslog.messages();
    ASSERT_EQ(messages.size(), 1u);
    // user.alert = 8 | 1
    EXPECT_EQ(messages[0].rfind("<9>", 0), 0u) << messages[0];
    EXPECT_NE(messages[0].find(" zoghelpr-VRQ["), std::string::npos);
    EXPECT_EQ(messages[0].substr(messages[0].size() - text.size()), text);
}

TEST_F(MpxTransport, CloseSaysByeOnce)
{
    Transport t = open_transport();
    ASSERT_TRUE(t);
    device->written.clear();
    EXPECT_EQ(netsnmp_mpx_close(t.get()), 0);
    ASSERT_EQ(device->written.size(), 1u);
    EXPECT_EQ(device->written[0], (Bytes{12, 0, 0, 0, 0x93, 0, 0, 0, 2, 0, 4, 0}));
    EXPECT_EQ(netsnmp_mpx_close(t.get()), -1);
    EXPECT_EQ(device->written.size(), 1u);
    EXPECT_EQ(t->sock, -1);
}

}  // namespace
