// A child process as the agent runs one: read without ever blocking the
// reader, killed at its deadline or by a stop request, and its end told as
// the agent's log lines tell it.
#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <string>

#include "host/child_process.h"
#include "tests/unit/host/stop_later.h"

namespace {

using Clock = ChildProcess::Clock;
using namespace std::chrono_literals;

void start_shell(ChildProcess& child, const std::string& script,
                 Clock::duration deadline = 10s, size_t output_max = 1 << 20)
{
    ASSERT_TRUE(child.start({"/bin/sh", "-c", script}, Clock::now() + deadline, output_max));
}

}  // namespace

TEST(ChildProcess, HowItEndedIsToldAsTheLogTellsIt)
{
    struct Case {
        const char* script;
        Clock::duration deadline;
        ChildProcess::State state;
        const char* told;
    };
    const Case cases[] = {
        {"echo out; exit 3", 10s, ChildProcess::State::Ended, "exited with status 3"},
        {"kill -SEGV $$", 10s, ChildProcess::State::Ended, "ended by signal 11 (SIGSEGV)"},
        {"kill -USR1 $$", 10s, ChildProcess::State::Ended, "ended by signal 10"},
        {"sleep 30", 200ms, ChildProcess::State::Killed, "was killed at its deadline"},
        {"yes", 10s, ChildProcess::State::Killed, "was killed: its output grew beyond its limit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        ChildProcess child;
        start_shell(child, c.script, c.deadline, 4096);
        const Clock::time_point started = Clock::now();
        child.wait();
        EXPECT_LT(Clock::now() - started, 5s);
        EXPECT_EQ(child.state(), c.state);
        EXPECT_EQ(child.describe_end(), c.told);
        EXPECT_EQ(child.output_fd(), -1);
    }

    ChildProcess missing;
    EXPECT_FALSE(missing.start({"/no/such/program"}, Clock::now() + 10s, 4096));
    EXPECT_TRUE(missing.over());
    EXPECT_EQ(missing.describe_end(), "could not be started: No such file or directory");
}

TEST(ChildProcess, AdvancingNeverWaitsForTheChild)
{
    ChildProcess child;
    start_shell(child, "sleep 0.3; echo done");
    const Clock::time_point started = Clock::now();
    EXPECT_FALSE(child.advance());
    EXPECT_LT(Clock::now() - started, 100ms);
    EXPECT_EQ(child.state(), ChildProcess::State::Reading);
    // The caller's own wait on the output, as the agent's main loop waits.
    while (!child.advance()) {
        pollfd out{child.output_fd(), POLLIN, 0};
        poll(&out, out.fd >= 0 ? 1 : 0, 10);
    }
    EXPECT_EQ(child.state(), ChildProcess::State::Ended);
    EXPECT_EQ(child.output(), "done\n");
}

TEST(ChildProcess, AStopRequestEndsTheWaitAndTheChild)
{
    StopLater stop(200);
    ChildProcess child;
    start_shell(child, "sleep 30");
    const Clock::time_point started = Clock::now();
    child.wait();
    EXPECT_LT(Clock::now() - started, 2s);
    EXPECT_EQ(child.state(), ChildProcess::State::Killed);
    EXPECT_EQ(child.killed_for(), ChildProcess::KillReason::Abandoned);
}
