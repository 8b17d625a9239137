#include "host/command.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "host/child_process.h"
#include "host/host_root.h"
#include "host/stop.h"
#include "host/syslog.h"

namespace {

using Clock = std::chrono::steady_clock;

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
    std::string text;  // as the caller gave it
    size_t line_max;
    ChildProcess child;
    bool taken = false;

    bool ran() const { return child.state() == ChildProcess::State::Ended; }
    int status() const { return ran() ? child.wait_status() : -1; }

    // "/bin/sh -c <line>".
    void start(ChildProcess::Clock::time_point deadline)
    {
        child.start({"/bin/sh", "-c", host_command_line(text)}, deadline, kHostCommandOutputMax);
    }

    // Takes what has arrived; a command killed here is logged, unless a
    // stop it was started under is the reason.
    void advance(bool started_stopping)
    {
        if (child.over())
            return;
        child.advance();
        if (child.state() != ChildProcess::State::Killed)
            return;
        if (child.killed_for() == ChildProcess::KillReason::OutputTooLong)
            log_abandoned("output grew beyond its limit", text);
        else if (!started_stopping)
            log_abandoned("did not finish within its deadline", text);
    }
};

CommandBatch::~CommandBatch()
{
    for (Command* command : commands_)
        delete command;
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
    const int deadline_ms = static_cast<int>(command_deadline().count());
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(started_stopping
                                                     ? host_stop_bounded_wait_ms(deadline_ms)
                                                     : deadline_ms);
    for (Command* command : commands_)
        command->start(deadline);
    std::vector<pollfd> watched;
    for (;;) {
        watched.clear();
        bool exiting = false;
        for (Command* command : commands_) {
            if (command->child.state() == ChildProcess::State::Reading)
                watched.push_back({command->child.output_fd(), POLLIN, 0});
            exiting = exiting || command->child.state() == ChildProcess::State::Exiting;
        }
        if (watched.empty() && !exiting)
            return;
        if (host_stop_fd() >= 0 && !started_stopping)
            watched.push_back({host_stop_fd(), POLLIN, 0});
        int wait_ms = milliseconds_until(deadline);
        if (exiting)
            wait_ms = std::min(wait_ms, kExitPollMs);
        bool cannot_wait = false;
        if ((started_stopping || !host_stop_requested()) && wait_ms > 0 &&
            poll(watched.data(), watched.size(), wait_ms) < 0 && errno != EINTR)
            cannot_wait = true;  // what is still running is given up
        if (host_stop_requested() && !started_stopping) {
            for (Command* command : commands_)
                command->child.abandon();
            return;
        }
        for (Command* command : commands_) {
            if (cannot_wait && !command->child.over()) {
                command->child.abandon(ChildProcess::KillReason::DeadlinePassed);
                if (!started_stopping)
                    log_abandoned("did not finish within its deadline", command->text);
            }
            command->advance(started_stopping);
        }
        if (cannot_wait)
            return;
    }
}

LineReader CommandBatch::take(size_t position)
{
    Command& command = *commands_.at(position);
    const bool ran = command.ran() && !command.taken;
    command.taken = true;
    return LineReader(ran, std::move(command.child.output()), command.status(), command.line_max);
}

CommandBytes CommandBatch::take_bytes(size_t position, size_t max_bytes)
{
    Command& command = *commands_.at(position);
    CommandBytes taken;
    taken.ran = command.ran() && !command.taken;
    command.taken = true;
    if (!taken.ran)
        return taken;
    taken.status = command.status();
    taken.bytes = std::move(command.child.output());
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
