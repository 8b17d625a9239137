#include "main/logging.h"

#include <sys/stat.h>
#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "host/command.h"
#include "host/host_root.h"
#include "host/syslog.h"

int debug_logging_enabled = 0;

namespace {

constexpr size_t kMessageBufferSize = 512;
constexpr char kIdent[] = "zoghelpr";

struct TopicMarker {
    const char* marker_file;
    const char* keywords[2];
};

// Looked up in this order; the first hit selects the message.
constexpr TopicMarker kTopicMarkers[] = {
    {"/tmp/zogd.text", {"zogd", nullptr}},
    {"/tmp/entity.text", {"entity", nullptr}},
    {"/tmp/tvxnic.text", {"tvxNic", nullptr}},
    {"/tmp/tvxide.text", {"ide", nullptr}},
    {"/tmp/tvxsas.text", {"sas", nullptr}},
    {"/tmp/tvxfca.text", {"fca", nullptr}},
    {"/tmp/tvxseusb.text", {"usb", nullptr}},
    {"/tmp/tvxsepci.text", {"pci", nullptr}},
    {"/tmp/pciedisk.text", {"pcie", nullptr}},
    {"/tmp/iscsi.text", {"iscsi", nullptr}},
    {"/tmp/tvxhost.text", {"tvxHost", nullptr}},
    {"/tmp/tvxhoswver.text", {"tvxHoSwVer", nullptr}},
    {"/tmp/vhq.text", {"bb", "vhq"}},
};

bool host_file_exists(const char* path)
{
    struct stat st{};
    return stat(host_path(path).c_str(), &st) == 0;
}

void write_to_syslog(const char* text)
{
    host_syslog(kIdent, LOG_PID, LOG_DAEMON, LOG_INFO, text);
}

}  // namespace

void decide_debug_logging()
{
    struct stat st{};
    debug_logging_enabled =
        stat(host_path("/tmp/zogdebug.text").c_str(), &st) == 0 && st.st_uid == 0 ? 1 : 0;
}

int debug_topic_selected(const char* text)
{
    if (host_file_exists("/tmp/zogAll.text"))
        return 1;
    for (const TopicMarker& topic : kTopicMarkers) {
        bool mentioned = false;
        for (const char* keyword : topic.keywords)
            mentioned = mentioned || (keyword && strstr(text, keyword));
        if (mentioned && host_file_exists(topic.marker_file))
            return 1;
    }
    return 0;
}

void agent_syslog(const char* format, ...)
{
    char message[kMessageBufferSize];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    write_to_syslog(message);
}

void agent_debug_log(const char* format, ...)
{
    if (!debug_logging_enabled)
        return;
    char message[kMessageBufferSize];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    if (debug_topic_selected(message))
        write_to_syslog(message);
}

int run_shell_command(const std::string& command)
{
    return host_run_command(command);
}
