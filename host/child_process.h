// A child process whose standard output the agent collects: a host command
// (host/command.h), or the agent's own program in one of its helper modes
// (host/helper_program.h).
//
// The child runs in a process group of its own (what it starts goes with
// it when it is killed), its standard input /dev/null, the signals the
// agent handles back at their defaults. Its output is read as it comes and
// never blocks the reader: advance() takes what has arrived, reaps the
// child once it has ended, and kills it, with its group, when its deadline
// has passed or its output grows beyond its limit. Nothing here is shared
// between children, so children may be run from any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

class ChildProcess {
public:
    using Clock = std::chrono::steady_clock;

    enum class State {
        NotStarted,  // start() failed or was never called
        Reading,     // its output is open
        Exiting,     // its output ended; it has not been reaped yet
        Ended,       // reaped: wait_status() says how it ended
        Killed,      // killed before its end: killed_for() says why
    };
    enum class KillReason { None, DeadlinePassed, OutputTooLong, Abandoned };

    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();  // a child still running is killed

    // Starts `argv[0]` (a path) with `argv` and the agent's environment.
    // False when it could not be started (start_error() says why).
    bool start(const std::vector<std::string>& argv, Clock::time_point deadline,
               size_t output_max);

    // Takes what has arrived, reaps the child once it has ended, and kills
    // it when its deadline has passed; true once it is over (Ended or
    // Killed, or never started).
    bool advance();
    // advance() until the child is over, waiting on its output; a stop
    // request (host/stop.h) ends the wait at once and kills it. The wait
    // sleeps in short slices, so that a deadline on a moved clock is seen.
    void wait();
    // Kills it now (nothing happens once it is over).
    void abandon(KillReason why = KillReason::Abandoned);

    // The descriptor its output arrives on while Reading, otherwise -1.
    int output_fd() const { return out_; }
    State state() const { return state_; }
    bool over() const
    {
        return state_ == State::Ended || state_ == State::Killed || state_ == State::NotStarted;
    }
    KillReason killed_for() const { return kill_reason_; }
    int wait_status() const { return wait_status_; }  // as waitpid() gives it, once Ended
    int start_error() const { return start_errno_; }
    pid_t pid() const { return pid_; }
    Clock::time_point deadline() const { return deadline_; }

    std::string& output() { return output_; }

    // How it ended, for a log line: "exited with status 3", "ended by
    // signal 11 (SIGSEGV)", "was killed at its deadline", "could not be
    // started: ...".
    std::string describe_end() const;

private:
    void close_output();
    // Drains the pipe; false when the output went beyond its limit.
    bool read_output();
    void reap_if_exited();

    pid_t pid_ = -1;
    int out_ = -1;
    State state_ = State::NotStarted;
    KillReason kill_reason_ = KillReason::None;
    int wait_status_ = -1;
    int start_errno_ = 0;
    Clock::time_point deadline_{};
    size_t output_max_ = 0;
    std::string output_;
};

// "signal 11 (SIGSEGV)", with the name of the signals a crash or a kill
// ends a process with; "signal N" for others.
std::string signal_text(int signal_number);
