#include "host/library.h"

#include <dlfcn.h>

#include <string>

#include "host/host_root.h"

namespace {

std::string g_last_error;

// dlerror() is cleared by the next dl call; the reason is kept until the
// next failure of this API.
void remember_error(const char* fallback)
{
    const char* reason = dlerror();
    g_last_error = reason ? reason : fallback;
}

}  // namespace

void* host_library_open(const char* path)
{
    if (path == nullptr || *path == '\0') {
        g_last_error = "no library path";
        return nullptr;
    }
    const std::string mapped = host_path(path);
    void* handle = dlopen(mapped.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        remember_error(mapped.c_str());
    return handle;
}

void* host_library_symbol(void* handle, const char* name)
{
    dlerror();
    void* symbol = handle && name ? dlsym(handle, name) : nullptr;
    if (symbol == nullptr)
        remember_error("no such symbol");
    return symbol;
}

int host_library_close(void* handle)
{
    if (handle == nullptr || dlclose(handle) != 0) {
        remember_error("no library handle");
        return -1;
    }
    return 0;
}

const char* host_library_error()
{
    return g_last_error.c_str();
}
