// The platform version call of ESXi's user-world library (libvmkuser).
//
// Only the five fields the agent relies on are declared. On Linux the
// stand-in in this folder answers from the virtual host.
#pragma once

#include <cstdint>

struct VmkuserVersionInfo {
    char product[32];
    char productVersion[128];
    char releaseUpdate[32];  // decimal text
    char releasePatch[32];   // decimal text
    int32_t build;
};

// A C function of the library, so a build for a real host links libvmkuser.
extern "C" void VmkuserVersion_GetUniqueSystemVersion(VmkuserVersionInfo* info);
