#include "common/host_identity.h"

#include <sys/utsname.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/text_field.h"
#include "host/command.h"
#include "host/esxi/vmkuser_version.h"
#include "host/system_info.h"
#include "main/logging.h"

int host_is_esx = 0;
DistroId g_distro_id;

namespace {

bool g_distro_valid = false;
constexpr size_t kUnameLineMax = 256;  // at most 255 characters

int release_number(const char* text)
{
    int value = 0;
    if (sscanf(text, "%d", &value) != 1)
        return 0;
    return value;
}

void read_kernel_line(char* sysDescr, size_t size)
{
    LineReader uname = LineReader::command("uname -a", kUnameLineMax);
    if (!uname.next() || uname.view().empty())
        return;
    std::string_view line = uname.view();
    line.remove_suffix(1);  // the newline (or the line's last character)
    copy_text_field(sysDescr, size, line);
}

void build_distro_record()
{
    memset(&g_distro_id, 0, sizeof(g_distro_id));
    read_kernel_line(g_distro_id.sysDescr, sizeof(g_distro_id.sysDescr));
    agent_debug_log("tvxHost getDistro():  g_distro_id.sysDescr is [%s]\n", g_distro_id.sysDescr);

    VmkuserVersionInfo version{};
    VmkuserVersion_GetUniqueSystemVersion(&version);
    agent_debug_log("tvxHost getDistro(): Product:        [%s]\n", version.product);
    agent_debug_log("tvxHost getDistro(): ProductVersion: [%s]\n", version.productVersion);
    agent_debug_log("tvxHost getDistro(): releaseUpdate:  [%s]\n", version.releaseUpdate);
    agent_debug_log("tvxHost getDistro(): releasePatch:   [%s]\n", version.releasePatch);
    agent_debug_log("tvxHost getDistro(): Build           [%d]\n", version.build);

    copy_text_field(g_distro_id.productName, sizeof(g_distro_id.productName), version.product,
                    sizeof(version.product));

    char long_text[256];
    format_identity_texts(version.product, version.productVersion, version.build,
                          version.releaseUpdate, version.releasePatch, long_text,
                          sizeof(long_text), g_distro_id.versionText,
                          sizeof(g_distro_id.versionText));
    copy_text_field(g_distro_id.longDescription, long_text);
    copy_text_field(g_distro_id.description, long_text);
    trim_identity_text(g_distro_id.longDescription);
    trim_identity_text(g_distro_id.description);
    copy_text_field(g_distro_id.serverText, "Server");
    g_distro_id.build = version.build;
    g_distro_valid = true;
}

}  // namespace

void detect_host_kind()
{
    host_is_esx = 0;
    struct utsname name{};
    if (host_uname(&name) != 0)
        return;
    if (strstr(name.release, "ESX"))
        host_is_esx = 1;
}

void format_identity_texts(const char* product, const char* version, int build,
                           const char* release_update, const char* release_patch,
                           char* long_text, size_t long_size, char* short_text,
                           size_t short_size)
{
    const int update = release_number(release_update);
    const int patch = release_number(release_patch);
    char suffix[64];
    if (update >= 1 && patch >= 1)
        snprintf(suffix, sizeof(suffix), "Build-%d Update %d Patch %d", build, update, patch);
    else if (update >= 1)
        snprintf(suffix, sizeof(suffix), "Build-%d Update %d", build, update);
    else if (patch >= 1)
        snprintf(suffix, sizeof(suffix), "Build-%d Patch %d", build, patch);
    else
        snprintf(suffix, sizeof(suffix), "Build-%d", build);
    snprintf(long_text, long_size, "%s %s %s", product, version, suffix);
    snprintf(short_text, short_size, "%s %s", version, suffix);
}

void trim_identity_text(char* text)
{
    const size_t length = strlen(text);
    if (length == 0)
        return;
    size_t keep = 1;
    for (size_t i = length; i-- > 1;) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x21 && c <= 0x7D) {
            keep = i + 1;
            break;
        }
    }
    text[keep] = '\0';
}

void getDistro(DistroId* record)
{
    if (g_distro_valid) {
        agent_debug_log(
            "tvxHost getDistro() already initialized. Copying global distro to requestor... \n");
    } else {
        build_distro_record();
    }
    if (record)
        *record = g_distro_id;
}

void reset_distro_for_tests()
{
    g_distro_valid = false;
    memset(&g_distro_id, 0, sizeof(g_distro_id));
}
