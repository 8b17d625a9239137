// The memory figures from vsish: keys, units, the last match winning, and
// the refresh schedule.
#include <gtest/gtest.h>

#include "tests/unit/tvxHost/host_fixture.h"
#include "tvxHost/libtvxhost/vsish_memory.h"
#include "tvxHost/tvxHostOsMem.h"

namespace {

constexpr char kComprehensive[] = "-e get /memory/comprehensive";
constexpr char kScheduler[] = "-e cat /sched/globalStats/memory/memStats";

void set_memory(FixtureHost& host, const std::string& comprehensive, const std::string& scheduler)
{
    host.set_output("vsish", comprehensive, kComprehensive);
    host.set_output("vsish", scheduler, kScheduler);
}

}  // namespace

TEST(ReadVsishMemory, ReadsTheFourKeysInMegabytes)
{
    FixtureHost host;
    set_memory(host,
               "Comprehensive memory stats {\n"
               "   Physical memory estimate:268071364 KB\n"
               "   Kernel code region:16384 KB\n"
               "   Free:245367012 KB\n"
               "}\n",
               "memory stats {\n"
               "   reserved-memory:4112384 KB\n"
               "   available-memory:260012392 KB\n"
               "   memory-state:high\n"
               "}\n");
    HostMemInfo info{};
    ASSERT_EQ(read_vsish_memory(&info), 0);
    EXPECT_EQ(info.TotalPhysMem, 268071364 / 1024);
    EXPECT_EQ(info.FreePhysMem, 245367012 / 1024);
    EXPECT_EQ(info.TotalPagingMem, 4112384 / 1024);
    EXPECT_EQ(info.FreePagingMem, 260012392 / 1024);
    // The scheduler's statistics come through "grep memory".
    EXPECT_EQ(host.calls("vsish"), 2);
}

TEST(ReadVsishMemory, KeyLines)
{
    struct Case {
        const char* line;
        bool read;
        int64_t kilobytes;
    };
    const Case cases[] = {
        {"   Free:2048 KB\n", true, 2048},
        {"Free:2048", true, 2048},
        {"\tFree:  -5\n", true, -5},
        {"   Free:\n", false, 0},
        {"   Free:abc\n", false, 0},
        {"   Heap Free:100\n", false, 0},  // the key must start the line
        {"   Freeze:100\n", false, 0},
    };
    for (const Case& c : cases) {
        int64_t kilobytes = 0;
        EXPECT_EQ(read_memory_key(c.line, "Free:", &kilobytes), c.read) << c.line;
        EXPECT_EQ(kilobytes, c.kilobytes) << c.line;
    }
}

TEST(ReadVsishMemory, TheLastMatchingLineWins)
{
    FixtureHost host;
    set_memory(host, "   Free:1024 KB\n   Free:not a number\n   Free:4096 KB\n",
               "   reserved-memory:2048\n   available-memory:1024\n");
    HostMemInfo info{};
    ASSERT_EQ(read_vsish_memory(&info), 0);
    EXPECT_EQ(info.FreePhysMem, 4);
    EXPECT_EQ(info.TotalPagingMem, 2);
    EXPECT_EQ(info.FreePagingMem, 1);
}

TEST(ReadVsishMemory, AMissingKeyIsUnknownNotZeroAndLoggedOnce)
{
    FixtureHost host;
    VirtualSyslog syslog(host.root());
    const auto reports = [&](const std::string& key) {
        int found = 0;
        for (const std::string& message : syslog.messages())
            found += message.find("printed no \"" + key + "\" line; the figure is served as "
                                  "unknown (-1).") != std::string::npos;
        return found;
    };
    // A listing without its "Free:" line (and a line that only ends in it).
    const std::string without_free =
        "Comprehensive memory stats {\n   Physical memory estimate:2097152 KB\n"
        "   Kernel Free:1024 KB\n}\n";
    const std::string scheduler = "   reserved-memory:4096 KB\n   available-memory:8192 KB\n";
    HostMemInfo info{};
    set_memory(host, without_free + "   Free:0 KB\n", scheduler);
    ASSERT_EQ(read_vsish_memory(&info), 0);  // every key read: nothing reported before
    set_memory(host, without_free, scheduler);
    ASSERT_EQ(read_vsish_memory(&info), 0);
    EXPECT_EQ(info.TotalPhysMem, 2048);
    EXPECT_EQ(info.FreePhysMem, kMemoryFigureUnknown);
    EXPECT_EQ(info.FreePagingMem, 8);
    ASSERT_EQ(read_vsish_memory(&info), 0);
    EXPECT_EQ(info.FreePhysMem, kMemoryFigureUnknown);
    EXPECT_EQ(reports("Free:"), 1);  // not again while it stays missing
    EXPECT_EQ(reports("Physical memory estimate:"), 0);

    set_memory(host, without_free + "   Free:1024 KB\n", "");
    ASSERT_EQ(read_vsish_memory(&info), 0);
    EXPECT_EQ(info.FreePhysMem, 1);
    EXPECT_EQ(info.TotalPagingMem, kMemoryFigureUnknown);
    EXPECT_EQ(info.FreePagingMem, kMemoryFigureUnknown);
    set_memory(host, without_free, scheduler);
    ASSERT_EQ(read_vsish_memory(&info), 0);
    EXPECT_EQ(reports("Free:"), 2);  // missing again after it was read
    EXPECT_EQ(reports("reserved-memory:"), 1);
    EXPECT_EQ(reports("available-memory:"), 1);
}

TEST(ReadVsishMemory, OverlongLinesAreCutNotReadTwice)
{
    FixtureHost host;
    // The second half of the first line would read as its own key line if
    // the remainder of an overlong line came back.
    set_memory(host, std::string(1100, ' ') + "   Free:999\n   Free:2048\n", "");
    HostMemInfo info{};
    ASSERT_EQ(read_vsish_memory(&info), 0);
    EXPECT_EQ(info.FreePhysMem, 2);
    set_memory(host, "   Free:3072" + std::string(2000, ' ') + "   Free:1\n", "");
    ASSERT_EQ(read_vsish_memory(&info), 0);
    EXPECT_EQ(info.FreePhysMem, 3);
}

TEST(UpdateMemInfo, RefreshesAtMostEveryFiveMinutes)
{
    FixtureHost host;
    FakeClock::install();
    timeToScanMem = 0;
    set_memory(host, "   Physical memory estimate:2097152 KB\n", "");

    update_mem_info();
    EXPECT_EQ(TotalPhysMem, 2048);
    EXPECT_EQ(host.calls("vsish"), 2);

    set_memory(host, "   Physical memory estimate:4194304 KB\n", "");
    FakeClock::now += 299;
    update_mem_info();
    EXPECT_EQ(TotalPhysMem, 2048);
    EXPECT_EQ(host.calls("vsish"), 2);

    FakeClock::now += 1;
    update_mem_info();
    EXPECT_EQ(TotalPhysMem, 4096);
    EXPECT_EQ(host.calls("vsish"), 4);
    FakeClock::uninstall();
}
