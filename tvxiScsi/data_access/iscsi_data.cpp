// The iSCSI store and its refresh.
#include "tvxiScsi/data_access/iscsi_data.h"

#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/host_lines.h"
#include "common/text_field.h"
#include "host/clock.h"
#include "host/command.h"
#include "main/logging.h"
#include "tvxiScsi/data_access/iscsi_adapters.h"
#include "tvxiScsi/data_access/iscsi_portals.h"
#include "tvxiScsi/data_access/iscsi_sessions.h"
#include "tvxiScsi/data_access/iscsi_text.h"

int iScsiInitialized = 0;
int NumiScsiHost = 0;
time_t iscsi_timeToRefresh = 0;

namespace {

constexpr char kAdapterListCommand[] = "localcli iscsi adapter list";
constexpr char kAdapterDetailsCommand[] = "localcli iscsi adapter get -A ";
constexpr char kPortalListCommand[] = "localcli iscsi adapter target portal list";
constexpr char kSessionListCommand[] = "localcli iscsi session list";
constexpr char kConnectionListCommand[] = "localcli iscsi session connection list";
constexpr int kListHeadingLines = 2;
// A session's or connection's block names its adapter on a line of its own.
constexpr std::string_view kBlockCountKey = "Adapter";

// One refreshed list: its records (calloc'd) and whether it was read.
template <class Record>
struct RefreshedList {
    Record* rows = nullptr;
    int count = 0;
    bool listed = false;

    void clear()
    {
        free(rows);
        *this = {};
    }
    // Room for `wanted` records; false (logged by the caller) when memory is short.
    bool allocate(int wanted)
    {
        rows = static_cast<Record*>(calloc(static_cast<size_t>(wanted), sizeof(Record)));
        return rows != nullptr;
    }
};

// The blocks a listing left out, each logged when it is first left out and
// again only after a refresh that did not leave it out.
class SkippedBlockLog {
public:
    explicit SkippedBlockLog(const char* command) : command_(command) {}

    void report(const std::vector<IscsiSkippedBlock>& skipped)
    {
        std::set<std::string> now;
        for (const IscsiSkippedBlock& block : skipped) {
            std::string key = block.missing_key + " " + block.names;
            if (!reported_.count(key))
                agent_syslog("iscsi: \"%s\": the block of %s has no readable \"%s\" line; it "
                             "is left out.\n",
                             command_, block.names.c_str(), block.missing_key.c_str());
            now.insert(std::move(key));
        }
        reported_ = std::move(now);
    }
    void forget() { reported_.clear(); }

private:
    const char* command_;
    std::set<std::string> reported_;
};

IscsiHbaRecord* hba_table = nullptr;
RefreshedList<IscsiPortalRecord> portal_list;
RefreshedList<IscsiSessionRecord> session_list;
RefreshedList<IscsiConnectionRecord> connection_list;
SkippedBlockLog skipped_sessions(kSessionListCommand);
SkippedBlockLog skipped_connections(kConnectionListCommand);
pthread_mutex_t iscsi_mutex;
bool mutex_created = false;

// ---- adapters ----------------------------------------------------------------

// The adapter count from the adapter list, which it reads into `lines`.
int getiScsiHbaCount(ListingLines* lines)
{
    agent_debug_log("iscsi: getiScsiHbaCount: start\n");
    if (!read_listing(kAdapterListCommand, lines)) {
        agent_debug_log("iscsihba:getiScsiHbaCount: Unable to popen localcli iscsi adapter list\n");
        return 0;
    }
    agent_debug_log("iscsihba:getiScsiHbaCount: localcli cmd output count is [%d]\n",
                    static_cast<int>(lines->size()));
    const int count = iscsi_count_from_line_count(static_cast<int64_t>(lines->size()));
    agent_debug_log("iscsihba:getiScsiHbaCount: Calculated iScsi Hba count is [%d]\n", count);
    if (count <= 0)
        agent_debug_log("iscsihba:getiScsiHbaCount:  No iScsi adapters found. \n");
    return count;
}

IscsiHbaRecord* hba_named(std::string_view name)
{
    if (name.empty())
        return nullptr;
    for (int i = 0; i < NumiScsiHost; ++i)
        if (hba_table[i].hbaIndex != 0 && name == hba_table[i].name)
            return &hba_table[i];
    return nullptr;
}

// Reads each new adapter's vendor and driver version from its details;
// the name reaches the shell quoted.
void read_adapter_details()
{
    for (int i = 0; i < NumiScsiHost; ++i) {
        IscsiHbaRecord& hba = hba_table[i];
        if (hba.hbaIndex == 0)
            continue;
        ListingLines lines;
        const std::string command = kAdapterDetailsCommand + shell_quote(hba.name);
        if (!read_listing(command.c_str(), &lines)) {
            agent_debug_log("iScsihba: Unable to popen file localcli iscsi adapter get -A %s\n",
                            hba.name);
            return;
        }
        parse_iscsi_adapter_details(lines, &hba);
    }
}

// Adapter rows keep their name, driver and description from their first
// fill, at their position in the list then; a known adapter's line, wherever
// it is now, only updates its link. `read`: the adapter list, nothing when
// its command did not run.
void getiScsiHbaData(const std::optional<ListingLines>& read)
{
    agent_debug_log("iscsi: getiScsiHbaData: start\n");
    if (!read) {
        agent_debug_log("iScsihba:getiScsiHbaData:  Unable to popen localcli iscsi adapter list\n");
        return;
    }
    const ListingLines& lines = *read;
    const size_t description_column =
        lines.empty() ? std::string_view::npos : iscsi_description_column(lines[0]);
    bool filled = false;
    for (size_t line = kListHeadingLines; line < lines.size(); ++line) {
        IscsiAdapterLine adapter;
        if (!parse_iscsi_adapter_line(lines[line], description_column, &adapter))
            continue;
        if (IscsiHbaRecord* known = hba_named(adapter.name)) {
            agent_debug_log("iscsi:getiScsiHbaData: old entry [hbaIndex %d], updating linkStatus \n",
                            known->hbaIndex);
            known->linkOnline = iscsi_link_online(adapter.link);
            continue;
        }
        const size_t position = line - kListHeadingLines + 1;
        if (position > static_cast<size_t>(NumiScsiHost) || hba_table[position - 1].hbaIndex != 0)
            continue;  // beyond the adapters counted at start-up
        fill_iscsi_hba(&hba_table[position - 1], static_cast<int>(position), adapter);
        filled = true;
    }
    if (filled)
        read_adapter_details();
}

// ---- portals, sessions, connections --------------------------------------------

// The lines of a listing that name an adapter: one per block.
int64_t count_block_lines(const ListingLines& lines)
{
    int64_t count = 0;
    for (const std::string& line : lines)
        count += line.find(kBlockCountKey) != std::string::npos;
    return count;
}

// Allocates a list's rows, `count_rows` counting them from its lines; false
// (and the list not listed) when its command did not run (`read` holds
// nothing) or memory is short, or when it lists none (the list then listed,
// empty).
template <class Record, class CountRows>
bool start_list(RefreshedList<Record>& list, const std::optional<ListingLines>& read,
                CountRows&& count_rows, const char* cannot_read, const char* none_found,
                const char* no_memory, int* count)
{
    list.clear();
    if (!read) {
        agent_debug_log("%s", cannot_read);
        return false;
    }
    const int64_t rows = count_rows(*read);
    *count = rows <= 0 ? 0 : rows > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(rows);
    if (*count <= 0) {
        agent_debug_log("%s", none_found);
        list.listed = true;
        return false;
    }
    if (!list.allocate(*count)) {
        agent_debug_log("%s", no_memory);
        return false;
    }
    return true;
}

// A table's rows: its lines less the heading and the rule.
int64_t count_table_rows(const ListingLines& lines)
{
    return iscsi_count_from_line_count(static_cast<int64_t>(lines.size()));
}

void getiScsiPortals(const std::optional<ListingLines>& read)
{
    agent_debug_log("iscsi: getiScsiPortals: start\n");
    RefreshedList<IscsiPortalRecord>& list = portal_list;
    int count = 0;
    if (!start_list(list, read, count_table_rows,
                    "iScsiPortal: Unable to popen localcli iscsi adapter target portal list\n",
                    "iscsiPortal:  No iScsi Portals found. \n",
                    "iscsiPortal: Failed allocating memory for iSCSiPortal Table!\n", &count))
        return;
    agent_debug_log("iscsiPortal: Calculated iScsi Portal count is [%d]\n", count);
    const ListingLines& lines = *read;
    for (size_t i = kListHeadingLines; i < lines.size() && list.count < count; ++i) {
        IscsiPortalRecord& portal = list.rows[list.count];
        if (!parse_iscsi_portal_line(lines[i], &portal)) {
            portal = {};
            continue;
        }
        portal.hbaIndex = iscsi_hba_index_by_name(portal.hbaName);
        portal.portalIndex = ++list.count;
    }
    list.listed = true;
}

void getiScsiSessions(const std::optional<ListingLines>& read)
{
    agent_debug_log("iscsi: getiScsiSessions: start\n");
    RefreshedList<IscsiSessionRecord>& list = session_list;
    int count = 0;
    if (!start_list(list, read, count_block_lines,
                    "iScsiSession: Unable to popen localcli iscsi session list\n",
                    "iscsiSession: No iScsi Sessions found. \n",
                    "iscsiSession: Failed allocating memory for iScsiSession Table!\n", &count)) {
        if (list.listed)
            skipped_sessions.report({});  // none listed: none left out either
        return;
    }
    agent_debug_log("iscsiSession: Session count is [%d]\n", count);
    std::vector<IscsiSkippedBlock> skipped;
    list.count = parse_iscsi_session_blocks(*read, list.rows, count, &skipped);
    skipped_sessions.report(skipped);
    for (int i = 0; i < list.count; ++i) {
        IscsiSessionRecord& session = list.rows[i];
        session.hbaIndex = iscsi_hba_index_by_name(session.hbaName);
        session.nodeIndex = 1;
        session.sessionIndex = i + 1;
    }
    list.listed = true;
}

void getiScsiConnections(const std::optional<ListingLines>& read)
{
    agent_debug_log("iscsi: getiScsiConnections: start\n");
    RefreshedList<IscsiConnectionRecord>& list = connection_list;
    int count = 0;
    if (!start_list(list, read, count_block_lines,
                    "iScsiConnection: Unable to popen localcli iscsi session connection list\n",
                    "iscsiConnection:  No iScsi Connections found. \n",
                    "iscsiConnectionn: Failed allocating memory for iScsiConnection Table!\n",
                    &count)) {
        if (list.listed)
            skipped_connections.report({});
        return;
    }
    agent_debug_log("iscsiConnection: Connection count is [%d]\n", count);
    std::vector<IscsiSkippedBlock> skipped;
    list.count = parse_iscsi_connection_blocks(*read, list.rows, count, &skipped);
    skipped_connections.report(skipped);
    for (int i = 0; i < list.count; ++i) {
        IscsiConnectionRecord& connection = list.rows[i];
        connection.hbaIndex = iscsi_hba_index_by_name(connection.hbaName);
        connection.nodeIndex = 1;
        connection.connectionIndex = i + 1;
    }
    list.listed = true;
}

// A list's lines without their ends; nothing when its command did not run.
std::optional<ListingLines> lines_of(const HostListing& listing)
{
    if (!listing.ran)
        return std::nullopt;
    ListingLines lines;
    lines.reserve(listing.lines.size());
    for (const std::string& line : listing.lines)
        lines.emplace_back(without_line_end(line));
    return lines;
}

// The refresh when it is due: the lists run side by side. `counted`: the
// adapter list just read (at start-up), or nothing.
void refresh_iscsi_data(std::optional<ListingLines> counted)
{
    agent_debug_log("iscsi: get_all_iscsi_data: start\n");
    if (!iScsiInitialized)
        return;
    const time_t now = host_now();
    if (now < iscsi_timeToRefresh) {
        agent_debug_log(
            "iscsi: get_all_iscsi_data:  curr time still less than timeToRefresh.  returning...\n");
        return;
    }
    iscsi_timeToRefresh = now + kIscsiRefreshInterval;
    std::vector<std::string> commands = {kPortalListCommand, kSessionListCommand,
                                         kConnectionListCommand};
    if (!counted)
        commands.push_back(kAdapterListCommand);
    const std::vector<HostListing> read = read_listings(commands);
    getiScsiHbaData(counted ? counted : lines_of(read[3]));
    getiScsiPortals(lines_of(read[0]));
    getiScsiSessions(lines_of(read[1]));
    getiScsiConnections(lines_of(read[2]));
}

void free_refreshed_lists()
{
    portal_list.clear();
    session_list.clear();
    connection_list.clear();
}

}  // namespace

void init_iscsi_data()
{
    agent_debug_log("iscsihba: iScsiInitialized = %d\n", iScsiInitialized);
    if (iScsiInitialized) {
        get_all_iscsi_data();
        return;
    }
    agent_debug_log("iscsihba:  Initializing iScsi...\n");
    if (!mutex_created) {
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ERRORCHECK);
        pthread_mutex_init(&iscsi_mutex, &attributes);
        pthread_mutexattr_destroy(&attributes);
        mutex_created = true;
    }
    ListingLines adapters;
    NumiScsiHost = getiScsiHbaCount(&adapters);
    agent_debug_log("iscsihba: NumiScsiHost [%d].\n", NumiScsiHost);
    if (NumiScsiHost <= 0) {
        NumiScsiHost = 0;
        agent_debug_log("iscsihba: iScsi Initialize Failed.\n");
        return;
    }
    hba_table = static_cast<IscsiHbaRecord*>(
        calloc(static_cast<size_t>(NumiScsiHost), sizeof(IscsiHbaRecord)));
    if (!hba_table) {
        agent_debug_log("iscsihba: Failed allocating memory for iSCSiHba Table!\n");
        NumiScsiHost = 0;
        return;
    }
    iScsiInitialized = 1;
    iscsi_timeToRefresh = 0;
    refresh_iscsi_data(std::move(adapters));
}

void get_all_iscsi_data()
{
    refresh_iscsi_data(std::nullopt);
}

IscsiTables iscsi_tables()
{
    return {hba_table,         NumiScsiHost,          portal_list.rows,
            portal_list.count, portal_list.listed,    session_list.rows,
            session_list.count, session_list.listed,  connection_list.rows,
            connection_list.count, connection_list.listed};
}

int lock_iscsi_mutex()
{
    if (!mutex_created)
        return EINVAL;
    const int error = pthread_mutex_lock(&iscsi_mutex);
    if (error != 0)
        agent_debug_log("iscsi: Error locking mutex [%s]\n", strerror(error));
    return error;
}

int unlock_iscsi_mutex()
{
    if (!mutex_created)
        return EINVAL;
    const int error = pthread_mutex_unlock(&iscsi_mutex);
    if (error != 0)
        agent_debug_log("iscsi: Error unlocking mutex [%s]\n", strerror(error));
    return error;
}

int iscsi_hba_index_by_name(std::string_view name)
{
    const IscsiHbaRecord* hba = hba_named(name);
    return hba ? hba->hbaIndex : 0;
}

void iscsi_hba_description(int hbaIndex, char* destination, size_t size)
{
    if (size == 0)
        return;
    destination[0] = '\0';
    if (hbaIndex >= 1 && hbaIndex <= NumiScsiHost)
        copy_text_field(destination, size, hba_table[hbaIndex - 1].description,
                        sizeof(hba_table[hbaIndex - 1].description));
}

void deinit_iscsi_data()
{
    if (mutex_created) {
        pthread_mutex_destroy(&iscsi_mutex);
        mutex_created = false;
    }
    free_refreshed_lists();
    skipped_sessions.forget();
    skipped_connections.forget();
    free(hba_table);
    hba_table = nullptr;
    NumiScsiHost = 0;
    iScsiInitialized = 0;
    iscsi_timeToRefresh = 0;
}
