#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "common/text_scan.h"

TEST(TextScan, WordsAreSplitAtAnyBlank)
{
    std::string_view text = "  /dev/a\t 123\n";
    EXPECT_EQ(next_word(text), "/dev/a");
    EXPECT_EQ(next_word(text), "123");
    EXPECT_EQ(next_word(text), "");
    EXPECT_EQ(next_word(text), "");
}

TEST(TextScan, DecimalsReadLikeScanf)
{
    struct Case {
        std::string text;
        bool found;
        int64_t value;
        std::string rest;
    };
    const Case cases[] = {
        {" 42 rest", true, 42, " rest"},
        {"-7x", true, -7, "x"},
        {"+5", true, 5, ""},
        {"x5", false, 0, "x5"},
        {"-", false, 0, "-"},
        {"", false, 0, ""},
        {"99999999999999999999999", true, std::numeric_limits<int64_t>::max(), ""},
        {"-99999999999999999999999", true, std::numeric_limits<int64_t>::min(), ""},
    };
    for (const Case& c : cases) {
        std::string_view text = c.text;
        int64_t value = 0;
        EXPECT_EQ(scan_decimal(text, &value), c.found) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
        EXPECT_EQ(text, c.rest) << c.text;
    }
    EXPECT_EQ(leading_decimal("12%"), 12);
    EXPECT_EQ(leading_decimal("abc"), 0);
}
