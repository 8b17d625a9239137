// The group as the agent serves it: the scalars and the four tables
// registered, each loaded at registration, answered through the library's
// own dispatch.
#include <gtest/gtest.h>

#include "common/mib_group.h"
#include "tests/unit/common/in_process_agent.h"
#include "tests/unit/tvxiScsi_data/iscsi_fixture.h"
#include "tvxiScsi/tvxiScsi.h"

namespace {

namespace agent = in_process_agent;

std::vector<oid> iscsi_oid(std::initializer_list<oid> rest)
{
    std::vector<oid> name = {1, 3, 6, 1, 4, 1, ZOG_ENTERPRISE_NUMBER, 169};
    name.insert(name.end(), rest);
    return name;
}

TEST(IscsiGroup, ScalarsAndTablesAnswerFromRegistration)
{
    agent::start();
    FakeClock::install();
    IscsiHost fixture;
    clear_host_status_arrays();
    announce_mib_group(tvxiScsi_group);
    init_tvxiScsi();
    const int reads_at_start = fixture.host.calls("localcli");

    EXPECT_EQ(agent::get(iscsi_oid({1, 1, 0})).integer, 1);
    EXPECT_EQ(agent::get(iscsi_oid({1, 2, 0})).integer, 2);
    EXPECT_EQ(agent::get(iscsi_oid({1, 3, 0})).integer, 2);
    EXPECT_EQ(agent::get(iscsi_oid({1, 4, 0})).type, SNMP_NOSUCHOBJECT);
    EXPECT_EQ(tvxHostMibHealthStatusArray[18], 2);

    EXPECT_EQ(agent::walk(iscsi_oid({2, 2, 1})).size(), 12u);
    EXPECT_EQ(agent::walk(iscsi_oid({2, 3, 1})).size(), 2u * 13);
    EXPECT_EQ(agent::walk(iscsi_oid({2, 11, 1})).size(), 2u * 21);
    const auto connections = agent::walk(iscsi_oid({2, 12, 1}));
    ASSERT_EQ(connections.size(), 2u * 20);
    EXPECT_EQ(agent::dotted(connections[1].name), agent::dotted(iscsi_oid({2, 12, 1, 1, 1, 1, 1, 2, 2})));
    EXPECT_EQ(connections[1].type, ASN_GAUGE);
    // Everything was read at registration; the walks found the caches valid.
    EXPECT_EQ(fixture.host.calls("localcli"), reads_at_start);

    shutdown_tvxiScsi();
    FakeClock::uninstall();
}

}  // namespace
