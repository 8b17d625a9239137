// The host root: every absolute host path of the agent resolves under it.
//
// On a real ESXi host ZOG_HOST_ROOT is unset (or empty) and paths are used as
// they stand. Against the virtual host it names the directory that stands in
// for "/". host_path() is the one place that does the mapping.
#pragma once

#include <string>

// Re-reads ZOG_HOST_ROOT and, under a host root, puts <root>/bin and
// <root>/sbin first on PATH so that host commands resolve there. Called once
// at start-up (and by tests that change the variable).
void host_root_init();

// The host root ("" on a real host).
const std::string& host_root();

// Maps an absolute host path under the host root; relative paths are
// returned unchanged.
std::string host_path(const char* path);
inline std::string host_path(const std::string& path) { return host_path(path.c_str()); }
