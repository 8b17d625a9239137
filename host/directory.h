// Listing a host directory ("/proc/mpt", "/dev"), making one, and
// replacing a file in one.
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

// Replaces the host file `path` (mapped under the host root) with
// `content` in one step: written and synced under a temporary name in the
// same folder, given `mode`, then renamed over the file, so a reader (or
// the next start after a crash) finds the old content or the new, never
// a part. 0, or -1 with errno (the old file then stands as it was).
int host_replace_file(const char* path, std::string_view content, unsigned mode);
