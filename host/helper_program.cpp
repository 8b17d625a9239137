#include "host/helper_program.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

std::string g_program;

std::string own_program_link()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0)
        return {};
    return std::string(path, static_cast<size_t>(length));
}

std::string absolute(const char* path)
{
    char resolved[PATH_MAX];
    return path && realpath(path, resolved) ? std::string(resolved) : std::string();
}

}  // namespace

void helper_program_init(const char* argv0)
{
    g_program = own_program_link();
    if (g_program.empty())
        g_program = absolute(argv0);
}

std::vector<std::string> helper_command(std::string_view mode)
{
    return {g_program, kHelperModeOption, std::string(mode)};
}
