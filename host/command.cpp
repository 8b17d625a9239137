#include "host/command.h"

#include <cstdlib>
#include <cstring>

#include "host/host_root.h"

LineReader::LineReader(FILE* stream, bool is_pipe, size_t line_max)
    : stream_(stream), is_pipe_(is_pipe), buffer_(line_max < 2 ? 2 : line_max, '\0')
{
}

LineReader::LineReader(LineReader&& other) noexcept
    : stream_(other.stream_), is_pipe_(other.is_pipe_), buffer_(std::move(other.buffer_)),
      length_(other.length_)
{
    other.stream_ = nullptr;
}

LineReader::~LineReader()
{
    close();
}

LineReader LineReader::command(const std::string& command, size_t line_max)
{
    fflush(nullptr);  // the child must not inherit unwritten stdio buffers
    FILE* stream = popen(host_command_line(command).c_str(), "r");
    return LineReader(stream, true, line_max);
}

LineReader LineReader::file(const std::string& host_file, size_t line_max)
{
    FILE* stream = fopen(host_path(host_file).c_str(), "re");
    return LineReader(stream, false, line_max);
}

bool LineReader::next()
{
    if (stream_ == nullptr)
        return false;
    if (fgets(buffer_.data(), static_cast<int>(buffer_.size()), stream_) == nullptr) {
        buffer_[0] = '\0';
        length_ = 0;
        return false;
    }
    length_ = strlen(buffer_.data());
    return true;
}

int LineReader::close()
{
    if (stream_ == nullptr)
        return -1;
    FILE* stream = stream_;
    stream_ = nullptr;
    return is_pipe_ ? pclose(stream) : fclose(stream);
}

std::string host_command_line(const std::string& command)
{
    if (command.empty() || command[0] != '/' || host_root().empty())
        return command;
    return host_root() + command;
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
    fflush(nullptr);
    return system(host_command_line(command).c_str());
}
