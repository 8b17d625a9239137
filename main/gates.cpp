#include "main/gates.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/command.h"
#include "host/host_root.h"
#include "main/logging.h"

namespace {

constexpr char kBulletinDirectory[] = "/var/db/esximg/bulletins/";
constexpr char kDriverPresenceNode[] = "/vmfs/devices/zqmpx-d0ccb0";

struct ManagementProcessorKind {
    int kind;
    unsigned vendor, device, subsystem_vendor, subsystem_device;
};

constexpr ManagementProcessorKind kSupportedKinds[] = {
    {4, 0x1E9B, 0x7A01, 0x1E9B, 0x7A02},
};

// The line is "<blanks><key> 0x<hex>" with the expected value. A line that
// merely contains the key ("SubVendor ID:" holds "Vendor ID:") does not match.
bool id_line_matches(const char* line, const char* key, unsigned expected)
{
    while (*line == ' ' || *line == '\t')
        ++line;
    const size_t key_length = strlen(key);
    unsigned value = 0;
    return strncmp(line, key, key_length) == 0 &&
           sscanf(line + key_length, " 0x%x", &value) == 1 && value == expected;
}

}  // namespace

int component_version_ok()
{
    dirent** names = nullptr;
    const int count = scandir(host_path(kBulletinDirectory).c_str(), &names, nullptr, alphasort);
    if (count <= 0) {
        free(names);
        return 1;
    }
    int verdict = 1;
    bool decided = false;
    for (int i = 0; i < count; ++i) {
        if (!decided && names[i]->d_name[0] != '.') {
            const std::string path = std::string(kBulletinDirectory) + names[i]->d_name;
            if (path.find("zogdComponent") != std::string::npos) {
                verdict = path.find("700.3.5") != std::string::npos ? 0 : 1;
                decided = true;
            }
        }
        free(names[i]);
    }
    free(names);
    return verdict;
}

bool driver_present()
{
    struct stat st{};
    return stat(host_path(kDriverPresenceNode).c_str(), &st) == 0;
}

int system_is_supported(int kind)
{
    const ManagementProcessorKind* wanted = nullptr;
    for (const ManagementProcessorKind& k : kSupportedKinds)
        if (k.kind == kind)
            wanted = &k;

    LineReader pci = LineReader::command("/sbin/localcli hardware pci list");
    if (!pci.is_open()) {
        agent_syslog("system_is_supported(): Error popen\n");
        return 0;
    }
    if (wanted == nullptr)
        return 0;
    // Vendor, device, subsystem vendor and subsystem device on four
    // consecutive lines; a mismatch resumes the search after the failing line.
    while (pci.next()) {
        if (!id_line_matches(pci.line(), "Vendor ID:", wanted->vendor))
            continue;
        if (!pci.next() || !id_line_matches(pci.line(), "Device ID:", wanted->device))
            continue;
        if (!pci.next() || !id_line_matches(pci.line(), "SubVendor ID:", wanted->subsystem_vendor))
            continue;
        if (!pci.next() || !id_line_matches(pci.line(), "SubDevice ID:", wanted->subsystem_device))
            continue;
        return 1;
    }
    return 0;
}
