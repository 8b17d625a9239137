#include "tvxHost/libtvxhost/swrun.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/listing_snapshots.h"
#include "common/text_field.h"
#include "common/text_scan.h"
#include "main/logging.h"
#include "tvxHost/libtvxhost/layout_refusal.h"

namespace {

constexpr char kPsCommand[] = "ps -cCu";
constexpr size_t kCommandPartWidth = 127;
constexpr int64_t kRunTypeApplication = 4;
constexpr int64_t kRunStatusRunning = 1;

enum class PsReadResult { Done, CannotStart, UnexpectedHeader, RowNotAllocated };

LayoutRefusal g_ps_layout(kPsCommand);

// Where `c` first occurs in the first `limit` characters of `text`, or
// `limit`.
size_t find_within(std::string_view text, size_t limit, char c)
{
    const void* found = limit > 0 ? memchr(text.data(), c, limit) : nullptr;
    return found ? static_cast<size_t>(static_cast<const char*>(found) - text.data()) : limit;
}

// The command's path: up to its first blank or the line end.
size_t path_length(std::string_view command)
{
    return find_within(command, find_within(command, command.size(), ' '), '\n');
}

// Parameters run up to two spaces in a row, the line end, or the field
// width; a single space inside them (or as their last character) is theirs.
size_t parameters_length(std::string_view rest)
{
    const size_t limit = find_within(
        rest, rest.size() < kCommandPartWidth ? rest.size() : kCommandPartWidth, '\n');
    size_t end = 0;
    while ((end += find_within(rest.substr(end), limit - end, ' ')) < limit) {
        if (end + 1 < rest.size() && rest[end + 1] == ' ')
            return end;
        ++end;
    }
    return limit;
}

void split_command(std::string_view line, size_t command_offset, PsWorld* world)
{
    std::string_view command = line.substr(command_offset < line.size() ? command_offset
                                                                        : line.size());
    const size_t path_end = path_length(command);
    world->path = command.substr(0, path_end < kCommandPartWidth ? path_end : kCommandPartWidth);
    world->parameters = {};

    // Parameters follow one space; a second space (or the line end) means
    // there are none.
    if (path_end >= command.size() || command[path_end] != ' ')
        return;
    std::string_view rest = command.substr(path_end + 1);
    if (rest.empty() || rest.front() == ' ' || rest.front() == '\n')
        return;
    world->parameters = rest.substr(0, parameters_length(rest));
}

// Copies host text into a fixed-width field; the length it kept.
template <size_t N>
size_t copy_text_with_length(char (&field)[N], std::string_view text)
{
    copy_text_field(field, text);
    return text.size() < N - 1 ? text.size() : N - 1;
}

// The world ID in decimal, as "%d" writes it (the loads only take world IDs
// from 0 to 2^31-1).
template <size_t N>
void write_world_id(char (&field)[N], int64_t world_id)
{
    const std::to_chars_result written = std::to_chars(field, field + N - 1, world_id);
    *written.ptr = '\0';
}

// Takes the ps listing (the snapshot both tables share) and hands every
// accepted line to `add_row`, which returns false when its row cannot be
// allocated.
template <class AddRow>
PsReadResult read_ps_worlds(AddRow&& add_row)
{
    const ListingSnapshot ps = listing_snapshot(kPsCommand);
    if (!ps->ran)
        return PsReadResult::CannotStart;
    const std::vector<std::string>& lines = ps->lines;
    size_t command_offset = 0;
    if (!lines.empty()) {
        if (!parse_ps_header(lines.front(), &command_offset)) {
            g_ps_layout.refused();
            return PsReadResult::UnexpectedHeader;
        }
        g_ps_layout.accepted();
    }

    PsWorld world;
    for (size_t i = 1; i < lines.size(); ++i) {
        if (parse_ps_line(lines[i], command_offset, &world) && !add_row(world))
            return PsReadResult::RowNotAllocated;
    }
    return PsReadResult::Done;
}

int container_size(netsnmp_container* container)
{
    return static_cast<int>(CONTAINER_SIZE(container));
}

}  // namespace

bool parse_ps_header(std::string_view header, size_t* command_offset)
{
    size_t at = 0;
    for (const std::string_view heading : {"WID", "CID", "World Name", "Command"}) {
        at = header.find(heading, at);
        if (at == std::string_view::npos)
            return false;
        if (heading == "Command")
            *command_offset = at;
        at += heading.size();
    }
    return true;
}

bool parse_ps_line(std::string_view line, size_t command_offset, PsWorld* world)
{
    std::string_view rest = line;
    int64_t world_id = 0, second = 0;
    if (!scan_decimal(rest, &world_id) || !scan_decimal(rest, &second) || second == 0)
        return false;
    // A world ID becomes an index sub-identifier: only INTEGER values that
    // can be one.
    if (world_id < 0 || world_id > INT32_MAX)
        return false;
    const std::string_view name = next_word(rest);
    if (name.empty())
        return false;
    world->world_id = world_id;
    world->name = name;
    split_command(line, command_offset, world);
    return true;
}

HrSWRunEntry* hrSWRunTable_createEntry(netsnmp_container* /*container*/, int64_t world_id)
{
    auto* entry = allocate_row_entry<HrSWRunEntry>();
    if (!entry)
        return nullptr;
    set_row_index(entry->row, {static_cast<oid>(world_id)});
    entry->hrSWRunIndex = world_id;
    entry->hrSWRunType = kRunTypeApplication;
    entry->hrSWRunStatus = kRunStatusRunning;
    return entry;
}

int netsnmp_arch_hrSWRun_container_load(netsnmp_container* container)
{
    const PsReadResult result = read_ps_worlds([container](const PsWorld& world) {
        HrSWRunEntry* entry = hrSWRunTable_createEntry(container, world.world_id);
        if (!entry)
            return false;
        entry->hrSWRunName_len = copy_text_with_length(entry->hrSWRunName, world.name);
        entry->hrSWRunPath_len = copy_text_with_length(entry->hrSWRunPath, world.path);
        entry->hrSWRunParameters_len =
            copy_text_with_length(entry->hrSWRunParameters, world.parameters);
        insert_row_entry(container, entry);  // a repeated world ID keeps its first row
        return true;
    });
    switch (result) {
    case PsReadResult::CannotStart:
        snmp_log(LOG_ERR, "hrSWRun_container: Unable to popen\n");
        return -1;
    case PsReadResult::UnexpectedHeader:
        agent_debug_log("hrSWRun: Unexpected contents in popen buffer.  "
                        "netsnmp_arch_hrSWRun_container_load() Failed.\n");
        return -1;
    case PsReadResult::RowNotAllocated:
        agent_debug_log("hrSWRun: Unable to allocate entry for hrSWRun container");
        return -1;
    case PsReadResult::Done:
        break;
    }
    agent_debug_log("hrswrun: loaded %d sw running entries into the container\n",
                    container_size(container));
    return 0;
}

SwRunningEntry* netsnmp_swrun_entry_create(int64_t index)
{
    auto* entry = allocate_row_entry<SwRunningEntry>();
    if (!entry)
        return nullptr;
    set_row_index(entry->row, {static_cast<oid>(index)});
    entry->index = index;
    DEBUGMSGTL(("swrun", "Created entry [%ld] at location [%p]\n", static_cast<long>(index),
                static_cast<void*>(entry)));
    return entry;
}

int netsnmp_arch_swrun_container_load(netsnmp_container* container)
{
    int64_t next_index = 0;
    const PsReadResult result = read_ps_worlds([container, &next_index](const PsWorld& world) {
        SwRunningEntry* entry = netsnmp_swrun_entry_create(++next_index);
        if (!entry)
            return false;
        copy_text_field(entry->name, world.name);
        write_world_id(entry->world_id_text, world.world_id);
        insert_row_entry(container, entry);
        return true;
    });
    switch (result) {
    case PsReadResult::CannotStart:
        agent_debug_log("swrun: Unable to popen\n");
        return -1;
    case PsReadResult::UnexpectedHeader:
        agent_debug_log("swrun: Unexpected contents in popen buffer.  "
                        "netsnmp_arch_swrun_container_load() Failed.\n");
        return -1;
    case PsReadResult::RowNotAllocated:
        agent_debug_log("swrun: Unable to allocate entry for hrSWRun container");
        return -1;
    case PsReadResult::Done:
        break;
    }
    agent_debug_log("swrun: loaded %d sw running entries into the container\n",
                    container_size(container));
    return 0;
}

void netsnmp_swrun_table_container_free_items(netsnmp_container* container)
{
    empty_table_container(container);
}
