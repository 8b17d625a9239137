#include "tvxHost/libtvxhost/swrun.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/host_lines.h"
#include "common/text_field.h"
#include "common/text_scan.h"
#include "host/command.h"
#include "main/logging.h"

namespace {

constexpr char kPsCommand[] = "ps -cCu";
constexpr size_t kPsLineMax = 1024;
constexpr size_t kCommandPartWidth = 127;
constexpr int64_t kRunTypeApplication = 4;
constexpr int64_t kRunStatusRunning = 1;

enum class PsReadResult { Done, CannotStart, UnexpectedHeader, RowNotAllocated };

bool ends_parameters(std::string_view rest)
{
    return rest.empty() || rest.front() == '\n' || rest.substr(0, 2) == "  ";
}

void split_command(std::string_view line, size_t command_offset, PsWorld* world)
{
    std::string_view command = line.substr(command_offset < line.size() ? command_offset
                                                                        : line.size());
    size_t path_end = 0;
    while (path_end < command.size() && command[path_end] != ' ' && command[path_end] != '\n')
        ++path_end;
    world->path = command.substr(0, path_end < kCommandPartWidth ? path_end : kCommandPartWidth);
    world->parameters = {};

    // Parameters follow one space; a second space (or the line end) means
    // there are none. They run up to two spaces in a row or the line end.
    if (path_end >= command.size() || command[path_end] != ' ')
        return;
    std::string_view rest = command.substr(path_end + 1);
    if (rest.empty() || rest.front() == ' ' || rest.front() == '\n')
        return;
    size_t end = 0;
    while (end < rest.size() && end < kCommandPartWidth && !ends_parameters(rest.substr(end)))
        ++end;
    world->parameters = rest.substr(0, end);
}

// Runs ps and hands every accepted line to `add_row`, which returns false
// when its row cannot be allocated; the pipe is closed on every return.
template <class AddRow>
PsReadResult read_ps_worlds(AddRow&& add_row)
{
    LineReader reader = LineReader::command(kPsCommand, kPsLineMax);
    if (!reader.is_open())
        return PsReadResult::CannotStart;
    CutLines lines(reader, kPsLineMax);
    std::string_view line;
    size_t command_offset = 0;
    if (lines.next(line) && !parse_ps_header(line, &command_offset))
        return PsReadResult::UnexpectedHeader;

    PsWorld world;
    while (lines.next(line)) {
        if (parse_ps_line(line, command_offset, &world) && !add_row(world))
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
    if (header.find("WID") == std::string_view::npos)
        return false;
    const size_t command = header.find("Command");
    *command_offset = command == std::string_view::npos ? 0 : command;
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
        copy_text_field(entry->hrSWRunName, world.name);
        entry->hrSWRunName_len = strlen(entry->hrSWRunName);
        copy_text_field(entry->hrSWRunPath, world.path);
        entry->hrSWRunPath_len = strlen(entry->hrSWRunPath);
        copy_text_field(entry->hrSWRunParameters, world.parameters);
        entry->hrSWRunParameters_len = strlen(entry->hrSWRunParameters);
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
        snprintf(entry->world_id_text, sizeof(entry->world_id_text), "%d",
                 static_cast<int>(world.world_id));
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
