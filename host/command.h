// Host commands and text files, read line by line (and, for the few
// outputs that are not text, as bytes).
//
// LineReader is the one way the agent reads host text: the output of a shell
// command or a file. Lines come back with fgets() semantics: at most
// line_max - 1 bytes each, the newline kept when it fits, so a longer line
// arrives in pieces and a parser never sees more than its buffer.
//
// A command runs as a child process (host/child_process.h) in a process
// group of its own, and its whole output is collected before the first line
// is handed out, within a deadline: a command still running
// kHostCommandDeadlineSeconds after its start (or one whose output grows
// beyond kHostCommandOutputMax) is killed with its group, logged once, and
// counts as a command that could not be run. A stop request (host/stop.h)
// ends the wait at once the same way. CommandBatch runs several commands at
// once and collects their outputs as they come, on the calling thread; a
// command of its own is a batch of one.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int kHostCommandDeadlineSeconds = 30;
inline constexpr size_t kHostCommandOutputMax = 16u << 20;

class LineReader {
public:
    static constexpr size_t kDefaultLineMax = 1024;

    // Runs `command` through the shell (see host_command_line()).
    static LineReader command(const std::string& command, size_t line_max = kDefaultLineMax);
    // Opens a host file (the path is mapped under the host root). Only a
    // regular file is opened: a FIFO or a device could hold the agent up.
    static LineReader file(const std::string& host_file, size_t line_max = kDefaultLineMax);

    LineReader(LineReader&& other) noexcept;
    LineReader& operator=(LineReader&&) = delete;
    LineReader(const LineReader&) = delete;
    ~LineReader();

    // False when the command could not be run to its end (not started,
    // killed at its deadline or by a stop request) or the file not opened.
    bool is_open() const { return open_; }

    // Reads the next line; false at the end of the output.
    bool next();
    // The line read by the last successful next(), zero-terminated.
    const char* line() const { return buffer_.data(); }
    std::string_view view() const { return {buffer_.data(), length_}; }

    // Closes the reader; for a command, returns its wait status as
    // system() does (-1 when it did not run to its end).
    int close();

private:
    friend class CommandBatch;
    LineReader(FILE* stream, size_t line_max);
    LineReader(bool ran, std::string output, int status, size_t line_max);

    bool open_;
    FILE* stream_ = nullptr;  // a file
    std::string output_;      // a command's whole output
    size_t position_ = 0;
    int status_ = -1;
    std::vector<char> buffer_;
    size_t length_ = 0;
};

// A host command's output as bytes, for output that is not text (zero
// bytes, records between non-printable separators): run as
// LineReader::command runs it (the shell, the deadline, the output limit).
struct CommandBytes {
    bool ran = false;  // ran to its end
    int status = -1;   // its wait status as system() gives it (-1 when it did not run)
    std::string bytes;  // at most the bytes asked for, from the output's start
};
CommandBytes host_command_bytes(const std::string& command, size_t max_bytes);

// Several host commands started together; run() waits until each has ended
// (or has been killed at the shared deadline or by a stop request),
// draining every output as it comes, and take() hands each one out as a
// LineReader::command would.
class CommandBatch {
public:
    CommandBatch() = default;
    CommandBatch(const CommandBatch&) = delete;
    CommandBatch& operator=(const CommandBatch&) = delete;
    ~CommandBatch();

    // Adds a command; its position among the batch's commands.
    size_t add(const std::string& command, size_t line_max = LineReader::kDefaultLineMax);
    void run();
    // The reader of the command at `position` (once, after run()).
    LineReader take(size_t position);
    // Or its output as bytes, cut to `max_bytes` (once, after run()).
    CommandBytes take_bytes(size_t position, size_t max_bytes);

    struct Command;

private:
    std::vector<Command*> commands_;
};

// The command line as the shell runs it: under a host root a leading
// absolute tool path ("/sbin/localcli ...") is mapped under the root and
// quoted; the host's bin folders already come first on PATH
// (host_root_init()).
std::string host_command_line(const std::string& command);

// Quotes one word from outside (a device name, a path read from command
// output) so that the shell takes it as a single literal argument.
std::string shell_quote(std::string_view word);

// Runs a command through the shell within the commands' deadline, its
// output dropped, and returns its wait status as system() does (-1 when it
// could not be run to its end).
int host_run_command(const std::string& command);

// The deadline of the commands started from now on (unit tests; 0 restores
// kHostCommandDeadlineSeconds).
void host_command_deadline_for_tests(int milliseconds);
