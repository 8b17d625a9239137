// The daemon's command line.
#pragma once

struct AgentOptions {
    bool log_to_stderr = false;  // -f
    bool check_server_only = false;  // -S
};

// Reads the options in command-line order; -D, -f, -L and -I take effect as
// they are read. Exits (status 0) after the usage text on anything it does
// not accept. Stops at -S, which runs alone.
AgentOptions parse_options(int argc, char* argv[]);

[[noreturn]] void show_usage();
