// The link monitor on a fixture host, with the agent's notifications
// recorded as the library hands them on: the rebuild it forces finds the
// link events, and it sends their traps through the recipe once the store
// is unlocked, with the group's condition already published.
#include <gtest/gtest.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
#include <net-snmp/agent/agent_callbacks.h>

#include <string>
#include <vector>

#include "common/mib_group.h"
#include "tests/unit/common/in_process_agent.h"
#include "tests/unit/tvxNic_data/nic_fixture.h"
#include "tvxNic/data_access/tvxnic.h"
#include "tvxNic/tvxNic.h"
#include "tvxNic/tvxNicLinkMonitor.h"
#include "tvxNic/tvxNicTrap.h"

namespace agent = in_process_agent;

namespace {

struct SentTrap {
    std::string trap_oid;
    std::vector<std::string> names;  // after sysUpTime.0 and snmpTrapOID.0 (and the library's own last)
    int group_condition;             // as a manager asking at once would read it
    bool store_unlocked;
};
std::vector<SentTrap> g_sent;

int record_trap(int, int, void* server_arg, void*)
{
    SentTrap trap{};
    int position = 0;
    for (netsnmp_variable_list* var = static_cast<netsnmp_pdu*>(server_arg)->variables; var;
         var = var->next_variable, ++position) {
        const std::vector<oid> name(var->name, var->name + var->name_length);
        if (position == 1)
            trap.trap_oid = agent::dotted(
                std::vector<oid>(var->val.objid, var->val.objid + var->val_len / sizeof(oid)));
        else if (position > 1)
            trap.names.push_back(agent::dotted(name));
    }
    trap.group_condition = mib_group_condition(tvxNic_group);
    trap.store_unlocked = lock_mibvar_mutex() == 0 && unlock_mibvar_mutex() == 0;
    g_sent.push_back(trap);
    return 0;
}

std::string enterprise(const std::string& rest)
{
    return "1.3.6.1.4.1." + std::to_string(ZOG_ENTERPRISE_NUMBER) + "." + rest;
}

class LinkMonitor : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        agent::start();
        snmp_register_callback(SNMP_CALLBACK_APPLICATION, SNMPD_CALLBACK_SEND_TRAP2, record_trap,
                               nullptr);
    }

    void SetUp() override
    {
        FakeClock::install();
        clear_host_status_arrays();
        announce_mib_group(tvxNic_group);
        ASSERT_EQ(InitLibTvxNic(), 0);
        fixture.install();
        fixture.set_network("vmnic1, vmnic0");
        tvxNic_timeToScan = 0;
        check_nic_link_status();  // the first rebuild: every link is seen for the first time
        g_sent.clear();
    }

    void TearDown() override
    {
        DeinitLibTvxNic();
        FakeClock::uninstall();
    }

    void set_link(int adapter, const char* state)
    {
        fixture.records[adapter].values["link"] = state;
        fixture.write_records();
    }

    void next_check()
    {
        FakeClock::now += kNicLinkCheckInterval;
        check_nic_link_status();
    }

    FourAdapterHost fixture;
};

TEST_F(LinkMonitor, ALinkLostAndRestoredIsReportedOnceEach)
{
    EXPECT_EQ(mib_group_condition(tvxNic_group), 2);
    next_check();
    EXPECT_TRUE(g_sent.empty());

    set_link(1, "Down");
    next_check();
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].trap_oid, enterprise("0.18012"));
    ASSERT_GE(g_sent[0].names.size(), 10u);
    EXPECT_EQ(g_sent[0].names[2], enterprise("18.2.3.1.1.5.2"));  // vmnic1's slot
    EXPECT_EQ(g_sent[0].names[8], "1.3.6.1.2.1.4.20.1.1.10.20.30.40");
    EXPECT_EQ(g_sent[0].names[9], enterprise("18.2.2.1.1.20.2"));
    EXPECT_EQ(g_sent[0].group_condition, 4);
    EXPECT_TRUE(g_sent[0].store_unlocked);

    next_check();
    EXPECT_EQ(g_sent.size(), 1u);  // nothing changed: no trap

    set_link(1, "Up");
    next_check();
    ASSERT_EQ(g_sent.size(), 2u);
    EXPECT_EQ(g_sent[1].trap_oid, enterprise("0.18011"));
    EXPECT_EQ(g_sent[1].group_condition, 2);
}

TEST_F(LinkMonitor, ChecksThatFindNoChangeRunNoHostCommand)
{
    const int before = fixture.host.calls("localcli");
    for (int i = 0; i < 10; ++i)  // five minutes of checks, the store's minute passing too
        next_check();
    EXPECT_EQ(fixture.host.calls("localcli"), before);
    set_link(3, "Down");
    next_check();
    EXPECT_GT(fixture.host.calls("localcli"), before) << "a change rebuilds the store";
    EXPECT_EQ(g_sent.size(), 1u);
}

TEST_F(LinkMonitor, TwoLinksLostTogetherAreBothReportedFromOneRebuild)
{
    set_link(0, "Down");
    set_link(2, "Down");
    next_check();
    ASSERT_EQ(g_sent.size(), 2u);
    EXPECT_EQ(g_sent[0].names[2], enterprise("18.2.3.1.1.5.1"));
    EXPECT_EQ(g_sent[1].names[2], enterprise("18.2.3.1.1.5.3"));
    EXPECT_EQ(g_sent[0].group_condition, 4);
}

}  // namespace
