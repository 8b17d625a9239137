// The connection traps as connections go and come: one trap per change,
// in order, with the adapter's description at its instance; the group's
// condition each trap reports; and the lock held through the trap's event
// pass, so a table load nested in it is skipped.
#include <gtest/gtest.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
#include <net-snmp/agent/agent_callbacks.h>

#include "common/mib_group.h"
#include "tests/unit/tvxiScsi_tables/iscsi_tables_fixture.h"
#include "tvxiScsi/data_access/iscsi_data.h"
#include "tvxiScsi/tvxiScsi.h"
#include "tvxiScsi/tvxiScsiConnectionAttributesTable.h"
#include "tvxiScsi/tvxiScsiSessionAttributesTable.h"
#include "tvxiScsi/tvxiScsiTrap.h"

namespace {

namespace agent = in_process_agent;
using Strings = std::vector<std::string>;

// What a trap's event pass finds, recorded when the library sends it.
struct DuringTrap {
    int health_slot;
    bool store_locked;  // the lock cannot be taken again
    size_t rows_after_nested_load;
};
std::vector<DuringTrap> g_during;
// An empty session container a load nested in the event pass would fill.
TestContainer* g_nested_sessions = nullptr;

int record_during_trap(int, int, void*, void*)
{
    DuringTrap seen{tvxHostMibHealthStatusArray[18], lock_iscsi_mutex() != 0, 0};
    if (!seen.store_locked)
        unlock_iscsi_mutex();
    if (g_nested_sessions) {
        netsnmp_arch_iscsiSession_container_load(g_nested_sessions->container);
        seen.rows_after_nested_load = g_nested_sessions->size();
    }
    g_during.push_back(seen);
    return 0;
}

class ConnectionTraps : public IscsiTableLoads {
protected:
    static void SetUpTestSuite()
    {
        IscsiTableLoads::SetUpTestSuite();
        snmp_register_callback(SNMP_CALLBACK_APPLICATION, SNMPD_CALLBACK_SEND_TRAP2,
                               record_during_trap, nullptr);
    }
    void SetUp() override
    {
        IscsiTableLoads::SetUp();
        g_during.clear();
        g_nested_sessions = nullptr;
    }

    void drop_connection(size_t position)
    {
        dropped.push_back(fixture.connections.at(position));
        fixture.connections.erase(fixture.connections.begin() + static_cast<long>(position));
        fixture.write();
    }
    void restore_connections()
    {
        for (const FixtureConnection& connection : dropped)
            fixture.connections.push_back(connection);
        dropped.clear();
        fixture.write();
    }
    // Each trap's OID and its bindings after sysName.0.
    Strings trap_summary()
    {
        Strings summary;
        for (const auto& [trap, bindings] : traps()) {
            EXPECT_GE(bindings.size(), 3u);
            EXPECT_EQ(agent::dotted(bindings.at(0).name), "1.3.6.1.2.1.1.5.0");
            std::string line = trap;
            for (size_t i = 1; i < bindings.size() && i < 3; ++i)
                line += " " + agent::dotted(bindings[i].name) + "=" +
                        (bindings[i].type == ASN_OCTET_STR ? bindings[i].octets
                                                           : std::to_string(bindings[i].integer));
            summary.push_back(line);
        }
        return summary;
    }

    std::vector<FixtureConnection> dropped;
};

const std::string kLost = enterprise("0.169002") + " " + enterprise("11.2.11.1.0") + "=16 " +
                          enterprise("169.2.2.1.1.2.1") + "=iSCSI Software Adapter";
const std::string kAdded = enterprise("0.169001") + " " + enterprise("11.2.11.1.0") + "=4 " +
                           enterprise("169.2.2.1.1.2.1") + "=iSCSI Software Adapter";

TEST_F(ConnectionTraps, AConnectionGoneAndBackIsReportedOnceEach)
{
    reload_all();
    EXPECT_TRUE(trap_summary().empty());  // the first connections are the baseline

    drop_connection(0);
    reload_all();
    EXPECT_EQ(trap_summary(), Strings{kLost});
    EXPECT_EQ(health_slot(), 4);
    EXPECT_EQ(indexes(connections), Strings{"1.1.2.2"});
    for (int i = 0; i < 3; ++i)
        reload_all();
    EXPECT_TRUE(trap_summary().empty());

    restore_connections();
    reload_all();
    EXPECT_EQ(trap_summary(), Strings{kAdded});
    EXPECT_EQ(health_slot(), 2);
    // Listed after the other one now, under its own session.
    EXPECT_EQ(indexes(connections), (Strings{"1.1.1.2", "1.1.2.2"}));
}

TEST_F(ConnectionTraps, LosingTheLastConnectionIsReportedLikeAnyOther)
{
    drop_connection(1);
    drop_connection(0);
    reload_all();
    EXPECT_EQ(trap_summary(), (Strings{kLost, kLost}));
    EXPECT_EQ(connections.size(), 0u);
    EXPECT_EQ(health_slot(), 4);

    restore_connections();
    reload_all();
    EXPECT_EQ(trap_summary(), (Strings{kAdded, kAdded}));
    EXPECT_EQ(connections.size(), 2u);
    EXPECT_EQ(health_slot(), 2);
}

TEST_F(ConnectionTraps, TheFirstConnectionsOfAHostThatHadNoneAreTheBaseline)
{
    shutdown_tvxiScsi();
    empty_table_container(connections.container);
    drop_connection(1);
    drop_connection(0);
    init_iscsi_data();
    reload_all();
    EXPECT_EQ(connections.size(), 0u);

    fixture.connections.push_back(dropped[1]);
    fixture.write();
    reload_all();
    EXPECT_TRUE(trap_summary().empty());
    EXPECT_EQ(connections.size(), 1u);

    fixture.connections.push_back(dropped[0]);
    fixture.write();
    reload_all();
    EXPECT_EQ(trap_summary(), Strings{kAdded});
}

TEST_F(ConnectionTraps, TheConditionIsTheWorstOfALoadsChanges)
{
    const FixtureConnection third{"vmhba64", kTargetB, kIsid1, 1, "2001:db8:8::61",
                                  "2001:db8:8::12"};
    const FixtureConnection fourth{"vmhba64", kTargetB, kIsid1, 2, "2001:db8:8::62",
                                   "2001:db8:8::12"};
    struct Case {
        const char* what;
        int drop;  // position of the connection dropped, -1 for none
        std::vector<FixtureConnection> add;
        Strings traps;
        int slot_before, slot;
    };
    const Case cases[] = {
        {"one gone", 0, {}, {kLost}, 2, 4},
        {"two added", -1, {third, fourth}, {kAdded, kAdded}, 4, 2},
        // The last trap of the load reports a new connection; the lost one
        // still counts.
        {"one gone, two added", 1, {third, fourth}, {kLost, kAdded, kAdded}, 2, 4},
        {"nothing changed", -1, {}, {}, 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set_mib_group_condition(tvxiScsi_group, c.slot_before);
        if (c.drop >= 0)
            drop_connection(static_cast<size_t>(c.drop));
        for (const FixtureConnection& connection : c.add)
            fixture.connections.push_back(connection);
        fixture.write();
        reload_all();
        EXPECT_EQ(trap_summary(), c.traps);
        EXPECT_EQ(health_slot(), c.slot);
        fixture.connections.resize(fixture.connections.size() - c.add.size());
        restore_connections();
        reload_all();
        trap_summary();
    }
}

TEST_F(ConnectionTraps, TheEventPassFindsTheStoreLockedAndItsNestedLoadSkipped)
{
    TestContainer nested;
    g_nested_sessions = &nested;
    fixture.sessions.erase(fixture.sessions.begin());
    drop_connection(0);
    FakeClock::now += kIscsiRefreshInterval;
    load_iscsi_connections(connections.container, sessions.container);

    ASSERT_EQ(g_during.size(), 1u);
    EXPECT_EQ(g_during[0].health_slot, 4);  // the condition the trap reports is already served
    EXPECT_TRUE(g_during[0].store_locked);
    EXPECT_EQ(g_during[0].rows_after_nested_load, 0u);  // skipped, not waited for
    EXPECT_EQ(sessions.size(), 1u);  // the session rows followed the same list first
    g_nested_sessions = nullptr;

    netsnmp_arch_iscsiSession_container_load(nested.container);
    EXPECT_EQ(nested.size(), 1u);  // afterwards the same data is read
}

TEST(ConnectionTrapBindings, AnAdapterOutsideTheTableGetsAnEmptyDescriptionAtItsIndex)
{
    netsnmp_variable_list* list = build_iscsi_connection_trap_varbinds({kIscsiConnectionAddedTrap, 0});
    std::vector<std::string> names;
    netsnmp_variable_list* description = nullptr;
    for (netsnmp_variable_list* var = list; var; var = var->next_variable) {
        names.push_back(agent::dotted(std::vector<oid>(var->name, var->name + var->name_length)));
        description = var;
    }
    EXPECT_EQ(names, (Strings{"1.3.6.1.2.1.1.5.0", enterprise("11.2.11.1.0"),
                              enterprise("169.2.2.1.1.2.0")}));
    ASSERT_NE(description, nullptr);
    EXPECT_EQ(description->type, ASN_OCTET_STR);
    EXPECT_EQ(description->val_len, 0u);
    snmp_free_varbind(list);
}

}  // namespace
