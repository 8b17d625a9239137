#include "host/system_info.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/text_field.h"
#include "host/command.h"
#include "host/host_root.h"

namespace {

// Reads the first line of a virtual /proc/sys/kernel file into a field.
bool read_kernel_field(const char* name, char* field, size_t size)
{
    LineReader reader = LineReader::file(std::string("/proc/sys/kernel/") + name);
    if (!reader.is_open())
        return false;
    field[0] = '\0';
    if (reader.next()) {
        std::string_view text = reader.view();
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.remove_suffix(1);
        copy_text_field(field, size, text);
    }
    return true;
}

}  // namespace

int host_uname(struct utsname* name)
{
    if (host_root().empty())
        return uname(name);
    memset(name, 0, sizeof(*name));
    if (!read_kernel_field("ostype", name->sysname, sizeof(name->sysname)))
        return -1;
    read_kernel_field("hostname", name->nodename, sizeof(name->nodename));
    read_kernel_field("osrelease", name->release, sizeof(name->release));
    read_kernel_field("version", name->version, sizeof(name->version));
    read_kernel_field("arch", name->machine, sizeof(name->machine));
    return 0;
}

int host_gethostname(char* name, size_t size)
{
    if (host_root().empty())
        return gethostname(name, size);
    if (size == 0 || !read_kernel_field("hostname", name, size))
        return -1;
    return 0;
}
