// What the four tables serve from the store, how their rows follow the
// host's lists, and that nothing is served without iSCSI adapters.
#include <gtest/gtest.h>

#include "tests/unit/tvxiScsi_tables/iscsi_tables_fixture.h"
#include "common/mib_group.h"
#include "tvxiScsi/data_access/iscsi_data.h"
#include "tvxiScsi/tvxiScsi.h"
#include "tvxiScsi/tvxiScsiConnectionAttributesTable.h"
#include "tvxiScsi/tvxiScsiInstanceAttributesTable.h"
#include "tvxiScsi/tvxiScsiPortalAttributesTable.h"
#include "tvxiScsi/tvxiScsiSessionAttributesTable.h"

namespace {

using Strings = std::vector<std::string>;

struct Expected {
    unsigned column;
    u_char type;
    long integer;
    std::string octets;
};

void expect_columns(const TableDefinition& table, const void* row,
                    const std::vector<Expected>& expected)
{
    for (const Expected& e : expected) {
        SCOPED_TRACE(std::string(table.name) + " column " + std::to_string(e.column));
        const Served served = serve(table, row, e.column);
        EXPECT_EQ(served.type, e.type);
        if (e.type == ASN_OCTET_STR || e.type == ASN_OBJECT_ID)
            EXPECT_EQ(served.octets, e.octets);
        else
            EXPECT_EQ(served.integer, e.integer);
    }
}

using IscsiRows = IscsiTableLoads;

TEST_F(IscsiRows, EveryTableServesTheHostsItems)
{
    ASSERT_EQ(indexes(instances), Strings{"1"});
    expect_columns(tvxiScsiInstanceAttributesTable_definition, instances.rows()[0],
                   {{1, ASN_GAUGE, 1, ""},
                    {2, ASN_OCTET_STR, 0, "iSCSI Software Adapter"},
                    {3, ASN_INTEGER, 0, ""},
                    {5, ASN_OCTET_STR, 0, "VMware"},
                    {6, ASN_OCTET_STR, 0, ""},
                    {9, ASN_GAUGE, 0, ""},
                    {10, ASN_COUNTER, 0, ""},
                    {11, ASN_OBJECT_ID, 0, ""},
                    {12, ASN_OCTET_STR, 0, ""}});

    ASSERT_EQ(indexes(portals), (Strings{"1.1", "1.2"}));
    expect_columns(tvxiScsiPortalAttributesTable_definition, portals.rows()[1],
                   {{1, ASN_GAUGE, 1, ""},  // the first index, the adapter's
                    {2, ASN_GAUGE, 2, ""},
                    {3, ASN_INTEGER, 1, ""},
                    {5, ASN_INTEGER, 2, ""},
                    {6, ASN_OCTET_STR, 0, "2001:db8:8::60"},
                    {7, ASN_INTEGER, 6, ""},
                    {11, ASN_INTEGER, 3, ""},
                    {13, ASN_INTEGER, 2, ""}});

    ASSERT_EQ(indexes(sessions), (Strings{"1.1.1", "1.1.2"}));
    expect_columns(tvxiScsiSessionAttributesTable_definition, sessions.rows()[1],
                   {{1, ASN_GAUGE, 1, ""},
                    {2, ASN_GAUGE, 1, ""},
                    {3, ASN_GAUGE, 2, ""},
                    {5, ASN_OCTET_STR, 0, "vmhba64"},
                    {6, ASN_OCTET_STR, 0, kTargetB},
                    {7, ASN_INTEGER, 2, ""},  // TSIH
                    {8, ASN_OCTET_STR, 0, kIsid1},
                    {11, ASN_INTEGER, 2, ""},  // InitialR2T false
                    {12, ASN_INTEGER, 1, ""},  // ImmediateData true
                    {14, ASN_INTEGER, 4, ""},
                    {16, ASN_INTEGER, 524288, ""},
                    {18, ASN_OBJECT_ID, 0, ""},
                    {19, ASN_INTEGER, 2, ""},
                    {20, ASN_INTEGER, 1, ""},
                    {21, ASN_INTEGER, 1, ""}});

    ASSERT_EQ(indexes(connections), (Strings{"1.1.1.1", "1.1.2.2"}));
    expect_columns(tvxiScsiConnectionAttributesTable_definition, connections.rows()[1],
                   {{3, ASN_GAUGE, 2, ""},
                    {4, ASN_GAUGE, 2, ""},
                    {5, ASN_INTEGER, 0, ""},
                    {6, ASN_INTEGER, 2, ""},
                    {7, ASN_INTEGER, 2, ""},
                    {8, ASN_OCTET_STR, 0, "2001:db8:8::12"},
                    {9, ASN_INTEGER, 6, ""},
                    {11, ASN_INTEGER, 2, ""},
                    {12, ASN_OCTET_STR, 0, "2001:db8:8::60"},
                    {14, ASN_INTEGER, 262144, ""},
                    {15, ASN_INTEGER, 65536, ""},
                    {16, ASN_INTEGER, 4, ""},
                    {17, ASN_INTEGER, 1, ""},
                    {18, ASN_INTEGER, 1, ""},
                    {19, ASN_INTEGER, 2, ""},
                    {20, ASN_INTEGER, 0, ""}});
}

// The session row a connection row sits under: the one whose index is the
// first three parts of the connection's.
const tvxiScsiSessionAttributesEntry* session_of(const TestContainer& sessions,
                                                 const tvxiScsiConnectionAttributesEntry& c)
{
    for (void* row : sessions.rows()) {
        const auto* session = static_cast<const tvxiScsiSessionAttributesEntry*>(row);
        if (session->hbaIndex == c.hbaIndex && session->nodeIndex == c.nodeIndex &&
            session->sessionIndex == c.sessionIndex)
            return session;
    }
    return nullptr;
}

TEST_F(IscsiRows, KeptRowsKeepTheirIndexAndNewOnesNeverLandOnThem)
{
    // The first session goes and a third target's comes: the list's
    // positions move, so the newcomer is listed where the second one's row
    // already is.
    fixture.sessions.erase(fixture.sessions.begin());
    fixture.connections.erase(fixture.connections.begin());
    fixture.sessions.push_back({"vmhba64", "iqn.2004-04.com.qnap:ts-873:iscsi.c", "00023d000002", 40});
    fixture.connections.push_back({"vmhba64", "iqn.2004-04.com.qnap:ts-873:iscsi.c",
                                   "00023d000002", 0, "172.16.8.70", "172.16.8.12"});
    fixture.write();
    reload_all();

    EXPECT_EQ(indexes(sessions), (Strings{"1.1.2", "1.1.3"}));
    const auto* kept = static_cast<const tvxiScsiSessionAttributesEntry*>(sessions.rows()[0]);
    const auto* added = static_cast<const tvxiScsiSessionAttributesEntry*>(sessions.rows()[1]);
    EXPECT_STREQ(kept->targetName, kTargetB);
    EXPECT_EQ(kept->sessionIndex, 2);
    EXPECT_EQ(added->tsih, 40);
    EXPECT_EQ(added->sessionIndex, 3);  // the column follows the row's index

    // The new connection sits under the moved session's row, not under the
    // list position its session had.
    EXPECT_EQ(indexes(connections), (Strings{"1.1.2.2", "1.1.3.2"}));
    for (void* row : connections.rows()) {
        const auto& connection = *static_cast<const tvxiScsiConnectionAttributesEntry*>(row);
        const tvxiScsiSessionAttributesEntry* session = session_of(sessions, connection);
        ASSERT_NE(session, nullptr) << index_text(row);
        EXPECT_STREQ(session->targetName, connection.target);
        EXPECT_STREQ(session->isid, connection.isid);
    }
    const auto traps_sent = traps();
    ASSERT_EQ(traps_sent.size(), 2u);
    EXPECT_EQ(traps_sent[0].first, enterprise("0.169002"));
    EXPECT_EQ(traps_sent[1].first, enterprise("0.169001"));

    // The session table's own load finds the rows the connection load made.
    netsnmp_arch_iscsiSession_container_load(sessions.container);
    EXPECT_EQ(indexes(sessions), (Strings{"1.1.2", "1.1.3"}));
}

TEST_F(IscsiRows, ASessionRowIsFoundByItsWholeAdapterTargetAndIsid)
{
    struct Case {
        const char* adapter;
        std::string target;
        const char* isid;
        oid index;
    };
    // Both sessions carry ISID 00023d000001: the target tells them apart.
    const Case cases[] = {
        {"vmhba64", kTargetA, kIsid1, 1},
        {"vmhba64", kTargetB, kIsid1, 2},
        {"vmhba64", kTargetB, "00023d00000", 0},
        {"vmhba6", kTargetB, kIsid1, 0},
        {"vmhba64", std::string(kTargetB) + "x", kIsid1, 0},
        {"vmhba64", kTargetB, "", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(iscsi_session_row_index(sessions.container, c.adapter, c.target, c.isid), c.index)
            << c.adapter << " " << c.target << " " << c.isid;
    EXPECT_EQ(iscsi_session_row_index(nullptr, "vmhba64", kTargetA, kIsid1), 0u);
}

TEST_F(IscsiRows, AConnectionWhoseSessionRowWasRemadeMovesUnderIt)
{
    // The session table sees the session gone and back (a new row at
    // another index) while the connection table missed both changes: the
    // connection is listed as before, but under a row that is no longer its
    // session's.
    const FixtureSession first = fixture.sessions[0];
    fixture.sessions[0] = {"vmhba64", "iqn.2004-04.com.qnap:ts-873:iscsi.c", "00023d000002", 40};
    fixture.write();
    FakeClock::now += kIscsiRefreshInterval;
    netsnmp_arch_iscsiSession_container_load(sessions.container);
    fixture.sessions.push_back(first);
    fixture.write();
    FakeClock::now += kIscsiRefreshInterval;
    netsnmp_arch_iscsiSession_container_load(sessions.container);
    EXPECT_EQ(indexes(sessions), (Strings{"1.1.1", "1.1.2", "1.1.3"}));
    traps();

    load_iscsi_connections(connections.container, sessions.container);
    EXPECT_EQ(indexes(connections), (Strings{"1.1.2.2", "1.1.3.1"}));
    EXPECT_EQ(traps().size(), 2u);  // gone from its old session, new under the new one
}

TEST_F(IscsiRows, LongTargetNamesStillMatchTheirRows)
{
    // IQNs may run to 223 characters; the rows keep 127 of them.
    const std::string long_target = "iqn.2001-05.com.example:" + std::string(180, 'x');
    fixture.sessions[0].target = fixture.connections[0].target = long_target;
    fixture.write();
    reload_all();
    traps();
    for (int i = 0; i < 3; ++i)
        reload_all();
    EXPECT_EQ(indexes(connections), (Strings{"1.1.1.1", "1.1.2.2"}));
    EXPECT_TRUE(traps().empty());
}

TEST_F(IscsiRows, AListThatHasNothingEmptiesSessionsButKeepsAdaptersAndPortals)
{
    fixture.portals.clear();
    fixture.sessions.clear();
    fixture.connections.clear();
    fixture.write();
    reload_all();
    EXPECT_EQ(instances.size(), 1u);
    EXPECT_EQ(portals.size(), 2u);
    EXPECT_EQ(sessions.size(), 0u);
    EXPECT_EQ(connections.size(), 0u);
}

TEST(IscsiWithoutAdapters, EveryTableStaysEmptyAndTheConditionOk)
{
    FakeClock::install();
    IscsiHost fixture;
    fixture.adapters.clear();
    fixture.write();
    clear_host_status_arrays();
    announce_mib_group(tvxiScsi_group);
    init_iscsi_data();
    TestContainer instances, sessions, connections;
    for (int i = 0; i < 2; ++i) {
        FakeClock::now += kIscsiRefreshInterval;
        netsnmp_arch_iscsiInstance_container_load(instances.container);
        netsnmp_arch_iscsiSession_container_load(sessions.container);
        load_iscsi_connections(connections.container, sessions.container);
    }
    EXPECT_EQ(instances.size() + sessions.size() + connections.size(), 0u);
    EXPECT_EQ(mib_group_condition(tvxiScsi_group), 2);
    shutdown_tvxiScsi();
    FakeClock::uninstall();
}

}  // namespace
