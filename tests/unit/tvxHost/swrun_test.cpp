// The running-software tables from "ps -cCu": which lines give rows, how
// the command column splits into path and parameters, and both loads.
#include <gtest/gtest.h>

#include <string>

#include "tests/unit/tvxHost/host_fixture.h"
#include "tvxHost/hrSWRunTable.h"
#include "tvxHost/libtvxhost/swrun.h"
#include "tvxHost/tvxHoSwRunning.h"

namespace {

constexpr char kHeader[] =
    "WID      CID      World Name                    Command\n";
constexpr size_t kCommandOffset = 48;

std::string ps_line(const std::string& wid, const std::string& cid, const std::string& name,
                    const std::string& command)
{
    std::string line = wid;
    line.resize(9, ' ');
    line += cid;
    line.resize(18, ' ');
    line += name;
    line.resize(kCommandOffset, ' ');
    return line + command + "\n";
}

}  // namespace

TEST(PsHeader, TheCommandColumnStartsAtItsHeading)
{
    size_t offset = 99;
    ASSERT_TRUE(parse_ps_header(kHeader, &offset));
    EXPECT_EQ(offset, kCommandOffset);
    // A header that does not name every column the loads read.
    for (const char* header : {"PID TTY TIME CMD\n", "WID CID Name\n", "WID CID World Name\n",
                               "Command World Name CID WID\n", ""})
        EXPECT_FALSE(parse_ps_header(header, &offset)) << header;
}

TEST(PsLine, CommandsSplitIntoPathAndParameters)
{
    struct Case {
        std::string command;
        std::string path;
        std::string parameters;
    };
    const Case cases[] = {
        {"/bin/sh -c  sleep 5", "/bin/sh", "-c"},
        {"/bin/hostd", "/bin/hostd", ""},
        {"/bin/python -OO /usr/lib/a.pyc", "/bin/python", "-OO /usr/lib/a.pyc"},
        {"/bin/x  -a", "/bin/x", ""},  // two spaces after the path: no parameters
        {"", "", ""},
        {"/bin/" + std::string(200, 'p') + " -v", "/bin/" + std::string(122, 'p'), "-v"},
        {"/bin/y " + std::string(200, 'a'), "/bin/y", std::string(127, 'a')},
    };
    for (const Case& c : cases) {
        const std::string line = ps_line("2098001", "2098001", "vmsyslogd", c.command);
        PsWorld world;  // views into the line
        ASSERT_TRUE(parse_ps_line(line, kCommandOffset, &world)) << c.command;
        EXPECT_EQ(world.world_id, 2098001);
        EXPECT_EQ(world.name, "vmsyslogd");
        EXPECT_EQ(world.path, c.path) << c.command;
        EXPECT_EQ(world.parameters, c.parameters) << c.command;
    }
}

TEST(PsLine, LinesThatGiveNoRow)
{
    const std::string lines[] = {
        ps_line("2097152", "0", "system", ""),          // second number 0: a kernel world
        ps_line("abc", "2098001", "x", "/bin/x"),       // no world ID
        ps_line("2098001", "", "", ""),                 // nothing after the world ID
        "2098001 2098001\n",                            // no name
        ps_line("-5", "7", "negative", "/bin/x"),       // no index for it
        ps_line("9999999999", "7", "toolarge", "/bin/x"),
        "",
    };
    for (const std::string& line : lines) {
        PsWorld world;
        EXPECT_FALSE(parse_ps_line(line, kCommandOffset, &world)) << line;
    }
}

TEST(PsLine, AShortLineHasAnEmptyCommand)
{
    PsWorld world;
    ASSERT_TRUE(parse_ps_line("2098001 2098001 vmsyslogd\n", kCommandOffset, &world));
    EXPECT_EQ(world.path, "");
    EXPECT_EQ(world.parameters, "");
}

TEST(SwRunLoads, BothTablesFromOneOutput)
{
    FixtureHost host;
    host.set_output("ps", std::string(kHeader) + ps_line("2097152", "0", "system", "") +
                              ps_line("2098734", "2098734", "hostd-worker", "/bin/hostd -a  x") +
                              ps_line("2098001", "2098001", "vmsyslogd", "/bin/python -OO a.pyc") +
                              ps_line("2098001", "2098001", "duplicate", "/bin/dup"));

    TestContainer hr_rows;
    ASSERT_EQ(netsnmp_arch_hrSWRun_container_load(hr_rows.container), 0);
    ASSERT_EQ(hr_rows.size(), 2u);  // a repeated world ID keeps its first row
    const void* syslogd = hr_rows.rows()[0];  // index order: world 2098001 first
    EXPECT_EQ(serve(hrSWRunTable_definition, syslogd, 1).integer, 2098001);
    EXPECT_EQ(serve(hrSWRunTable_definition, syslogd, 2).octets, "vmsyslogd");
    EXPECT_EQ(serve(hrSWRunTable_definition, syslogd, 3).octets, "0.0");
    EXPECT_EQ(serve(hrSWRunTable_definition, syslogd, 4).octets, "/bin/python");
    EXPECT_EQ(serve(hrSWRunTable_definition, syslogd, 5).octets, "-OO a.pyc");
    EXPECT_EQ(serve(hrSWRunTable_definition, syslogd, 6).integer, 4);
    EXPECT_EQ(serve(hrSWRunTable_definition, syslogd, 7).integer, 1);
    EXPECT_EQ(serve(hrSWRunTable_definition, hr_rows.rows()[1], 5).octets, "-a");

    TestContainer tvx_rows;
    ASSERT_EQ(netsnmp_arch_swrun_container_load(tvx_rows.container), 0);
    ASSERT_EQ(tvx_rows.size(), 3u);  // numbered in output order, repeats included
    const void* first = tvx_rows.rows()[0];
    EXPECT_EQ(serve(tvxHoSwRunning_definition, first, 1).integer, 1);
    EXPECT_EQ(serve(tvxHoSwRunning_definition, first, 2).octets, "hostd-worker");
    EXPECT_EQ(serve(tvxHoSwRunning_definition, first, 14).octets, "2098734");
    const struct {
        unsigned column;
        long integer;
    } constants[] = {{6, 1}, {7, 2}, {8, 1}, {9, 1}, {10, 1}, {12, 2}, {13, 1}, {15, 1}};
    for (const auto& constant : constants)
        EXPECT_EQ(serve(tvxHoSwRunning_definition, first, constant.column).integer,
                  constant.integer)
            << constant.column;
    for (unsigned text_column : {3u, 4u, 5u, 11u}) {
        const Served served = serve(tvxHoSwRunning_definition, first, text_column);
        EXPECT_EQ(served.type, ASN_OCTET_STR);
        EXPECT_EQ(served.octets, "");
    }
    EXPECT_EQ(serve(tvxHoSwRunning_definition, tvx_rows.rows()[2], 1).integer, 3);
}

TEST(SwRunLoads, AnUnexpectedHeaderGivesNoRowsAndOneLogLine)
{
    FixtureHost host;
    VirtualSyslog syslog(host.root());
    for (const char* header : {"  PID TTY          TIME CMD\n", "WID      CID      World Name\n"}) {
        host.set_output("ps", header + ps_line("1", "1", "init", "/sbin/init"));
        TestContainer hr_rows, tvx_rows;
        EXPECT_EQ(netsnmp_arch_hrSWRun_container_load(hr_rows.container), -1);
        EXPECT_EQ(netsnmp_arch_swrun_container_load(tvx_rows.container), -1);
        EXPECT_EQ(hr_rows.size(), 0u);
        EXPECT_EQ(tvx_rows.size(), 0u);
    }
    std::vector<std::string> logged = syslog.messages();
    ASSERT_EQ(logged.size(), 1u) << "one line until the layout is read again";
    EXPECT_NE(logged[0].find("tvxHost: \"ps -cCu\" printed a layout the agent does not read; "
                             "its table stays empty."),
              std::string::npos)
        << logged[0];

    host.set_output("ps", kHeader + ps_line("1", "1", "init", "/sbin/init"));
    TestContainer read;
    EXPECT_EQ(netsnmp_arch_hrSWRun_container_load(read.container), 0);
    host.set_output("ps", "  PID TTY          TIME CMD\n");
    TestContainer refused_again;
    netsnmp_arch_hrSWRun_container_load(refused_again.container);
    EXPECT_EQ(syslog.messages().size(), 2u);
}

TEST(SwRunLoads, OverlongAndTruncatedLines)
{
    FixtureHost host;
    std::string overlong = ps_line("2099000", "2099000", "long", "/bin/long " +
                                                                    std::string(3000, 'a'));
    // Past the first 1023 characters comes what would parse as a world line.
    overlong.insert(1023, "2099999 2099999 phantom /bin/phantom ");
    host.set_output("ps", std::string(kHeader) + overlong +
                              ps_line("2099001", "2099001", "last", "/bin/last") +
                              "2099002 2099002 trunc");
    TestContainer rows;
    ASSERT_EQ(netsnmp_arch_hrSWRun_container_load(rows.container), 0);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(serve(hrSWRunTable_definition, rows.rows()[0], 5).octets, std::string(127, 'a'));
    EXPECT_EQ(serve(hrSWRunTable_definition, rows.rows()[2], 2).octets, "trunc");
}
