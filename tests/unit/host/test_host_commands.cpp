// Host commands under their deadline: a command that hangs is killed with
// everything it started and counts as not run, a stop request ends every
// wait at once, and a batch runs its commands side by side.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "host/clock.h"
#include "host/command.h"
#include "host/stop.h"
#include "tests/unit/host/stop_later.h"
#include "tests/unit/support/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string all_lines(LineReader& reader)
{
    std::string text;
    while (reader.next())
        text += reader.view();
    return text;
}

// True while a process of that id exists and is not a zombie.
bool process_runs(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pid_text, name, state;
    return stat >> pid_text >> name >> state && state != "Z";
}

class ShortDeadline : public ::testing::Test {
protected:
    void SetUp() override { host_command_deadline_for_tests(300); }
    void TearDown() override { host_command_deadline_for_tests(0); }
};

}  // namespace

TEST_F(ShortDeadline, AHungCommandIsKilledWithItsChildrenLoggedAndCountsAsNotRun)
{
    TemporaryHostRoot root;
    VirtualSyslog syslog(root);
    root.make_directory("/tmp");
    const std::string pid_file = root.path() + "/tmp/child.pid";
    const Clock::time_point start = Clock::now();
    LineReader hung = LineReader::command("echo early; sleep 30 & echo $! > '" + pid_file +
                                          "'; wait");
    EXPECT_LT(seconds_since(start), 3.0);
    EXPECT_FALSE(hung.is_open());
    EXPECT_FALSE(hung.next()) << "the output of a killed command is not handed out";
    EXPECT_EQ(hung.close(), -1);

    pid_t child = 0;
    std::ifstream(pid_file) >> child;
    ASSERT_GT(child, 0);
    // SIGKILL takes effect once the child is scheduled again.
    for (int i = 0; i < 200 && process_runs(child); ++i)
        usleep(10000);
    EXPECT_FALSE(process_runs(child)) << "the command's own child survived";

    const std::vector<std::string> logged = syslog.messages();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("zoghelpr["), std::string::npos);
    EXPECT_NE(logged[0].find("host command did not finish within its deadline, killed: "
                             "echo early; sleep 30"),
              std::string::npos)
        << logged[0];
}

TEST_F(ShortDeadline, ACommandThatEndsInTimeKeepsItsOutputAndStatus)
{
    TemporaryHostRoot root;
    LineReader quick = LineReader::command("printf 'one\\ntwo'; exit 3");
    ASSERT_TRUE(quick.is_open());
    EXPECT_EQ(all_lines(quick), "one\ntwo");
    const int status = quick.close();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(host_run_command("exit 0"), 0);
    EXPECT_EQ(host_run_command("sleep 30"), -1);
}

TEST_F(ShortDeadline, BinaryOutputComesWholeCutToItsSizeAndUnderTheSameDeadline)
{
    TemporaryHostRoot root;
    // Zero bytes and separators arrive as they were written, newlines too.
    const CommandBytes log = host_command_bytes("printf 'a\\000\\036b\\nc\\000'; exit 1", 6);
    ASSERT_TRUE(log.ran);
    EXPECT_EQ(log.bytes, std::string("a\0\x1e" "b\nc", 6));
    ASSERT_TRUE(WIFEXITED(log.status));
    EXPECT_EQ(WEXITSTATUS(log.status), 1);

    const CommandBytes hung = host_command_bytes("printf early; sleep 30", 64);
    EXPECT_FALSE(hung.ran);
    EXPECT_EQ(hung.status, -1);
    EXPECT_TRUE(hung.bytes.empty()) << "a killed command's output is not handed out";
}

TEST(HostCommand, OutputBeyondItsLimitGivesUpTheCommand)
{
    TemporaryHostRoot root;
    VirtualSyslog syslog(root);
    LineReader endless = LineReader::command("yes");
    EXPECT_FALSE(endless.is_open());
    ASSERT_EQ(syslog.messages().size(), 1u);
    EXPECT_NE(syslog.messages()[0].find("output grew beyond its limit, killed: yes"),
              std::string::npos);
}

TEST(HostCommand, AStopRequestEndsTheWaitAtOnce)
{
    TemporaryHostRoot root;
    VirtualSyslog syslog(root);
    StopLater stop(200);
    const Clock::time_point start = Clock::now();
    LineReader hung = LineReader::command("sleep 30");
    EXPECT_LT(seconds_since(start), 2.0);
    EXPECT_FALSE(hung.is_open());
    EXPECT_TRUE(syslog.messages().empty()) << "a stop is no fault of the command";

    // Once asked to stop, sleeps end at once, and the shutdown's own
    // commands still run, within the stop's short grace.
    const Clock::time_point later = Clock::now();
    host_sleep_seconds(90);
    EXPECT_LT(seconds_since(later), 1.0);
    LineReader cleanup = LineReader::command("echo done");
    EXPECT_EQ(all_lines(cleanup), "done\n");
    EXPECT_FALSE(LineReader::command("sleep 30").is_open());
    EXPECT_LT(seconds_since(later), 3.0);
}

TEST(HostCommand, ABatchRunsItsCommandsSideBySide)
{
    TemporaryHostRoot root;
    CommandBatch batch;
    const size_t slow = batch.add("sleep 0.6; echo slow");
    const size_t fast = batch.add("echo fast");
    const size_t long_line = batch.add("printf '%0300d\\n' 0", 100);
    const size_t missing = batch.add("exit 127");
    const Clock::time_point start = Clock::now();
    batch.run();
    const double wall = seconds_since(start);
    EXPECT_GE(wall, 0.55);
    EXPECT_LT(wall, 1.1) << "the commands ran one after another";

    LineReader fast_reader = batch.take(fast);
    EXPECT_EQ(all_lines(fast_reader), "fast\n");
    LineReader slow_reader = batch.take(slow);
    EXPECT_EQ(all_lines(slow_reader), "slow\n");
    LineReader pieces = batch.take(long_line);
    ASSERT_TRUE(pieces.next());
    EXPECT_EQ(pieces.view().size(), 99u) << "lines come in pieces of the reader's own size";
    LineReader failed = batch.take(missing);
    EXPECT_TRUE(failed.is_open()) << "a command that ran counts, whatever its status";
    EXPECT_FALSE(failed.next());
}
