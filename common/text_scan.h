// Scanning host text without copying it: blank-separated words and decimal
// numbers, with the meaning the C library's scanf and strtoll give them,
// but never reading past the text.
#pragma once

#include <cstdint>
#include <string_view>

inline bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

inline std::string_view skip_blanks(std::string_view text)
{
    while (!text.empty() && is_blank(text.front()))
        text.remove_prefix(1);
    return text;
}

// The next word after any blanks ("" at the end); `text` moves past it.
std::string_view next_word(std::string_view& text);

// A decimal number after any blanks, with an optional sign, as scanf's "%d"
// reads it; `text` moves past it. False, nothing moved, when no digit comes.
// Numbers beyond 64 bits saturate.
bool scan_decimal(std::string_view& text, int64_t* value);

// The number at the start of the text as strtoll/atoi read it: 0 when the
// text does not start with one.
int64_t leading_decimal(std::string_view text);
