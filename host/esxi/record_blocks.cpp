/*
 * Parses a record file line by line into named blocks, keeping the current block as the target for
 * the key lines that follow its heading. A file that cannot be opened gives present == false,
 * which callers can tell from an empty file.
 */
#include "host/esxi/record_blocks.h"

#include "host/command.h"

RecordBlocks read_record_blocks(const char* path, size_t line_max)
{
    RecordBlocks records;
    LineReader reader = LineReader::file(path, line_max);
    if (!reader.is_open())
        return records;
    records.present = true;
    RecordBlock* block = nullptr;
    bool continues_line = false;  // the rest of an overlong line is dropped
    while (reader.next()) {
        std::string_view line = reader.view();
        const bool was_continuation = continues_line;
        // A piece without a newline was cut, so the next piece is its tail.
        continues_line = line.empty() || line.back() != '\n';
        if (was_continuation)
            continue;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.remove_suffix(1);
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            records.blocks.emplace_back(std::string(line.substr(1, line.size() - 2)), RecordBlock{});
            block = &records.blocks.back().second;
            continue;
        }
        const size_t equals = line.find('=');
        // emplace() keeps the first value of a repeated key; "a=b=c" splits at the first '='.
        if (block && equals != std::string_view::npos)
            block->emplace(std::string(line.substr(0, equals)), std::string(line.substr(equals + 1)));
    }
    return records;
}

std::string_view record_value(const RecordBlock& block, std::string_view key)
{
    const auto it = block.find(key);
    return it == block.end() ? std::string_view() : std::string_view(it->second);
}
