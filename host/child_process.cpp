#include "host/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/stop.h"

extern char** environ;

namespace {

constexpr size_t kReadChunk = 64 * 1024;
// A wait looks at the clock at least this often, and at an ended output
// this often until the child has exited.
constexpr int kWaitSliceMs = 100;
constexpr int kExitPollMs = 5;

int milliseconds_until(ChildProcess::Clock::time_point end)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - ChildProcess::Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

ChildProcess::~ChildProcess()
{
    abandon();
}

bool ChildProcess::start(const std::vector<std::string>& argv, Clock::time_point deadline,
                         size_t output_max)
{
    deadline_ = deadline;
    output_max_ = output_max;
    int pipe_fds[2];
    if (argv.empty() || pipe2(pipe_fds, O_CLOEXEC) != 0) {
        start_errno_ = argv.empty() ? EINVAL : errno;
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                              POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    for (int signal_number : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGALRM, SIGCHLD})
        sigaddset(&signals, signal_number);
    posix_spawnattr_setsigdefault(&attributes, &signals);

    std::vector<std::string> words = argv;
    std::vector<char*> pointers;
    for (std::string& word : words)
        pointers.push_back(word.data());
    pointers.push_back(nullptr);
    const int rc = posix_spawn(&pid_, words[0].c_str(), &actions, &attributes, pointers.data(),
                               environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipe_fds[1]);
    if (rc != 0) {
        pid_ = -1;
        start_errno_ = rc;
        ::close(pipe_fds[0]);
        return false;
    }
    out_ = pipe_fds[0];
    fcntl(out_, F_SETFL, fcntl(out_, F_GETFL) | O_NONBLOCK);
    state_ = State::Reading;
    return true;
}

void ChildProcess::close_output()
{
    if (out_ >= 0)
        ::close(out_);
    out_ = -1;
}

bool ChildProcess::read_output()
{
    char chunk[kReadChunk];
    for (;;) {
        const ssize_t n = ::read(out_, chunk, sizeof(chunk));
        if (n > 0) {
            if (output_.size() + static_cast<size_t>(n) > output_max_)
                return false;
            output_.append(chunk, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || errno != EAGAIN) {  // the end of the output (or a pipe gone bad)
            close_output();
            state_ = State::Exiting;
        }
        return true;
    }
}

void ChildProcess::reap_if_exited()
{
    int status = 0;
    const pid_t reaped = waitpid(pid_, &status, WNOHANG);
    if (reaped == pid_) {
        wait_status_ = status;
        state_ = State::Ended;
    } else if (reaped < 0 && errno == ECHILD) {
        state_ = State::Killed;  // reaped by someone else: how it ended is not known
        kill_reason_ = KillReason::Abandoned;
    }
}

bool ChildProcess::advance()
{
    if (state_ == State::Reading && !read_output()) {
        abandon(KillReason::OutputTooLong);
        return true;
    }
    if (state_ == State::Exiting)
        reap_if_exited();
    if (!over() && Clock::now() >= deadline_)
        abandon(KillReason::DeadlinePassed);
    return over();
}

void ChildProcess::wait()
{
    while (!advance()) {
        pollfd watched[2] = {{out_, POLLIN, 0}, {host_stop_fd(), POLLIN, 0}};
        const nfds_t count = watched[1].fd >= 0 ? 2 : 1;
        int slice = std::min(kWaitSliceMs, milliseconds_until(deadline_));
        if (state_ == State::Exiting)
            slice = std::min(slice, kExitPollMs);
        if (host_stop_requested()) {
            abandon();
            return;
        }
        // An ended output is watched as nothing: the slice paces the reaping.
        if (out_ < 0)
            watched[0].fd = -1;
        poll(watched, count, slice);
    }
}

void ChildProcess::abandon(KillReason why)
{
    if (over())
        return;
    close_output();
    if (pid_ > 0) {
        if (kill(-pid_, SIGKILL) != 0)
            kill(pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    state_ = State::Killed;
    kill_reason_ = why;
}

std::string ChildProcess::describe_end() const
{
    switch (state_) {
    case State::NotStarted:
        return std::string("could not be started: ") + strerror(start_errno_);
    case State::Reading:
    case State::Exiting:
        return "is still running";
    case State::Killed:
        switch (kill_reason_) {
        case KillReason::DeadlinePassed:
            return "was killed at its deadline";
        case KillReason::OutputTooLong:
            return "was killed: its output grew beyond its limit";
        default:
            return "was killed";
        }
    case State::Ended:
        break;
    }
    if (WIFSIGNALED(wait_status_))
        return "ended by " + signal_text(WTERMSIG(wait_status_));
    return "exited with status " + std::to_string(WEXITSTATUS(wait_status_));
}

std::string signal_text(int signal_number)
{
    struct Name {
        int number;
        const char* name;
    };
    static constexpr Name kNames[] = {
        {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"},   {SIGILL, "SIGILL"},   {SIGFPE, "SIGFPE"},
        {SIGABRT, "SIGABRT"}, {SIGKILL, "SIGKILL"}, {SIGTERM, "SIGTERM"}, {SIGPIPE, "SIGPIPE"},
        {SIGALRM, "SIGALRM"}, {SIGSYS, "SIGSYS"},   {SIGTRAP, "SIGTRAP"}, {SIGINT, "SIGINT"},
    };
    const std::string text = "signal " + std::to_string(signal_number);
    for (const Name& name : kNames)
        if (name.number == signal_number)
            return text + " (" + name.name + ")";
    return text;
}
