// Host command output as the NIC store reads it: lines of at most 1024
// bytes (newline kept), the rest of an overlong line dropped.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/host_lines.h"
#include "common/text_scan.h"
#include "host/command.h"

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

// The number the output starts with (a "| wc -l" count); 0 when there is
// none, false when the command cannot be started.
inline bool first_number_of(const char* command, int64_t* number)
{
    *number = 0;
    bool first = true;
    return for_each_output_line(command, [&](std::string_view line) {
        if (first)
            scan_decimal(line, number);
        first = false;
    });
}
