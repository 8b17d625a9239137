// Listing a host directory ("/proc/mpt", "/dev").
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The names in the host directory `path` (mapped under the host root) that
// begin with `prefix`, without "." and "..", sorted by byte value ("ioc10"
// before "ioc2"). A directory that is missing or cannot be read has none.
std::vector<std::string> host_directory_names(const char* path, std::string_view prefix = {});
