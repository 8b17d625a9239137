// The daemon's command line.
#pragma once

#include <string>
#include <vector>

// What the command line ends with, read in command-line order: the first of
// these stops the reading, and what was read before it still takes effect.
enum class CommandLineEnd {
    Complete,       // every option was accepted
    CheckServer,    // -S: the supported-server check runs alone
    Help,           // -h, --help: the usage text
    Version,        // --version: the agent's and net-snmp's versions
    Usage,          // -I without a number from 0 to 3: the usage text
    UnknownOption,  // -O, -A, or what the option parser refused
};

struct AgentOptions {
    bool log_to_stderr = false;              // -f
    std::vector<std::string> debug_tokens;   // the lists of every -D
    CommandLineEnd end = CommandLineEnd::Complete;
    int unknown_option = 0;  // with UnknownOption: the letter, or '?' from the parser
    bool check_server_only() const { return end == CommandLineEnd::CheckServer; }
};

// Reads the options without acting on any of them (the option parser's own
// complaint about a word it does not know goes to standard error at once).
AgentOptions parse_options(int argc, char* argv[]);

// -h, --help and --version are answered before anything else the daemon
// does: prints the usage text or the versions and exits 0; returns otherwise.
void answer_help_or_version(const AgentOptions& options);

// The options' effects once the daemon may run: -D turns library debugging
// on for its tokens, -f sends library messages to standard error. Exits
// (status 0) after the usage text on an option it does not accept.
void apply_options(const AgentOptions& options);

[[noreturn]] void show_usage();
