// The record files the virtual host publishes for the ESXi library
// stand-ins: "[name]" heading lines, each followed by "key=value" lines.
// Lines before the first heading and the rest of an overlong line are
// dropped.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using RecordBlock = std::map<std::string, std::string, std::less<>>;

struct RecordBlocks {
    bool present = false;  // the file could be opened
    std::vector<std::pair<std::string, RecordBlock>> blocks;  // in the file's order
};

// The blocks of the host file `path`; lines longer than `line_max` bytes
// are cut there.
RecordBlocks read_record_blocks(const char* path, size_t line_max);

// The value of `key` in `block`, or an empty text.
std::string_view record_value(const RecordBlock& block, std::string_view key);
