#include "host/command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "host/host_root.h"
#include "host/stop.h"
#include "host/syslog.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kReadChunk = 64 * 1024;
// After its output ended, a command is looked at this often until it exits.
constexpr int kExitPollMs = 5;

int g_deadline_ms = 0;  // 0: kHostCommandDeadlineSeconds

std::chrono::milliseconds command_deadline()
{
    return std::chrono::milliseconds(g_deadline_ms > 0 ? g_deadline_ms
                                                       : kHostCommandDeadlineSeconds * 1000);
}

int milliseconds_until(Clock::time_point end)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// The agent's own operational log (ident, facility and priority as every
// other message of its always-on logger).
void log_abandoned(const char* why, const std::string& command)
{
    char text[512];
    snprintf(text, sizeof(text), "host command %s, killed: %s", why, command.c_str());
    host_syslog("zoghelpr", LOG_PID, LOG_DAEMON, LOG_WARNING, text);
}

// A FIFO without a writer would block the open or the first read for good,
// and a device is no text file: only a regular file is opened (checked
// before the open, so no device is opened at all, and again after it).
FILE* open_regular_file(const std::string& path)
{
    struct stat st{};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return nullptr;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return nullptr;
    }
    FILE* stream = fdopen(fd, "r");
    if (!stream)
        ::close(fd);
    return stream;
}

}  // namespace

// ---- one command of a batch ------------------------------------------------

struct CommandBatch::Command {
    enum class State { Reading, Exiting, Done };

    std::string text;  // as the caller gave it
    size_t line_max;
    pid_t pid = -1;
    int out = -1;
    std::string output;
    State state = State::Done;
    bool ran = false;  // ran to its end
    int status = -1;
    bool taken = false;

    // Starts "/bin/sh -c <line>" in a process group of its own, its standard
    // output a pipe, its standard input /dev/null, the signals the agent
    // handles back at their defaults.
    void start()
    {
        int pipe_fds[2];
        if (pipe2(pipe_fds, O_CLOEXEC) != 0)
            return;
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
        for (int signal_number : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGALRM})
            sigaddset(&signals, signal_number);
        posix_spawnattr_setsigdefault(&attributes, &signals);

        std::string line = host_command_line(text);
        char shell[] = "sh";
        char flag[] = "-c";
        char* argv[] = {shell, flag, line.data(), nullptr};
        const int rc = posix_spawn(&pid, "/bin/sh", &actions, &attributes, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(pipe_fds[1]);
        if (rc != 0) {
            pid = -1;
            ::close(pipe_fds[0]);
            return;
        }
        out = pipe_fds[0];
        fcntl(out, F_SETFL, fcntl(out, F_GETFL) | O_NONBLOCK);
        state = State::Reading;
    }

    void close_output()
    {
        if (out >= 0)
            ::close(out);
        out = -1;
    }

    // Drains what the pipe holds; false when the output went beyond its
    // limit.
    bool read_output()
    {
        char chunk[kReadChunk];
        for (;;) {
            const ssize_t n = ::read(out, chunk, sizeof(chunk));
            if (n > 0) {
                if (output.size() + static_cast<size_t>(n) > kHostCommandOutputMax)
                    return false;
                output.append(chunk, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0 || errno != EAGAIN) {  // end of the output (or a pipe gone bad)
                close_output();
                state = State::Exiting;
            }
            return true;
        }
    }

    void reap_if_exited()
    {
        int wait_status = 0;
        const pid_t reaped = waitpid(pid, &wait_status, WNOHANG);
        if (reaped == pid || (reaped < 0 && errno == ECHILD)) {
            ran = reaped == pid;
            status = ran ? wait_status : -1;
            state = State::Done;
        }
    }

    // Kills the command and whatever it started; its output is dropped.
    void abandon(const char* why)
    {
        close_output();
        if (pid > 0) {
            if (kill(-pid, SIGKILL) != 0)
                kill(pid, SIGKILL);
            int wait_status = 0;
            while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
            }
        }
        if (why)
            log_abandoned(why, text);
        output.clear();
        ran = false;
        status = -1;
        state = State::Done;
    }
};

CommandBatch::~CommandBatch()
{
    for (Command* command : commands_) {
        if (command->state != Command::State::Done)
            command->abandon(nullptr);
        delete command;
    }
}

size_t CommandBatch::add(const std::string& command, size_t line_max)
{
    auto* entry = new Command;
    entry->text = command;
    entry->line_max = line_max;
    commands_.push_back(entry);
    return commands_.size() - 1;
}

void CommandBatch::run()
{
    // Commands started once a stop was requested (the shutdown's own) run
    // within what is left of the stop's grace; a stop that comes while they
    // start or run ends them at once (and leaves the grace to the goodbye).
    const bool started_stopping = host_stop_requested();
    for (Command* command : commands_)
        command->start();
    const int deadline_ms = static_cast<int>(command_deadline().count());
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(started_stopping
                                                     ? host_stop_bounded_wait_ms(deadline_ms)
                                                     : deadline_ms);
    std::vector<pollfd> watched;
    std::vector<Command*> readers;
    for (;;) {
        watched.clear();
        readers.clear();
        bool exiting = false;
        for (Command* command : commands_) {
            if (command->state == Command::State::Reading) {
                watched.push_back({command->out, POLLIN, 0});
                readers.push_back(command);
            }
            exiting = exiting || command->state == Command::State::Exiting;
        }
        if (readers.empty() && !exiting)
            return;
        if (host_stop_fd() >= 0 && !started_stopping)
            watched.push_back({host_stop_fd(), POLLIN, 0});
        int wait_ms = milliseconds_until(deadline);
        if (exiting)
            wait_ms = std::min(wait_ms, kExitPollMs);
        if ((started_stopping || !host_stop_requested()) && wait_ms > 0 &&
            poll(watched.data(), watched.size(), wait_ms) < 0 && errno != EINTR)
            wait_ms = 0;  // cannot wait any longer: what is still running is given up
        if (host_stop_requested() && !started_stopping) {
            for (Command* command : commands_)
                if (command->state != Command::State::Done)
                    command->abandon(nullptr);
            return;
        }
        for (size_t i = 0; i < readers.size(); ++i) {
            if (watched[i].revents != 0 && !readers[i]->read_output())
                readers[i]->abandon("output grew beyond its limit");
        }
        for (Command* command : commands_)
            if (command->state == Command::State::Exiting)
                command->reap_if_exited();
        if (Clock::now() >= deadline || wait_ms == 0) {
            // Past the stop's grace the stop is the reason, not the command.
            for (Command* command : commands_)
                if (command->state != Command::State::Done)
                    command->abandon(started_stopping ? nullptr
                                                      : "did not finish within its deadline");
        }
    }
}

LineReader CommandBatch::take(size_t position)
{
    Command& command = *commands_.at(position);
    const bool ran = command.ran && !command.taken;
    command.taken = true;
    return LineReader(ran, std::move(command.output), command.status, command.line_max);
}

CommandBytes CommandBatch::take_bytes(size_t position, size_t max_bytes)
{
    Command& command = *commands_.at(position);
    CommandBytes taken;
    taken.ran = command.ran && !command.taken;
    command.taken = true;
    if (!taken.ran)
        return taken;
    taken.status = command.status;
    taken.bytes = std::move(command.output);
    if (taken.bytes.size() > max_bytes)
        taken.bytes.resize(max_bytes);
    return taken;
}

CommandBytes host_command_bytes(const std::string& command, size_t max_bytes)
{
    CommandBatch batch;
    batch.add(command);
    batch.run();
    return batch.take_bytes(0, max_bytes);
}

// ---- the line reader ---------------------------------------------------------

LineReader::LineReader(FILE* stream, size_t line_max)
    : open_(stream != nullptr), stream_(stream), buffer_(line_max < 2 ? 2 : line_max, '\0')
{
}

LineReader::LineReader(bool ran, std::string output, int status, size_t line_max)
    : open_(ran), output_(std::move(output)), status_(status),
      buffer_(line_max < 2 ? 2 : line_max, '\0')
{
}

LineReader::LineReader(LineReader&& other) noexcept
    : open_(other.open_), stream_(other.stream_), output_(std::move(other.output_)),
      position_(other.position_), status_(other.status_), buffer_(std::move(other.buffer_)),
      length_(other.length_)
{
    other.open_ = false;
    other.stream_ = nullptr;
}

LineReader::~LineReader()
{
    close();
}

LineReader LineReader::command(const std::string& command, size_t line_max)
{
    CommandBatch batch;
    batch.add(command, line_max);
    batch.run();
    return batch.take(0);
}

LineReader LineReader::file(const std::string& host_file, size_t line_max)
{
    return LineReader(open_regular_file(host_path(host_file)), line_max);
}

bool LineReader::next()
{
    length_ = 0;
    buffer_[0] = '\0';
    if (!open_)
        return false;
    if (stream_) {
        if (fgets(buffer_.data(), static_cast<int>(buffer_.size()), stream_) == nullptr) {
            buffer_[0] = '\0';
            return false;
        }
    } else {
        if (position_ >= output_.size())
            return false;
        const size_t end = output_.find('\n', position_);
        size_t piece = (end == std::string::npos ? output_.size() : end + 1) - position_;
        piece = std::min(piece, buffer_.size() - 1);
        memcpy(buffer_.data(), output_.data() + position_, piece);
        buffer_[piece] = '\0';
        position_ += piece;
    }
    length_ = strlen(buffer_.data());
    return true;
}

int LineReader::close()
{
    if (!open_)
        return -1;
    open_ = false;
    if (!stream_)
        return status_;
    FILE* stream = stream_;
    stream_ = nullptr;
    return fclose(stream);
}

// ---- command lines -------------------------------------------------------------

std::string host_command_line(const std::string& command)
{
    if (command.empty() || command[0] != '/' || host_root().empty())
        return command;
    // The root comes from outside: it reaches the shell as one literal word.
    const size_t tool_end = command.find_first_of(" \t");
    const std::string tool = command.substr(0, tool_end);
    const std::string rest = tool_end == std::string::npos ? "" : command.substr(tool_end);
    return shell_quote(host_root() + tool) + rest;
}

std::string shell_quote(std::string_view word)
{
    std::string quoted = "'";
    for (char c : word) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

int host_run_command(const std::string& command)
{
    LineReader reader = LineReader::command(command);
    return reader.close();
}

void host_command_deadline_for_tests(int milliseconds)
{
    g_deadline_ms = milliseconds;
}
