#include "host/host_root.h"

#include <cstdlib>

namespace {

struct HostRoot {
    bool initialised = false;
    std::string root;
};

HostRoot& state()
{
    static HostRoot s;
    return s;
}

std::string root_from_environment()
{
    const char* env = std::getenv("ZOG_HOST_ROOT");
    std::string root = env ? env : "";
    while (!root.empty() && root.back() == '/')
        root.pop_back();
    return root;
}

// Host commands are found in the virtual host's bin folders before the
// machine's own, so "ps", "df" or "vsish" are the host's.
void put_host_tools_first_on_path(const std::string& root)
{
    const char* old_path = std::getenv("PATH");
    std::string path = root + "/bin:" + root + "/sbin";
    if (old_path && *old_path)
        path += std::string(":") + old_path;
    setenv("PATH", path.c_str(), 1);
}

}  // namespace

void host_root_init()
{
    HostRoot& s = state();
    std::string root = root_from_environment();
    const bool path_needs_tools = !root.empty() && (!s.initialised || root != s.root);
    s.root = std::move(root);
    s.initialised = true;
    if (path_needs_tools)
        put_host_tools_first_on_path(s.root);
}

const std::string& host_root()
{
    if (!state().initialised)
        host_root_init();
    return state().root;
}

std::string host_path(const char* path)
{
    if (path == nullptr)
        return {};
    const std::string& root = host_root();
    if (path[0] != '/' || root.empty())
        return path;
    return root + path;
}
