#include "tvxHost/libtvxhost/vsish_memory.h"

#include <limits>

#include "common/host_lines.h"
#include "common/text_scan.h"
#include "host/command.h"
#include "main/logging.h"

namespace {

constexpr size_t kVsishLineMax = 1024;

constexpr char kComprehensiveCommand[] = "vsish -e get /memory/comprehensive";
constexpr char kSchedulerCommand[] =
    "vsish -e cat /sched/globalStats/memory/memStats | grep memory";

struct KeyedFigure {
    std::string_view key;
    int64_t* kilobytes;
    bool* found;
};

// Every line is offered to every key; a later matching line overwrites an
// earlier one, and a line that mentions a key elsewhere than at its start
// changes nothing.
bool read_figures(const char* command, std::initializer_list<KeyedFigure> figures)
{
    LineReader reader = LineReader::command(command, kVsishLineMax);
    if (!reader.is_open())
        return false;
    CutLines lines(reader, kVsishLineMax);
    std::string_view line;
    while (lines.next(line)) {
        for (const KeyedFigure& figure : figures)
            if (read_memory_key(line, figure.key, figure.kilobytes))
                *figure.found = true;
    }
    return true;
}

// A key the output lacked, logged when it goes missing and again only after
// it was read in between.
struct MissingKey {
    const char* command;
    const char* key;
    bool reported = false;

    void note(bool found)
    {
        if (found) {
            reported = false;
        } else if (!reported) {
            reported = true;
            agent_syslog("tvxHost: \"%s\" printed no \"%s\" line; the figure is served as "
                         "unknown (-1).\n",
                         command, key);
        }
    }
};

MissingKey missing_physical{kComprehensiveCommand, "Physical memory estimate:"};
MissingKey missing_free{kComprehensiveCommand, "Free:"};
MissingKey missing_reserved{kSchedulerCommand, "reserved-memory:"};
MissingKey missing_available{kSchedulerCommand, "available-memory:"};

int32_t kilobytes_to_megabytes(int64_t kilobytes)
{
    const int64_t megabytes = kilobytes / 1024;
    if (megabytes > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (megabytes < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(megabytes);
}

}  // namespace

bool read_memory_key(std::string_view line, std::string_view key, int64_t* kilobytes)
{
    line = skip_blanks(line);
    if (line.substr(0, key.size()) != key)
        return false;
    line.remove_prefix(key.size());
    return scan_decimal(line, kilobytes);
}

int read_vsish_memory(HostMemInfo* info)
{
    int64_t physical = 0, free_physical = 0, reserved = 0, available = 0;
    bool has_physical = false, has_free = false, has_reserved = false, has_available = false;
    const bool comprehensive_read = read_figures(
        kComprehensiveCommand, {{missing_physical.key, &physical, &has_physical},
                                {missing_free.key, &free_physical, &has_free}});
    const bool scheduler_read = read_figures(
        kSchedulerCommand, {{missing_reserved.key, &reserved, &has_reserved},
                            {missing_available.key, &available, &has_available}});
    if (!comprehensive_read || !scheduler_read) {
        agent_debug_log("tvxHostMem: update_mem_info(): vsish command FAILED!.\n");
        return -1;
    }
    const auto figure = [](MissingKey& key, bool found, int64_t kilobytes) {
        key.note(found);
        return found ? kilobytes_to_megabytes(kilobytes) : kMemoryFigureUnknown;
    };
    info->TotalPhysMem = figure(missing_physical, has_physical, physical);
    info->FreePhysMem = figure(missing_free, has_free, free_physical);
    info->TotalPagingMem = figure(missing_reserved, has_reserved, reserved);
    info->FreePagingMem = figure(missing_available, has_available, available);
    return 0;
}
