#include "tvxFca/tvxFcaHostCntlrTable.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>

#include "common/condition.h"
#include "common/enterprise.h"
#include "common/periodic_check.h"
#include "common/table_load.h"
#include "common/text_field.h"
#include "common/trap.h"
#include "host/clock.h"
#include "main/logging.h"
#include "platform/pci_names.h"
#include "tvxFca/data_access/hba_api.h"
#include "tvxFca/tvxFca.h"

time_t tvxFca_timeToScan = 0;

namespace {

using Entry = tvxFcaHostCntlrEntry;

const oid tvxFcaHostCntlrTable_oid[] = {TVX_ENTERPRISE_OID, 16, 2, 7, 1};
const u_char kIndexTypes[] = {ASN_INTEGER};

enum : unsigned {
    kIndexColumn = 1,
    kModelColumn = 3,
    kStatusColumn = 4,
    kWwnColumn = 6,
    kSerialNumberColumn = 10,
    kHwLocationColumn = 11,
    kWwpnColumn = 12,
};

constexpr TableColumn kColumns[] = {
    TABLE_INTEGER_COLUMN(kIndexColumn, ASN_INTEGER, Entry, index),
    TABLE_INTEGER_COLUMN(2, ASN_INTEGER, Entry, slot),
    TABLE_INTEGER_COLUMN(kModelColumn, ASN_INTEGER, Entry, model),
    TABLE_INTEGER_COLUMN(kStatusColumn, ASN_INTEGER, Entry, status),
    TABLE_INTEGER_COLUMN(5, ASN_INTEGER, Entry, condition),
    TABLE_BYTES_COLUMN(kWwnColumn, Entry, wwn),
    constant_text_column(7, ""),
    TABLE_INTEGER_COLUMN(8, ASN_INTEGER, Entry, condition),
    constant_text_column(9, ""),
    TABLE_TEXT_COLUMN(kSerialNumberColumn, Entry, serialNumber),
    TABLE_TEXT_COLUMN(kHwLocationColumn, Entry, hwLocation),
    TABLE_BYTES_COLUMN(kWwpnColumn, Entry, wwpn),
    TABLE_TEXT_COLUMN(13, Entry, firmwareVersion),
    TABLE_TEXT_COLUMN(14, Entry, optionRomVersion),
    TABLE_TEXT_COLUMN(15, Entry, pciAddress),
};
static_assert(std::size(kColumns) == 15);

// tvxFcaHostCntlrStatusChange, after sysName.0 and tvxHoTrapFlags.0.
constexpr TrapBinding kStatusChangeBindings[] = {
    row_column_binding(kHwLocationColumn), row_column_binding(kIndexColumn),
    row_column_binding(kStatusColumn),     row_column_binding(kModelColumn),
    row_column_binding(kSerialNumberColumn), row_column_binding(kWwnColumn),
    row_column_binding(kWwpnColumn),
};

// A new row takes its status as it stands: no trap on creation.
constexpr WatchedState<Entry> kWatchedStates[] = {
    {&Entry::status, &Entry::previousStatus, kNewRowTakesCurrent, kTvxFcaTrapStatusChange,
     kStatusChangeBindings},
};
constexpr TableWatch<Entry> kWatch = {kWatchedStates, &Entry::condition, &Entry::condition,
                                      &tvxFca_group};

// ---- refreshes off the request path ---------------------------------------------
//
// A refresh the cache or the periodic check asks for starts the HBA child
// and returns: the rows are served as they stand while it runs. Its records
// wake the main loop's wait (the descriptor is among the library's own), and
// the periodic check's next turn loads the inventory it handed back.

int g_watched_fd = -1;

void keep_watch();

void refresh_records_arrived(int /*fd*/, void* /*data*/)
{
    fc_refresh_ready();
    keep_watch();
}

// The library's wait watches the running child's records, and never a
// descriptor that is closed: called after everything that may end a child.
void keep_watch()
{
    const int fd = fc_refresh_fd();
    if (fd == g_watched_fd)
        return;
    if (g_watched_fd >= 0)
        unregister_readfd(g_watched_fd);
    g_watched_fd = fd;
    if (fd >= 0)
        register_readfd(fd, refresh_records_arrived, nullptr);
}

netsnmp_container* rows_container()
{
    netsnmp_cache* cache = netsnmp_cache_find_by_oid(
        tvxFcaHostCntlrTable_oid, static_cast<int>(OID_LENGTH(tvxFcaHostCntlrTable_oid)));
    return cache ? static_cast<netsnmp_container*>(cache->magic) : nullptr;
}

// Loads the inventory that waits, if one does; the cache then counts as
// loaded, so the next request reads these rows instead of refreshing again.
void load_waiting_refresh()
{
    netsnmp_container* container = rows_container();
    if (!fc_refresh_ready() || !container)
        return;
    netsnmp_arch_fcahc_container_load(container);
    mark_table_cache_loaded(tvxFcaHostCntlrTable_definition);
}

// The cache's reload: a refresh started (or loaded at once, when its
// inventory is already there). It also moves the periodic check's next turn on.
int reload_from_cache(netsnmp_container* container)
{
    tvxFca_timeToScan = host_now() + kFcaCheckInterval;
    fc_refresh_start();
    keep_watch();
    return fc_refresh_ready() ? netsnmp_arch_fcahc_container_load(container) : 0;
}

// A text of the entry's 16 hex digits as the row's 16 octets.
void copy_wwn_text(unsigned char (&octets)[16], const char* text, size_t size)
{
    memset(octets, 0, sizeof(octets));
    memcpy(octets, text, strnlen(text, size < sizeof(octets) ? size : sizeof(octets)));
}

void load_rows(netsnmp_container* container)
{
    TableLoad<Entry> load(container, tvxFcaHostCntlrTable_definition, kWatch);
    int worst = TVX_CONDITION_OK;
    for (int i = 1; i <= FcHbaEntryCount; ++i) {
        FcHbaEntry& entry = FCHbaTbl[i - 1];
        const auto index = static_cast<oid>(i);
        agent_debug_log("fca:container:load:  looking for FCHBA =%d\n", i);
        const Entry* row = load.row(
            {index},
            [&] {
                agent_debug_log("fca:container:load:  Old entry=%p\n", nullptr);
                agent_debug_log("fca:container:load:  Create new entry\n");
                Entry* created = tvxFcaHostCntlrTable_createEntry(container, index);
                if (created)
                    agent_debug_log("fcahc:container:load:  Entry created\n");
                return created;
            },
            [&](Entry& filled, bool reused) {
                if (reused) {
                    agent_debug_log("fca:container:load:  Old entry=%p\n",
                                    static_cast<void*>(&filled));
                    agent_debug_log("fca:container:load: Re-Use old entry\n");
                }
                agent_debug_log("fcahc:container:load:  === print FcHba Data ===\n");
                dump_fc_hba_entry(entry);
                fill_fcahc_entry(&filled, entry, i);
                if (!reused) {
                    agent_debug_log("fcahc:container:load:  container inserted\n");
                } else if (filled.previousStatus != filled.status) {
                    agent_debug_log("fcahc:container:load:  FCA StatusChg Detected.\n");
                    DEBUGMSGTL(("fcahc:container:load", "SENDING FCA STATUS CHANGE TRAP...\n"));
                }
            });
        if (row)
            worst = worse_condition(worst, static_cast<int>(row->condition));
        agent_debug_log("fcahc: FcaCondition = %d\n", worst);
    }
    load.finish();
}

}  // namespace

const TableDefinition tvxFcaHostCntlrTable_definition = {
    .name = "tvxFcaHostCntlrTable",
    .table_oid = tvxFcaHostCntlrTable_oid,
    .table_oid_length = OID_LENGTH(tvxFcaHostCntlrTable_oid),
    .index_types = kIndexTypes,
    .index_count = 1,
    .max_column = 15,
    .columns = kColumns,
    .column_count = std::size(kColumns),
    .cache_timeout = 300,
    .cache_flags = kCacheRowsSurviveLoads,
    .handler = tvxFcaHostCntlrTable_handler,
    .cache_load = tvxFcaHostCntlrTable_cache_load,
    .cache_free = tvxFcaHostCntlrTable_cache_free,
    .container_load = reload_from_cache,
};

tvxFcaHostCntlrEntry* tvxFcaHostCntlrTable_createEntry(netsnmp_container* /*container*/, oid index)
{
    auto* row = allocate_row_entry<Entry>();
    if (row) {
        set_row_index(row->row, {index});
        row->index = static_cast<int64_t>(index);
    }
    return row;
}

uint32_t translate_fc_port_state(uint32_t state, int32_t* previous)
{
    if (*previous == -1) {
        *previous = static_cast<int32_t>(state);
        if (*previous == HBA_PORTSTATE_LINKDOWN)
            state = HBA_PORTSTATE_UNKNOWN;
    } else if (state == HBA_PORTSTATE_ONLINE) {
        *previous = HBA_PORTSTATE_ONLINE;
    } else if (*previous == HBA_PORTSTATE_LINKDOWN) {
        state = HBA_PORTSTATE_UNKNOWN;
    }
    return state;
}

int fca_status_for_port_state(uint32_t state)
{
    switch (state) {
    case HBA_PORTSTATE_UNKNOWN:
        return 1;  // other
    case HBA_PORTSTATE_ONLINE:
        return 2;  // ok
    case HBA_PORTSTATE_OFFLINE:
    case HBA_PORTSTATE_BYPASSED:
    case HBA_PORTSTATE_DIAGNOSTICS:
        return 5;  // offline
    case HBA_PORTSTATE_LINKDOWN:
        return 7;  // linkDown
    case HBA_PORTSTATE_ERROR:
        return 3;  // failed
    default:
        return 0;  // unknown
    }
}

int fca_condition_for_status(int status)
{
    switch (status) {
    case 1:
        return TVX_CONDITION_OTHER;
    case 2:
        return TVX_CONDITION_OK;
    case 5:
    case 7:
        return TVX_CONDITION_DEGRADED;
    default:
        return TVX_CONDITION_FAILED;
    }
}

void fill_fcahc_entry(tvxFcaHostCntlrEntry* row, FcHbaEntry& entry, int index)
{
    FcAdapterFields& adapter = entry.adapter;
    row->index = index;
    row->slot = adapter.slot;
    row->model = storage_model_lookup(adapter.subsystemId, adapter.modelName, nullptr);
    copy_wwn_text(row->wwn, adapter.nodeWwnText, sizeof(adapter.nodeWwnText));
    copy_text_field(row->serialNumber, sizeof(row->serialNumber), adapter.serialNumber,
                    sizeof(adapter.serialNumber));
    snprintf(row->hwLocation, sizeof(row->hwLocation), "Slot %d", static_cast<int>(adapter.slot));
    copy_wwn_text(row->wwpn, entry.port.portWwnText, sizeof(entry.port.portWwnText));
    copy_text_field(row->firmwareVersion, sizeof(row->firmwareVersion), adapter.firmwareVersion,
                    sizeof(adapter.firmwareVersion));
    copy_text_field(row->optionRomVersion, sizeof(row->optionRomVersion), adapter.optionRomVersion,
                    sizeof(adapter.optionRomVersion));
    snprintf(row->pciAddress, sizeof(row->pciAddress), "%04x:%02x:%02x.%1x", adapter.pciDomain,
             adapter.pciBus, adapter.pciDevFn >> 3, adapter.pciDevFn & 7);

    agent_debug_log("fcahc:  Container Load FC PortState is  [%d]\n",
                    static_cast<int>(entry.port.portState));
    if (!entry.port.portStateRead) {
        // Not its last state: what could not be read is to be looked at.
        // The translation waits for a state that was read.
        row->status = kFcaStatusNotRead;
        row->condition = TVX_CONDITION_DEGRADED;
        agent_debug_log("fcahc:  FC port state not read: FcaHostCntlrStatus is  [%d], "
                        "FcaHostCntlrCondition is  [%d]\n",
                        static_cast<int>(row->status), static_cast<int>(row->condition));
        return;
    }
    entry.port.portState = translate_fc_port_state(entry.port.portState, &entry.port.previousPortState);
    agent_debug_log("fcahc:  FC PortState Before Translating to Controller Status and Condition  "
                    "is  [%d]\n",
                    static_cast<int>(entry.port.portState));
    row->status = fca_status_for_port_state(entry.port.portState);
    row->condition = fca_condition_for_status(static_cast<int>(row->status));
    agent_debug_log("fcahc:  FC PortState is  [%d], FcaHostCntlrStatus is  [%d], "
                    "FcaHostCntlrCondition is  [%d]\n",
                    static_cast<int>(entry.port.portState), static_cast<int>(row->status),
                    static_cast<int>(row->condition));
}

int netsnmp_arch_fcahc_container_load(netsnmp_container* container)
{
    agent_debug_log("fcahc:container:load:  Container=%p\n", static_cast<void*>(container));
    agent_debug_log("fcahc:  netsnmp_arch_fcahc_container_load()..\n");
    if (lock_fca_mutex() != 0) {
        agent_debug_log("fcahc:  lock_fca_mutex() returned ERROR.\n");
        return -1;
    }
    if (const std::optional<FcInventory> inventory = fc_refresh_take())
        updateFcHbaTable(*inventory);
    keep_watch();
    agent_debug_log("fcahc:  container load: GLobal FChba Table is %p\n",
                    static_cast<void*>(FCHbaTbl));
    if (!FCHbaTbl) {
        // No adapters to load; but when the inventory failed, or the listed
        // libraries are all unusable, the host's FC adapters go unwatched.
        set_mib_group_condition(tvxFca_group, fc_adapters_unwatched() ? TVX_CONDITION_DEGRADED
                                                                      : TVX_CONDITION_OK);
        unlock_fca_mutex();
        return -1;
    }
    load_rows(container);
    FcFirstPass = 0;
    unlock_fca_mutex();
    agent_debug_log("fcahc:container:load: Loaded a total of %d tvxFcaHost Entries.  entryCount "
                    "is %d.\n",
                    static_cast<int>(CONTAINER_SIZE(container)), FcHbaEntryCount);
    return 0;
}

void initialize_table_tvxFcaHostCntlrTable()
{
    if (register_container_table(tvxFcaHostCntlrTable_definition) != 0)
        return;
    // The cache's preload has run the first load, unless it failed.
    netsnmp_cache* cache = netsnmp_cache_find_by_oid(
        tvxFcaHostCntlrTable_oid, static_cast<int>(OID_LENGTH(tvxFcaHostCntlrTable_oid)));
    if (cache && cache->magic && !cache->valid)
        reload_from_cache(static_cast<netsnmp_container*>(cache->magic));
}

int check_FcaHostCntlr_status()
{
    if (periodic_scan_due(tvxFca_timeToScan, kFcaCheckInterval)) {
        DEBUGMSGTL(("fcahc", "check_FcaHostCntlr_status() inside timeToScan...\n"));
        fc_refresh_start();
    }
    load_waiting_refresh();
    keep_watch();
    return 0;
}

void shutdown_table_tvxFcaHostCntlrTable()
{
    if (g_watched_fd >= 0)
        unregister_readfd(g_watched_fd);
    g_watched_fd = -1;
}

TABLE_RECIPE_FUNCTIONS(tvxFcaHostCntlrTable)
