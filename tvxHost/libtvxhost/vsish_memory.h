// Host memory figures from ESXi's vsish: the physical memory estimate and
// free memory, and the scheduler's reserved and available memory.
#pragma once

#include <cstdint>
#include <string_view>

// The four figures, in megabytes.
struct HostMemInfo {
    int32_t TotalPhysMem;
    int32_t FreePhysMem;
    int32_t TotalPagingMem;
    int32_t FreePagingMem;
};

// A figure whose key the output did not have: not known, never a plausible
// amount.
inline constexpr int32_t kMemoryFigureUnknown = -1;

// Runs both vsish commands and stores the figures (KB from vsish, divided by
// 1024) into `info`. A key that never matches leaves its figure unknown and
// is logged, once while it stays missing; when a command cannot be started
// `info` is left untouched and -1 comes back.
int read_vsish_memory(HostMemInfo* info);

// Reads "<blanks><key><number>" from a line into `kilobytes`; the line must
// start with the key (after blanks). False, `kilobytes` untouched, when the
// line does not fit.
bool read_memory_key(std::string_view line, std::string_view key, int64_t* kilobytes);
