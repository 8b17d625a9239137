// How the values of the "localcli iscsi" listings are read: a "Key: value"
// line is scanned as two words, and a few value words are classified.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The first two blank-separated words of a line: "Target:" and the target.
struct KeyValueWords {
    std::string_view key;
    std::string_view value;
};
KeyValueWords key_value_words(std::string_view line);

// A decimal number after any blanks as "%d" reads it, kept to 32 bits;
// `text` moves past it. False, nothing moved, when no digit comes.
bool scan_int32(std::string_view& text, int32_t* value);
// A value word's number; `fallback` when it holds none.
int32_t iscsi_integer(std::string_view value, int32_t fallback = 0);
int32_t iscsi_truth_value(std::string_view value);      // kIscsiTrue when it holds "true"
int32_t iscsi_address_type(std::string_view address);   // IPv4 when it holds a dot
int32_t iscsi_digest(std::string_view value);           // none when it holds "NONE"
int32_t iscsi_connection_state(std::string_view value);  // logged in when it holds "logged_in"

// The lines of a listing, each without its line end.
using ListingLines = std::vector<std::string>;
// Splits text (a fixture, a fuzzer's input) as the listings are read.
ListingLines listing_lines_of(std::string_view text);
// Reads a command's output; false when the command cannot be started.
bool read_listing(const char* command, ListingLines* lines);
