// The agent's own program, run again by the agent in one of its helper
// modes ("zoghelper --helper <mode>") for work that must not share the
// agent's process: code of others that may hang or crash (the FC vendor
// libraries). The helper is the same file as the agent, so the two always
// agree on what they hand each other, and a host needs nothing more.
#pragma once

#include <string>
#include <string_view>
#include <vector>

inline constexpr char kHelperModeOption[] = "--helper";

// Notes where the agent's program is, before anything changes the working
// folder: the kernel's link to the running program, or, where the system
// has none, argv[0] made absolute.
void helper_program_init(const char* argv0);

// The command line that runs the program in helper mode `mode` (its path
// empty before helper_program_init(): such a child cannot be started).
std::vector<std::string> helper_command(std::string_view mode);
