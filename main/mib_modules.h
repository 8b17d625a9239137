// The registry of the agent's MIB modules: three small tables in the fixed
// orders of start-up, of the main loop's periodic steps and of shutdown. A
// new group adds its rows here (see docs/ARCHITECTURE.md, "Adding a group").
#pragma once

#include <span>

#include "common/mib_group.h"

// One module's start: its line goes to the debug log, its group (when it
// has one) is announced in the status arrays, then `init` runs. A group not
// built yet keeps its row with its line alone, so the log reads the same.
struct ModuleStart {
    const char* debug_line;
    const MibGroup* group;
    void (*init)();
};

// One periodic check and the step (0 to 6) of the main loop's cycle that
// gives it its turn; the checks of one step run in table order. Each keeps
// its own deadline and returns at once while its interval has not passed.
struct PeriodicCheck {
    int step;
    int (*check)();
};
inline constexpr int kPeriodicStepCount = 7;

// One release at shutdown.
using ModuleShutdown = void (*)();

extern const std::span<const ModuleStart> kModuleStarts;
extern const std::span<const PeriodicCheck> kPeriodicChecks;
extern const std::span<const ModuleShutdown> kModuleShutdowns;

// The registry's own tables.
void init_mib_modules();
void run_periodic_step(int step);
// The releases, then 2 seconds' sleep.
void shutdown_mib_modules();

// The same over any table.
void start_modules(std::span<const ModuleStart> modules);
void run_periodic_checks(std::span<const PeriodicCheck> checks, int step);
void shut_down_modules(std::span<const ModuleShutdown> modules);
