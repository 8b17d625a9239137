// Host output read one line at a time, each cut to the reader's line size.
//
// The line reader hands a longer line back in pieces; a parser that took
// the pieces for lines would make rows out of the middle of a line. Here
// the rest of an overlong line is read and dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/text_scan.h"
#include "host/command.h"

class CutLines {
public:
    // `line_max` is the size the reader was opened with.
    CutLines(LineReader& reader, size_t line_max) : reader_(reader), line_max_(line_max) {}

    // Sets `line` to the next line (newline kept when it fit); false at the
    // end of the output. The view stays valid until the next call.
    bool next(std::string_view& line);

private:
    bool is_cut(std::string_view piece) const;

    LineReader& reader_;
    size_t line_max_;
    std::string held_;
};

// The line without its trailing newline (and carriage return).
std::string_view without_line_end(std::string_view line);

// Hands every line of `command`'s output to `feed`; false when the command
// cannot be started.
template <class Feed>
bool for_each_output_line(const char* command, Feed&& feed)
{
    LineReader reader = LineReader::command(command);
    if (!reader.is_open())
        return false;
    CutLines lines(reader, LineReader::kDefaultLineMax);
    std::string_view line;
    while (lines.next(line))
        feed(line);
    return true;
}

// A command's output as a parser reads it: its lines (each cut to the line
// size, newline kept), whether the command ran at all and how it ended.
struct HostListing {
    bool ran = false;
    std::vector<std::string> lines;
    int status = -1;  // its wait status, as LineReader::close() gives it

    // It ran to its end and exited 0: what it printed is the whole listing.
    bool succeeded() const;
};

// The rest of `reader`'s output as a listing.
HostListing read_listing(LineReader& reader, size_t line_max = LineReader::kDefaultLineMax);

// Runs the commands side by side (one CommandBatch), so that they cost
// about the time of the slowest instead of the sum; their listings in the
// commands' order.
std::vector<HostListing> read_listings(std::span<const std::string> commands);
