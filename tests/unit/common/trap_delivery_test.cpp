// Traps across lost sessions: what is detected while the session is down,
// or sent into a session that ends during its event pass, waits in a small
// queue and goes out in order, the coldStart first, once the session is up.
#include <gtest/gtest.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
#include <net-snmp/agent/agent_callbacks.h>

#include <string>
#include <vector>

#include "common/trap.h"
#include "tests/unit/common/in_process_agent.h"
#include "tests/unit/support/test_support.h"

namespace agent = in_process_agent;

namespace {

const std::string kColdStart = "1.3.6.1.6.3.1.1.5.1";

std::string trap_oid(long number)
{
    return "1.3.6.1.4.1." + std::to_string(ZOG_ENTERPRISE_NUMBER) + ".0." + std::to_string(number);
}

// The trap OIDs sent since the last call.
std::vector<std::string> sent()
{
    std::vector<std::string> oids;
    for (const Notification& n : agent::take_notifications())
        oids.push_back(n.varbinds.at(1).octets);
    return oids;
}

void session(int event)
{
    snmp_call_callbacks(SNMP_CALLBACK_APPLICATION, event, nullptr);
}

// A session that ends while the trap's event pass runs: the master never
// had the trap.
bool g_end_session_on_next_trap = false;
int end_session_when_sent(int, int, void*, void*)
{
    if (g_end_session_on_next_trap) {
        g_end_session_on_next_trap = false;
        session(SNMPD_CALLBACK_INDEX_STOP);
    }
    return 0;
}

class TrapDelivery : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        agent::start();
        LibraryLog::start();
        snmp_register_callback(SNMP_CALLBACK_APPLICATION, SNMPD_CALLBACK_SEND_TRAP2,
                               end_session_when_sent, nullptr);
    }
    void SetUp() override
    {
        init_trap_delivery();
        sent();
        LibraryLog::lines.clear();
    }
    void TearDown() override
    {
        init_trap_delivery();  // forgets what waits
    }
    static void trap(long number) { send_tvx_trap(number, start_trap_varbinds(2)); }
};

}  // namespace

TEST_F(TrapDelivery, TrapsWaitForTheColdStartAndTheSessionThenGoInOrder)
{
    session(SNMPD_CALLBACK_INDEX_START);
    trap(18012);  // found while the modules start: before the coldStart
    EXPECT_TRUE(sent().empty());
    send_cold_start();
    EXPECT_EQ(sent(), (std::vector<std::string>{kColdStart, trap_oid(18012)}));

    session(SNMPD_CALLBACK_INDEX_STOP);
    trap(18012);
    trap(18011);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(pending_trap_count(), 2u);
    send_pending_traps();  // still down: nothing
    EXPECT_TRUE(sent().empty());
    session(SNMPD_CALLBACK_INDEX_START);
    send_pending_traps();
    EXPECT_EQ(sent(), (std::vector<std::string>{trap_oid(18012), trap_oid(18011)}));
    EXPECT_EQ(pending_trap_count(), 0u);
}

TEST_F(TrapDelivery, AColdStartWithoutASessionWaitsFirst)
{
    send_cold_start();
    trap(5022);
    EXPECT_TRUE(sent().empty());
    session(SNMPD_CALLBACK_INDEX_START);
    send_pending_traps();
    EXPECT_EQ(sent(), (std::vector<std::string>{kColdStart, trap_oid(5022)}));
}

TEST_F(TrapDelivery, ATrapSentIntoASessionThatEndsIsSentAgainLater)
{
    session(SNMPD_CALLBACK_INDEX_START);
    send_cold_start();
    sent();
    g_end_session_on_next_trap = true;
    trap(18012);
    EXPECT_EQ(sent(), std::vector<std::string>{trap_oid(18012)});  // into the dying session
    EXPECT_EQ(pending_trap_count(), 1u);
    session(SNMPD_CALLBACK_INDEX_START);
    send_pending_traps();
    EXPECT_EQ(sent(), std::vector<std::string>{trap_oid(18012)});
    EXPECT_EQ(pending_trap_count(), 0u);
}

TEST_F(TrapDelivery, AFullQueueDropsItsOldestTrapWithALogLine)
{
    send_cold_start();
    for (long n = 1; n <= static_cast<long>(kPendingTrapsMax) + 2; ++n)
        trap(n);
    EXPECT_EQ(pending_trap_count(), kPendingTrapsMax);
    // The coldStart holds one of the places: three traps too many, one line.
    EXPECT_EQ(LibraryLog::lines.size(), 1u);
    EXPECT_TRUE(LibraryLog::contains(
        "32 traps wait for the master: the oldest are dropped from now on, trap 1 first\n"));
    session(SNMPD_CALLBACK_INDEX_START);
    send_pending_traps();
    const std::vector<std::string> oids = sent();
    ASSERT_EQ(oids.size(), kPendingTrapsMax);
    EXPECT_EQ(oids.front(), kColdStart) << "the coldStart is never the one dropped";
    EXPECT_EQ(oids[1], trap_oid(4));
    EXPECT_EQ(oids.back(), trap_oid(static_cast<long>(kPendingTrapsMax) + 2));
    EXPECT_TRUE(LibraryLog::contains("3 traps were dropped while the master could not take them "
                                     "(the oldest; at most 32 wait)\n"));

    // The next outage counts afresh.
    session(SNMPD_CALLBACK_INDEX_STOP);
    LibraryLog::lines.clear();
    for (long n = 1; n <= static_cast<long>(kPendingTrapsMax) + 1; ++n)
        trap(100 + n);
    session(SNMPD_CALLBACK_INDEX_START);
    send_pending_traps();
    EXPECT_EQ(sent().size(), kPendingTrapsMax);
    EXPECT_TRUE(LibraryLog::contains("trap 101 first\n"));
    EXPECT_TRUE(LibraryLog::contains("1 trap was dropped while"));
}
