// Lines cut to the reader's size: an overlong line is served once, cut, and
// its remainder never comes back as a line of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/host_lines.h"
#include "tests/unit/support/test_support.h"

namespace {

std::vector<std::string> read_cut_lines(const std::string& content, size_t line_max)
{
    TemporaryHostRoot root;
    root.write_file("/tmp/lines.txt", content);
    LineReader reader = LineReader::file("/tmp/lines.txt", line_max);
    CutLines lines(reader, line_max);
    std::vector<std::string> read;
    std::string_view line;
    while (lines.next(line))
        read.emplace_back(line);
    return read;
}

}  // namespace

TEST(CutLines, OverlongLinesAreCutAndTheirRestDropped)
{
    struct Case {
        std::string content;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"short\nlines\n", {"short\n", "lines\n"}},
        {"exactly7\nnext\n", {"exactly", "next\n"}},     // 8 characters: cut
        {"exactl\nnext\n", {"exactl\n", "next\n"}},      // fits with its newline
        {std::string(40, 'x') + "\nnext\n", {"xxxxxxx", "next\n"}},
        {"no newline at end", {"no newl"}},
        {"last", {"last"}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(read_cut_lines(c.content, 8), c.lines) << c.content;
}

TEST(CutLines, LineEndsAreTrimmed)
{
    EXPECT_EQ(without_line_end("text\r\n"), "text");
    EXPECT_EQ(without_line_end("text"), "text");
    EXPECT_EQ(without_line_end("\n"), "");
}
