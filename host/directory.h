// Listing a host directory ("/proc/mpt", "/dev"), and making one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The names in the host directory `path` (mapped under the host root) that
// begin with `prefix`, without "." and "..", sorted by byte value ("ioc10"
// before "ioc2"). A directory that is missing or cannot be read has none.
std::vector<std::string> host_directory_names(const char* path, std::string_view prefix = {});

// Makes the host directory `path` (mapped under the host root) and any
// missing folder above it, each with `mode` whatever the process's umask
// (folders that exist keep theirs); 0, or -1 with errno.
int host_make_directories(const char* path, unsigned mode);
