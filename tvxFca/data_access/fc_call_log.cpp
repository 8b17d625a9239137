/*
 * Turns a stream of call results into log lines for changes of state. A call's key enters a set at
 * its first failure and leaves it at its first success, and a line is logged only at those two
 * moments. Once a recorder is set, failures go to it and leave the set alone. Inventory failures
 * are tracked apart, by the last line logged.
 */
#include "tvxFca/data_access/fc_call_log.h"

#include <set>
#include <string>

#include "main/logging.h"

namespace {

std::set<std::string> g_failing;
// Not owned: the recorder must outlive its use here, until fc_call_log_record_to(nullptr).
const FcCallRecorder* g_recorder = nullptr;
std::string g_inventory_failure;  // the line last logged for a failed inventory

std::string call_key(std::string_view library_path, std::string_view call,
                     std::string_view subject)
{
    // The NUL separators keep fields apart: without them "ab" + "c" and "a" + "bc" would be one
    // key.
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
    if (g_recorder) {
        g_recorder->failed(library_path, call, subject, detail);
        return;
    }
    // The detail is not in the key, so a call that goes on failing with another status stays
    // silent.
    if (!g_failing.insert(call_key(library_path, call, subject)).second)
        return;
    // The views may lack a terminating NUL, which %s needs, hence the string copies.
    agent_syslog("fcahc: HBA library %s: %s failed%s: %s\n", std::string(library_path).c_str(),
                 std::string(call).c_str(), about(subject).c_str(), std::string(detail).c_str());
}

void fc_call_worked(std::string_view library_path, std::string_view call,
                    std::string_view subject)
{
    // Erasing nothing means the call was not known to fail, so ordinary successes log nothing.
    if (g_failing.erase(call_key(library_path, call, subject)) == 0)
        return;
    agent_syslog("fcahc: HBA library %s: %s works again%s\n", std::string(library_path).c_str(),
                 std::string(call).c_str(), about(subject).c_str());
}

void forget_fc_call_failures()
{
    if (g_recorder)
        return;  // the child's libraries: what is failing is the agent's to know
    g_failing.clear();
    g_inventory_failure.clear();
}

void fc_call_starts(std::string_view library_path, std::string_view call,
                    std::string_view subject)
{
    if (g_recorder)
        g_recorder->starts(library_path, call, subject);
}

void fc_call_log_record_to(const FcCallRecorder* recorder)
{
    g_recorder = recorder;
}

void fc_inventory_failed(std::string_view library_path, std::string_view call,
                         std::string_view subject, std::string_view how)
{
    std::string line = "fcahc: ";
    if (library_path.empty())
        line += "the FC inventory failed: " + std::string(how);
    else
        line += "HBA library " + std::string(library_path) + ": " + std::string(call) +
                about(subject) + " " + std::string(how);
    // The whole text is compared, so another call, subject or manner of ending is logged anew.
    if (line == g_inventory_failure)
        return;
    g_inventory_failure = line;
    agent_syslog("%s\n", line.c_str());
}

void fc_inventory_completed()
{
    if (g_inventory_failure.empty())
        return;
    g_inventory_failure.clear();
    agent_syslog("fcahc: the FC inventory is whole again\n");
}
