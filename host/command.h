// Host commands and text files, read line by line.
//
// LineReader is the one way the agent reads host text: the output of a shell
// command (popen) or a file. Lines come back with fgets() semantics: at most
// line_max - 1 bytes each, the newline kept when it fits, so a longer line
// arrives in pieces and a parser never sees more than its buffer.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

class LineReader {
public:
    static constexpr size_t kDefaultLineMax = 1024;

    // Runs `command` through the shell (see host_command_line()).
    static LineReader command(const std::string& command, size_t line_max = kDefaultLineMax);
    // Opens a host file (the path is mapped under the host root).
    static LineReader file(const std::string& host_file, size_t line_max = kDefaultLineMax);

    LineReader(LineReader&& other) noexcept;
    LineReader& operator=(LineReader&&) = delete;
    LineReader(const LineReader&) = delete;
    ~LineReader();

    // False when the command could not be started or the file not opened.
    bool is_open() const { return stream_ != nullptr; }

    // Reads the next line; false at the end of the output.
    bool next();
    // The line read by the last successful next(), zero-terminated.
    const char* line() const { return buffer_.data(); }
    std::string_view view() const { return {buffer_.data(), length_}; }

    // Closes the stream; for a command, returns pclose()'s status.
    int close();

private:
    LineReader(FILE* stream, bool is_pipe, size_t line_max);

    FILE* stream_;
    bool is_pipe_;
    std::vector<char> buffer_;
    size_t length_ = 0;
};

// The command line as the shell runs it: under a host root a leading
// absolute tool path ("/sbin/localcli ...") is mapped under the root; the
// host's bin folders already come first on PATH (host_root_init()).
std::string host_command_line(const std::string& command);

// Quotes one word from outside (a device name, a path read from command
// output) so that the shell takes it as a single literal argument.
std::string shell_quote(std::string_view word);

// Runs a command through the shell (system()) and returns its status.
int host_run_command(const std::string& command);
