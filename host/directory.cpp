#include "host/directory.h"

#include <dirent.h>

#include <algorithm>
#include <memory>

#include "host/host_root.h"

namespace {

struct DirectoryCloser {
    void operator()(DIR* directory) const { closedir(directory); }
};

}  // namespace

std::vector<std::string> host_directory_names(const char* path, std::string_view prefix)
{
    std::vector<std::string> names;
    const std::unique_ptr<DIR, DirectoryCloser> directory(opendir(host_path(path).c_str()));
    if (!directory)
        return names;
    while (const dirent* entry = readdir(directory.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || !name.starts_with(prefix))
            continue;
        names.emplace_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}
