// Host output read one line at a time, each cut to the reader's line size.
//
// The line reader hands a longer line back in pieces; a parser that took
// the pieces for lines would make rows out of the middle of a line. Here
// the rest of an overlong line is read and dropped.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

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
