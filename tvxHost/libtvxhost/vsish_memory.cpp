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
            read_memory_key(line, figure.key, figure.kilobytes);
    }
    return true;
}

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
    const bool comprehensive_read = read_figures(
        kComprehensiveCommand,
        {{"Physical memory estimate:", &physical}, {"Free:", &free_physical}});
    const bool scheduler_read = read_figures(
        kSchedulerCommand, {{"reserved-memory:", &reserved}, {"available-memory:", &available}});
    if (!comprehensive_read || !scheduler_read) {
        agent_debug_log("tvxHostMem: update_mem_info(): vsish command FAILED!.\n");
        return -1;
    }
    info->TotalPhysMem = kilobytes_to_megabytes(physical);
    info->FreePhysMem = kilobytes_to_megabytes(free_physical);
    info->TotalPagingMem = kilobytes_to_megabytes(reserved);
    info->FreePagingMem = kilobytes_to_megabytes(available);
    return 0;
}
