// Host text for the fuzz targets of the command-output parsers: a private
// host root, an input cut into the listings one rebuild reads, and each
// listing read back through the agent's own line reader and line cutting.
#pragma once

#include <ftw.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/host_lines.h"
#include "host/command.h"
#include "host/host_root.h"

namespace fuzz {

inline std::string& host_root_made()
{
    static std::string root;
    return root;
}

inline void remove_host_root()
{
    nftw(host_root_made().c_str(),
         [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); }, 16,
         FTW_DEPTH | FTW_PHYS);
}

// Makes a fresh host root with an /in folder and points the host seam at
// it; in memory where the machine has /dev/shm, since every run writes it.
inline void make_host_root(const char* name)
{
    struct stat shm;
    const std::string parent = stat("/dev/shm", &shm) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = parent + "/zog-fuzz-" + name + "-XXXXXX";
    const char* root = mkdtemp(pattern.data());
    if (root == nullptr || mkdir((std::string(root) + "/in").c_str(), 0755) != 0)
        abort();
    host_root_made() = root;
    atexit(remove_host_root);
    setenv("ZOG_HOST_ROOT", root, 1);
    host_root_init();
}

// The input's listings: the parts between NUL bytes, in order; missing
// parts are empty.
inline std::vector<std::string_view> listings(const uint8_t* input, size_t size, size_t count)
{
    std::vector<std::string_view> parts(count);
    std::string_view rest(reinterpret_cast<const char*>(input), size);
    for (size_t i = 0; i < count && !rest.empty(); ++i) {
        const size_t end = rest.find('\0');
        parts[i] = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return parts;
}

// Writes `text` as the host file `path` (under the host root).
inline void write_host_file(const std::string& path, std::string_view text)
{
    FILE* file = fopen(host_path(path).c_str(), "wb");
    if (file == nullptr)
        abort();
    fwrite(text.data(), 1, text.size(), file);
    fclose(file);
}

// `text` handed out by the agent's own line reader, as a command's output
// of that line size would be.
inline LineReader listing_reader(std::string_view text, size_t line_max)
{
    constexpr char kListing[] = "/in/listing";
    write_host_file(kListing, text);
    return LineReader::file(kListing, line_max);
}

// The lines of `text` exactly as the agent reads a command's output of
// that line size: through a host file, the line reader and CutLines.
inline std::vector<std::string> cut_lines(std::string_view text, size_t line_max)
{
    LineReader reader = listing_reader(text, line_max);
    CutLines lines(reader, line_max);
    std::vector<std::string> cut;
    std::string_view line;
    while (lines.next(line))
        cut.emplace_back(line);
    return cut;
}

}  // namespace fuzz
