// Linux stand-in for libvmkuser's version call. The virtual host publishes
// the platform version record as "key=value" lines (product, version, update,
// patch, build) in "/var/run/vmkuser/system-version"; a missing record gives
// empty fields, as the real call has no failure path.
#include "host/esxi/vmkuser_version.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "common/text_field.h"
#include "host/command.h"

void VmkuserVersion_GetUniqueSystemVersion(VmkuserVersionInfo* info)
{
    memset(info, 0, sizeof(*info));
    LineReader reader = LineReader::file("/var/run/vmkuser/system-version");
    while (reader.next()) {
        std::string_view line = reader.view();
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.remove_suffix(1);
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        const std::string_view key = line.substr(0, equals);
        const std::string_view value = line.substr(equals + 1);
        if (key == "product")
            copy_text_field(info->product, value);
        else if (key == "version")
            copy_text_field(info->productVersion, value);
        else if (key == "update")
            copy_text_field(info->releaseUpdate, value);
        else if (key == "patch")
            copy_text_field(info->releasePatch, value);
        else if (key == "build")
            info->build = static_cast<int32_t>(strtol(std::string(value).c_str(), nullptr, 10));
    }
}
