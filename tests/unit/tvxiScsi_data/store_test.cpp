// The iSCSI store on a fixture host: its adapter count fixed at start,
// the two-minute refresh, whole-field lookups, and host text that reaches
// the shell.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "tests/unit/tvxiScsi_data/iscsi_fixture.h"
#include "tvxiScsi/data_access/iscsi_data.h"

namespace {

class IscsiStore : public ::testing::Test {
protected:
    void SetUp() override { FakeClock::install(); }
    void TearDown() override
    {
        deinit_iscsi_data();
        FakeClock::uninstall();
    }

    // Reads with the lock held, as every table load does.
    IscsiTables refreshed()
    {
        EXPECT_EQ(lock_iscsi_mutex(), 0);
        get_all_iscsi_data();
        const IscsiTables tables = iscsi_tables();
        EXPECT_EQ(unlock_iscsi_mutex(), 0);
        return tables;
    }

    IscsiHost fixture;
};

TEST_F(IscsiStore, AnAdapterListWithoutAdaptersLeavesTheModuleUninitialised)
{
    fixture.adapters.clear();
    fixture.write();
    init_iscsi_data();
    EXPECT_EQ(NumiScsiHost, 0);
    EXPECT_EQ(iScsiInitialized, 0);
    EXPECT_EQ(fixture.host.calls("localcli"), 1);  // the count alone
}

TEST_F(IscsiStore, InitialisationReadsEveryListOnce)
{
    init_iscsi_data();
    ASSERT_EQ(iScsiInitialized, 1);
    ASSERT_EQ(NumiScsiHost, 1);
    // The four lists (the adapters counted from theirs) and the adapter's details.
    EXPECT_EQ(fixture.host.calls("localcli"), 5);
    const IscsiTables tables = refreshed();
    ASSERT_EQ(tables.hbaCount, 1);
    EXPECT_EQ(tables.hbas[0].hbaIndex, 1);
    EXPECT_STREQ(tables.hbas[0].name, "vmhba64");
    EXPECT_STREQ(tables.hbas[0].driver, "iscsi_vmk");
    EXPECT_STREQ(tables.hbas[0].description, "iSCSI Software Adapter");
    EXPECT_STREQ(tables.hbas[0].vendor, "VMware");
    EXPECT_STREQ(tables.hbas[0].driverVersion, "7.0.3-1vmw");
    EXPECT_EQ(tables.hbas[0].linkOnline, 1);

    ASSERT_EQ(tables.portalCount, 2);
    EXPECT_EQ(tables.portals[1].hbaIndex, 1);
    EXPECT_EQ(tables.portals[1].portalIndex, 2);
    ASSERT_EQ(tables.sessionCount, 2);
    EXPECT_EQ(tables.sessions[1].sessionIndex, 2);
    EXPECT_EQ(tables.sessions[1].nodeIndex, 1);
    ASSERT_EQ(tables.connectionCount, 2);
    EXPECT_TRUE(tables.connectionsListed);
    EXPECT_STREQ(tables.connections[1].target, kTargetB);
    EXPECT_EQ(tables.connections[1].connectionIndex, 2);
}

TEST_F(IscsiStore, LoadsWithinTwoMinutesReadTheHostOnce)
{
    init_iscsi_data();
    const int after_init = fixture.host.calls("localcli");
    FakeClock::now += 119;
    refreshed();
    EXPECT_EQ(fixture.host.calls("localcli"), after_init);
    FakeClock::now += 1;
    refreshed();
    // The adapter, portal, session and connection lists, each once: every
    // count comes from its list.
    EXPECT_EQ(fixture.host.calls("localcli"), after_init + 4);
}

TEST_F(IscsiStore, AdapterCountIsFixedAndKnownAdaptersOnlyUpdateTheirLink)
{
    init_iscsi_data();
    fixture.adapters = {{"vmhba33", "online", "Added Later"}, {"vmhba64", "offline", "Renamed"}};
    fixture.write();
    FakeClock::now += 120;
    const IscsiTables tables = refreshed();
    ASSERT_EQ(tables.hbaCount, 1);
    EXPECT_STREQ(tables.hbas[0].name, "vmhba64");
    EXPECT_STREQ(tables.hbas[0].description, "iSCSI Software Adapter");
    EXPECT_EQ(tables.hbas[0].linkOnline, 0);
}

TEST_F(IscsiStore, LookupsMatchWholeFields)
{
    fixture.adapters = {{"vmhba64"}, {"vmhba6"}};
    fixture.write();
    init_iscsi_data();
    refreshed();
    EXPECT_EQ(iscsi_hba_index_by_name("vmhba64"), 1);
    EXPECT_EQ(iscsi_hba_index_by_name("vmhba6"), 2);
    EXPECT_EQ(iscsi_hba_index_by_name("vmhba"), 0);
    EXPECT_EQ(iscsi_hba_index_by_name(""), 0);

    char description[128];
    iscsi_hba_description(2, description, sizeof(description));
    EXPECT_STREQ(description, "iSCSI Software Adapter");
    for (int index : {0, 3, -1}) {
        iscsi_hba_description(index, description, sizeof(description));
        EXPECT_STREQ(description, "") << index;
    }
}

TEST_F(IscsiStore, AnAdapterNameReachesTheShellAsOneWord)
{
    const std::string name = "vmhba9;echo>$ZOG_HOST_ROOT/tmp/injected";
    fixture.adapters = {{name}};
    fixture.write();
    init_iscsi_data();
    struct stat info;
    EXPECT_NE(stat((fixture.host.root().path() + "/tmp/injected").c_str(), &info), 0);
    std::string calls;
    {
        FILE* log = fopen((fixture.host.root().path() + "/tmp/localcli.calls").c_str(), "r");
        ASSERT_NE(log, nullptr);
        char line[512];
        while (fgets(line, sizeof(line), log))
            calls += line;
        fclose(log);
    }
    EXPECT_NE(calls.find("iscsi adapter get -A " + name + "\n"), std::string::npos) << calls;
}

TEST_F(IscsiStore, EmptyListsAreListedAndCountsBoundTheBlocks)
{
    fixture.portals.clear();
    fixture.sessions.clear();
    fixture.connections.clear();
    fixture.write();
    init_iscsi_data();
    const IscsiTables tables = refreshed();
    EXPECT_TRUE(tables.portalsListed);
    EXPECT_EQ(tables.portalCount, 0);
    EXPECT_TRUE(tables.sessionsListed);
    EXPECT_EQ(tables.sessionCount, 0);
    EXPECT_TRUE(tables.connectionsListed);
    EXPECT_EQ(tables.connectionCount, 0);
}

TEST_F(IscsiStore, ABlockLeftOutIsLoggedOnceWhileItStaysOut)
{
    VirtualSyslog syslog(fixture.host.root());
    const auto reports = [&] {
        int found = 0;
        for (const std::string& message : syslog.messages())
            found += message.find("\"localcli iscsi session list\": the block of vmhba64," +
                                  std::string(kTargetB) + ", has no readable \"ISID:\" line; it "
                                  "is left out.") != std::string::npos;
        return found;
    };
    fixture.sessions[1].isid = "";  // "   ISID: " with no value
    fixture.write();
    init_iscsi_data();
    IscsiTables tables = refreshed();
    ASSERT_EQ(tables.sessionCount, 1);
    EXPECT_STREQ(tables.sessions[0].target, kTargetA);
    EXPECT_EQ(reports(), 1);

    FakeClock::now += kIscsiRefreshInterval;
    refreshed();
    EXPECT_EQ(reports(), 1);  // still left out: not logged again

    fixture.sessions[1].isid = kIsid1;
    fixture.write();
    FakeClock::now += kIscsiRefreshInterval;
    EXPECT_EQ(refreshed().sessionCount, 2);
    fixture.sessions[1].isid = "";
    fixture.write();
    FakeClock::now += kIscsiRefreshInterval;
    refreshed();
    EXPECT_EQ(reports(), 2);  // left out again after it was read
}

TEST_F(IscsiStore, TheLockFailsForItsHolderInsteadOfWaiting)
{
    init_iscsi_data();
    ASSERT_EQ(lock_iscsi_mutex(), 0);
    EXPECT_NE(lock_iscsi_mutex(), 0);
    EXPECT_EQ(unlock_iscsi_mutex(), 0);
    EXPECT_NE(unlock_iscsi_mutex(), 0);
}

}  // namespace
