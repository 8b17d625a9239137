// The host's kernel identification and node name.
//
// On a real host these are uname() and gethostname(). Under a host root they
// come from the virtual host's "/proc/sys/kernel" files (ostype, hostname,
// osrelease, version, arch), as Linux lays them out.
#pragma once

#include <sys/utsname.h>

#include <cstddef>

int host_uname(struct utsname* name);
int host_gethostname(char* name, size_t size);
