#include "tvxFca/data_access/fc_call_log.h"

#include <set>
#include <string>

#include "main/logging.h"

namespace {

std::set<std::string> g_failing;

std::string call_key(std::string_view library_path, std::string_view call,
                     std::string_view subject)
{
    std::string key(library_path);
    key.append(1, '\0').append(call).append(1, '\0').append(subject);
    return key;
}

// " for <subject>", or nothing for a call about the library itself.
std::string about(std::string_view subject)
{
    return subject.empty() ? std::string() : " for " + std::string(subject);
}

}  // namespace

void fc_call_failed(std::string_view library_path, std::string_view call,
                    std::string_view subject, std::string_view detail)
{
    if (!g_failing.insert(call_key(library_path, call, subject)).second)
        return;
    agent_syslog("fcahc: HBA library %s: %s failed%s: %s\n", std::string(library_path).c_str(),
                 std::string(call).c_str(), about(subject).c_str(), std::string(detail).c_str());
}

void fc_call_worked(std::string_view library_path, std::string_view call,
                    std::string_view subject)
{
    if (g_failing.erase(call_key(library_path, call, subject)) == 0)
        return;
    agent_syslog("fcahc: HBA library %s: %s works again%s\n", std::string(library_path).c_str(),
                 std::string(call).c_str(), about(subject).c_str());
}

void forget_fc_call_failures()
{
    g_failing.clear();
}
