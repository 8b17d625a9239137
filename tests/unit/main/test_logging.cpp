// The agent's loggers: the root-owned master switch, live topic markers, the
// 511-character cut, and host text that is never a format.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "main/logging.h"
#include "tests/unit/support/test_support.h"

namespace {

class AgentLogging : public ::testing::Test {
protected:
    void enable_debugging(uid_t owner = 0)
    {
        root.write_file("/tmp/zogdebug.text", "");
        ASSERT_EQ(chown((root.path() + "/tmp/zogdebug.text").c_str(), owner, 0), 0);
        decide_debug_logging();
    }
    void TearDown() override { debug_logging_enabled = 0; }

    TemporaryHostRoot root;
    VirtualSyslog syslog{root};
};

std::string text_of(const std::string& message)
{
    const size_t colon = message.find("]: ");
    return colon == std::string::npos ? message : message.substr(colon + 3);
}

TEST_F(AgentLogging, AlwaysOnLineCarriesIdentFacilityAndPriority)
{
    agent_syslog("zog ver %s: zoghelper has shutdown.", "11.6.0-1");
    const auto messages = syslog.messages();
    ASSERT_EQ(messages.size(), 1u);
    // daemon.info = 3 << 3 | 6
    EXPECT_EQ(messages[0].rfind("<30>", 0), 0u);
    EXPECT_NE(messages[0].find(" zoghelpr[" + std::to_string(getpid()) + "]: "), std::string::npos);
    EXPECT_EQ(text_of(messages[0]), "zog ver 11.6.0-1: zoghelper has shutdown.");
}

TEST_F(AgentLogging, LongTextIsCutTo511AndPercentInDataStays)
{
    agent_syslog("%s", std::string(600, 'x').c_str());
    agent_syslog("%s", "100% done %s %n");
    const auto messages = syslog.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(text_of(messages[0]), std::string(511, 'x'));
    EXPECT_EQ(text_of(messages[1]), "100% done %s %n");
}

TEST_F(AgentLogging, DebugNeedsARootOwnedMarkerAtStart)
{
    root.write_file("/tmp/zogAll.text", "");
    enable_debugging(65534);
    agent_debug_log("tvxNic: Initializing\n");
    EXPECT_TRUE(syslog.messages().empty());

    enable_debugging(0);
    agent_debug_log("tvxNic: Initializing\n");
    EXPECT_EQ(syslog.messages().size(), 1u);
}

TEST_F(AgentLogging, TopicMarkersSelectLinesWhileRunning)
{
    enable_debugging();
    root.write_file("/tmp/tvxnic.text", "");
    agent_debug_log("tvxNic: Initializing\n");
    agent_debug_log("sasphydrv: check_sasdrv_status() inside timeToScan...\n");
    ASSERT_EQ(syslog.messages().size(), 1u);

    root.write_file("/tmp/tvxsas.text", "");
    agent_debug_log("sasphydrv: check_sasdrv_status() inside timeToScan...\n");
    const auto messages = syslog.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(text_of(messages[1]), "sasphydrv: check_sasdrv_status() inside timeToScan...\n");
}

TEST_F(AgentLogging, TopicKeywordsMatchAsSubstrings)
{
    struct Case {
        const char* marker;
        const char* text;
        bool selected;
    };
    const Case cases[] = {
        {"/tmp/zogAll.text", "anything at all", true},
        {"/tmp/tvxide.text", "we provide data", true},  // "ide" inside a word
        {"/tmp/tvxsepci.text", "pcie_disk: scan", true},
        {"/tmp/vhq.text", "bbu status", true},
        {"/tmp/vhq.text", "vhq: event", true},
        {"/tmp/tvxhost.text", "tvxhost lower case", false},
        {"/tmp/iscsi.text", "tvxNic: link", false},
    };
    for (const Case& c : cases) {
        root.write_file(c.marker, "");
        EXPECT_EQ(debug_topic_selected(c.text), c.selected ? 1 : 0) << c.marker << " " << c.text;
        unlink((root.path() + c.marker).c_str());
    }
}

}  // namespace
