// The agent's own logging: operational messages that always reach syslog,
// and diagnostic lines that appear only when debugging was enabled at
// start-up and a topic marker selects them.
//
// Messages are formatted printf-style into a 512-byte buffer (longer texts
// are cut to 511 characters) and written as they are: a per cent sign in the
// data is never taken as a conversion again. Pass host text as an argument
// ("%s"), never as the format.
#pragma once

#include <string>

// Root-owned "/tmp/zogdebug.text" present at start-up switches debug logging
// on for the life of the process.
extern int debug_logging_enabled;
void decide_debug_logging();

void agent_syslog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void agent_debug_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// 1 when a topic marker file selects this text (looked up on every call).
int debug_topic_selected(const char* text);

// Runs a command through the shell; returns the shell's status.
int run_shell_command(const std::string& command);
