// The host's identity: the platform version record as the version call's
// stand-in reads it ("key=value" lines: product, version, update, patch,
// build), and the identity texts built from what it answered, cut to the
// record's fields and trimmed as the host group serves them.
//
// Input: the version record file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "common/host_identity.h"
#include "host/esxi/vmkuser_version.h"
#include "tests/fuzz/host_text.h"

namespace {

template <size_t N>
bool terminated(const char (&field)[N])
{
    return strnlen(field, N) < N;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool made = false;
    if (!made) {
        fuzz::make_host_root("identity");
        mkdir(host_path("/var").c_str(), 0755);
        mkdir(host_path("/var/run").c_str(), 0755);
        mkdir(host_path("/var/run/vmkuser").c_str(), 0755);
        made = true;
    }
    fuzz::write_host_file("/var/run/vmkuser/system-version",
                          std::string_view(reinterpret_cast<const char*>(data), size));
    VmkuserVersionInfo version;
    VmkuserVersion_GetUniqueSystemVersion(&version);
    if (!terminated(version.product) || !terminated(version.productVersion) ||
        !terminated(version.releaseUpdate) || !terminated(version.releasePatch))
        __builtin_trap();

    DistroId record{};
    format_identity_texts(version.product, version.productVersion, version.build,
                          version.releaseUpdate, version.releasePatch, record.longDescription,
                          sizeof(record.longDescription), record.versionText,
                          sizeof(record.versionText));
    trim_identity_text(record.longDescription);
    if (!terminated(record.longDescription) || !terminated(record.versionText))
        __builtin_trap();
    const size_t trimmed = strlen(record.longDescription);
    if (trimmed > 1) {
        const unsigned char last = static_cast<unsigned char>(record.longDescription[trimmed - 1]);
        if (last < 0x21 || last > 0x7D)
            __builtin_trap();
    }
    return 0;
}
