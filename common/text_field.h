// Fixed-width text fields: host text is copied in as data and cut to the
// field's width, always zero-terminated.
#pragma once

#include <cstring>
#include <string_view>

inline void copy_text_field(char* field, size_t field_size, std::string_view text)
{
    if (field_size == 0)
        return;
    const size_t length = text.size() < field_size - 1 ? text.size() : field_size - 1;
    if (length > 0)  // an empty view may carry no data pointer at all
        memcpy(field, text.data(), length);
    field[length] = '\0';
}

// A zero-terminated source of at most `source_size` bytes (which need not
// hold a terminator).
inline void copy_text_field(char* field, size_t field_size, const char* source, size_t source_size)
{
    copy_text_field(field, field_size, std::string_view(source, strnlen(source, source_size)));
}

template <size_t N>
inline void copy_text_field(char (&field)[N], std::string_view text)
{
    copy_text_field(field, N, text);
}
