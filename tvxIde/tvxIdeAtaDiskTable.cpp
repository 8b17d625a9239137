#include "tvxIde/tvxIdeAtaDiskTable.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <vector>

#include "common/condition.h"
#include "common/enterprise.h"
#include "common/periodic_check.h"
#include "common/table_load.h"
#include "common/text_field.h"
#include "common/trap.h"
#include "host/clock.h"
#include "main/logging.h"
#include "tvxIde/data_access/sata_hosts.h"
#include "tvxIde/tvxIde.h"

time_t tvxIde_timeToScan = 0;

namespace {

using Entry = tvxIdeAtaDiskEntry;

const oid tvxIdeAtaDiskTable_oid[] = {TVX_ENTERPRISE_OID, 14, 2, 4, 1};
const u_char kIndexTypes[] = {ASN_INTEGER, ASN_INTEGER};

constexpr int kDefaultThresholdTemperature = 65;  // when the disk names none
constexpr int kColumn26Value = 70;

constexpr TableColumn kColumns[] = {
    TABLE_INTEGER_COLUMN(1, ASN_INTEGER, Entry, controllerIndex),
    TABLE_INTEGER_COLUMN(2, ASN_INTEGER, Entry, diskIndex),
    TABLE_TEXT_COLUMN(3, Entry, model),
    TABLE_TEXT_COLUMN(4, Entry, fwRev),
    TABLE_TEXT_COLUMN(5, Entry, serialNumber),
    TABLE_INTEGER_COLUMN(6, ASN_INTEGER, Entry, status),
    TABLE_INTEGER_COLUMN(7, ASN_INTEGER, Entry, condition),
    TABLE_INTEGER_COLUMN(8, ASN_INTEGER, Entry, capacity),
    TABLE_INTEGER_COLUMN(9, ASN_INTEGER, Entry, smartEnabled),
    constant_integer_column(10, ASN_INTEGER, 1),
    constant_integer_column(11, ASN_INTEGER, 4),
    TABLE_INTEGER_COLUMN(12, ASN_INTEGER, Entry, column12),
    constant_integer_column(13, ASN_INTEGER, 1),
    constant_integer_column(14, ASN_INTEGER, 1),
    TABLE_TEXT_COLUMN(15, Entry, osName),
    constant_integer_column(16, ASN_INTEGER, 3),
    constant_integer_column(17, ASN_INTEGER, 3),
    TABLE_INTEGER_COLUMN(18, ASN_INTEGER, Entry, mediaType),
    TABLE_INTEGER_COLUMN(19, ASN_INTEGER, Entry, ssdWearStatus),
    TABLE_INTEGER_COLUMN(20, ASN_COUNTER, Entry, powerOnHours),
    TABLE_INTEGER_COLUMN(21, ASN_GAUGE, Entry, ssdPercentUsed),
    TABLE_INTEGER_COLUMN(22, ASN_COUNTER, Entry, ssdRemainingHours),
    TABLE_INTEGER_COLUMN(23, ASN_GAUGE, Entry, currentTemperature),
    TABLE_INTEGER_COLUMN(24, ASN_GAUGE, Entry, thresholdTemperature),
    TABLE_INTEGER_COLUMN(25, ASN_GAUGE, Entry, column25),
    TABLE_INTEGER_COLUMN(26, ASN_GAUGE, Entry, column26),
};
static_assert(std::size(kColumns) == 26);

// Trap 14004 after sysName.0 and tvxHoTrapFlags.0: the row's indexes,
// model, firmware, serial number, new status and columns 11 and 12.
constexpr TrapBinding kDiskStatusTrapBindings[] = {
    row_column_binding(1), row_column_binding(2), row_column_binding(3), row_column_binding(4),
    row_column_binding(5), row_column_binding(6), row_column_binding(11), row_column_binding(12),
};

long disk_status_trap(const Entry& entry, int64_t previous)
{
    agent_debug_log("ide_vmware: idedisk:  old=%p, diskStatus %ld, diskOldStatus %d \n",
                    static_cast<const void*>(&entry), static_cast<long>(entry.status),
                    static_cast<int>(previous));
    if (entry.status == previous && !entry.reportStatus)
        return 0;
    agent_debug_log("ide_vmware: idedisk: Disk statusChgDetected!\n");
    DEBUGMSGTL(("ide_vmware", "idedisk: ****SENDING ATA DISK STATUS CHG TRAP!!!*****\n"));
    return kTvxIdeAtaDiskStatusTrap;
}

constexpr WatchedState<Entry> kWatchedStates[] = {
    {&Entry::status, &Entry::previousStatus, kNewRowTakesCurrent, kTvxIdeAtaDiskStatusTrap,
     kDiskStatusTrapBindings, disk_status_trap},
};
const TableWatch<Entry> kDiskWatch = {kWatchedStates, &Entry::status, &Entry::condition,
                                      &tvxIde_group};

// The disk loader's own deadline and the periodic check's force flag.
time_t g_next_refresh = 0;
bool g_force_refresh = false;

void set_status(Entry& entry, int status)
{
    entry.status = status;
    entry.condition = status;
}

// The status from the path state when the disk itself gave none: active ok,
// dead failed, anything else keeps the status as it was.
void take_path_state(Entry& entry, const char* dstate, bool opened)
{
    agent_debug_log("ide_vmware: idedisk: Using disk path state from localcli command.  dstate is "
                    "[%s].\n",
                    dstate);
    entry.smartEnabled = 1;
    if (strstr(dstate, "active"))
        set_status(entry, TVX_CONDITION_OK);
    else if (strstr(dstate, "dead"))
        set_status(entry, TVX_CONDITION_FAILED);
    else
        agent_debug_log("ide_vmware: idedisk: open diskOSName %s. disk state from localcli cmd is "
                        "[%s]. - unexpected -- ignoring it. Keeping previous disk status \n",
                        opened ? "Success" : "Failed", dstate);
}

void take_temperatures(Entry& entry, const AtaDiskReadings& readings)
{
    entry.currentTemperature = readings.sct_known ? readings.sct_temperature : 0;
    const int limit = readings.sct_known ? readings.sct_max_operating : 0;
    entry.thresholdTemperature = limit != 0 ? limit : kDefaultThresholdTemperature;
    entry.column25 = entry.thresholdTemperature;
    entry.column26 = kColumn26Value;
}

void take_wear(Entry& entry, const AtaDiskReadings& readings)
{
    if (entry.mediaType != kMediaSsd) {
        entry.powerOnHours = entry.ssdPercentUsed = entry.ssdRemainingHours = kNotAvailable;
        entry.ssdWearStatus = kWearOther;
        return;
    }
    const auto known_or_not_available = [](int64_t value) {
        return value == kAtaValueUnknown ? int64_t{kNotAvailable} : value;
    };
    entry.powerOnHours = known_or_not_available(readings.power_on_hours);
    entry.ssdPercentUsed = known_or_not_available(readings.percentage_used);
    entry.ssdWearStatus = ssd_wear_status(readings.percentage_used);
    entry.ssdRemainingHours = get_remaining_hours(readings.power_on_hours, readings.percentage_used);
}

void take_smart_status(Entry& entry, const AtaDiskReadings& readings, const char* dstate)
{
    if (readings.smart_status == kSmartStatusUnknown) {
        agent_debug_log("ide_vmware: idedisk: get_sata_health() FAILED!!!!\n");
        take_path_state(entry, dstate, true);
        return;
    }
    agent_debug_log("ide_vmware: idedisk: get_sata_health() Successful!\n");
    entry.smartEnabled = 2;
    set_status(entry, readings.smart_status == kSmartPassed ? TVX_CONDITION_OK
                                                            : TVX_CONDITION_DEGRADED);
}

// The disk's row, found again or made, refreshed from its node.
void refresh_disk_row(netsnmp_container* container, TableLoad<Entry>& load, int controller,
                      const SataDiskRecord& disk)
{
    agent_debug_log("ide_vmware: Working on disk %s\n", disk.diskOSName);
    agent_debug_log("ide_vmware: idedisk: looking for cntlrindex=%d, Disk = %d\n", controller,
                    disk.diskIndex);
    const oid index[] = {static_cast<oid>(controller), static_cast<oid>(disk.diskIndex)};
    load.row(
        index,
        [&] {
            Entry* entry = tvxIdeAtaDiskTable_createEntry(container, index[0], disk);
            if (entry)
                agent_debug_log("ide_vmware: idedisk: Entry created\n");
            return entry;
        },
        [&](Entry& entry, bool reused) {
            if (reused)
                agent_debug_log("ide_vmware: idedisk: Re-Use old entry\n");
            // A disk back after its row left tells its status, as one back
            // before that does by the change from failed.
            entry.departed = false;
            entry.reportStatus = !reused && disk.returned;
            const AtaDiskReadings readings =
                read_ata_disk(entry.osName, entry.mediaType == kMediaSsd);
            refresh_idedisk_entry(&entry, readings, disk.dstate);
            if (!reused)
                agent_debug_log("ide_vmware: idedisk: entry inserted, rc=%d\n", 0);
        });
}

bool is_listed(const std::vector<SataDiskRecord>& disks, const netsnmp_index& row)
{
    return std::any_of(disks.begin(), disks.end(), [&](const SataDiskRecord& disk) {
        return static_cast<oid>(disk.controllerIndex + 1) == row.oids[0] &&
               static_cast<oid>(disk.diskIndex) == row.oids[1];
    });
}

void report_departure(Entry& entry)
{
    agent_syslog("ide_vmware: ATA disk %ld.%ld (%s, serial number %s) is no longer listed by "
                 "the host\n",
                 static_cast<long>(entry.controllerIndex), static_cast<long>(entry.diskIndex),
                 entry.osName, entry.serialNumber);
    set_status(entry, TVX_CONDITION_FAILED);
    entry.smartEnabled = 1;
    entry.departed = true;
    entry.reportStatus = true;
}

// Rows of disks the scan no longer lists: failed, with their trap, for
// this refresh; a row that was so already leaves.
void settle_departed_disks(netsnmp_container* container, TableLoad<Entry>& load,
                           const std::vector<SataDiskRecord>& disks)
{
    struct Unlisted {
        const std::vector<SataDiskRecord>& disks;
        std::vector<std::array<oid, 2>> indexes;
    } unlisted{disks, {}};
    CONTAINER_FOR_EACH(
        container,
        [](void* row, void* context) {
            auto& found = *static_cast<Unlisted*>(context);
            const netsnmp_index& index = row_index_of(row);
            if (!is_listed(found.disks, index))
                found.indexes.push_back({index.oids[0], index.oids[1]});
        },
        &unlisted);
    // By index, not by pointer: a trap's event pass runs between the rows.
    for (const std::array<oid, 2>& index : unlisted.indexes) {
        auto* entry = static_cast<Entry*>(find_row_entry(container, index.data(), index.size()));
        if (!entry)
            continue;
        if (entry->departed) {
            agent_debug_log("ide_vmware: idedisk: disk %ld.%ld gone, entry removed\n",
                            static_cast<long>(index[0]), static_cast<long>(index[1]));
            CONTAINER_REMOVE(container, entry);
            free_row_entry(entry);
            continue;
        }
        const oid row_index[] = {index[0], index[1]};
        load.row(row_index, [] { return static_cast<Entry*>(nullptr); }, report_departure);
    }
}

}  // namespace

const TableDefinition tvxIdeAtaDiskTable_definition = {
    .name = "tvxIdeAtaDiskTable",
    .table_oid = tvxIdeAtaDiskTable_oid,
    .table_oid_length = OID_LENGTH(tvxIdeAtaDiskTable_oid),
    .index_types = kIndexTypes,
    .index_count = 2,
    .max_column = 26,
    .columns = kColumns,
    .column_count = std::size(kColumns),
    .cache_timeout = 60,
    .cache_flags = kCacheRowsSurviveLoads,
    .handler = tvxIdeAtaDiskTable_handler,
    .cache_load = tvxIdeAtaDiskTable_cache_load,
    .cache_free = tvxIdeAtaDiskTable_cache_free,
    .container_load = netsnmp_arch_idedisk_container_load,
};

tvxIdeAtaDiskEntry* tvxIdeAtaDiskTable_createEntry(netsnmp_container* /*container*/, oid controller,
                                                   const SataDiskRecord& disk)
{
    auto* entry = allocate_row_entry<Entry>();
    if (!entry)
        return nullptr;
    const auto disk_index = static_cast<oid>(disk.diskIndex);
    set_row_index(entry->row, {controller, disk_index});
    entry->controllerIndex = static_cast<int64_t>(controller);
    entry->diskIndex = disk.diskIndex;
    copy_text_field(entry->osName, sizeof(entry->osName), disk.diskOSName, sizeof(disk.diskOSName));
    entry->capacity = disk.size;
    copy_text_field(entry->model, sizeof(entry->model), disk.model, sizeof(disk.model));
    copy_text_field(entry->serialNumber, sizeof(entry->serialNumber), disk.serialNumber,
                    sizeof(disk.serialNumber));
    copy_text_field(entry->fwRev, sizeof(entry->fwRev), disk.revision, sizeof(disk.revision));
    entry->smartEnabled = 1;
    entry->status = entry->condition = entry->previousStatus = TVX_CONDITION_OK;
    entry->mediaType = disk.isSsd ? kMediaSsd : kMediaNotSsd;
    entry->column12 = disk.diskIndex + 4;
    return entry;
}

int ssd_wear_status(int64_t percentage_used)
{
    if (percentage_used == kAtaValueUnknown)
        return kWearOther;
    if (percentage_used <= 94)
        return kWearOk;
    if (percentage_used <= 97)
        return kWearUsed95Percent;
    if (percentage_used <= 99)
        return kWearUsed98Percent;
    return kWearWornOut;
}

void refresh_idedisk_entry(tvxIdeAtaDiskEntry* entry, const AtaDiskReadings& readings,
                           const char* dstate)
{
    if (!readings.opened) {
        agent_debug_log("ide_vmware: idedisk: open diskOSName FAILED!!!!\n");
        take_path_state(*entry, dstate, false);
    } else {
        if (readings.firmware_known) {
            copy_text_field(entry->fwRev, readings.firmware);
            agent_debug_log("idedisk: FWrev is [%s].\n", entry->fwRev);
        }
        take_temperatures(*entry, readings);
        take_wear(*entry, readings);
        take_smart_status(*entry, readings, dstate);
    }
    entry->condition = std::max(entry->condition, entry->status);
}

int netsnmp_arch_idedisk_container_load(netsnmp_container* container)
{
    agent_debug_log("ide_vmware: idedisk_container_load: loading\n");
    const time_t now = host_now();
    if (!g_force_refresh && now < g_next_refresh)
        return 0;
    agent_debug_log("ide_vmware: idedisk_container_load():  TimeToRefreshIDE!\n");
    g_next_refresh = now + kIdeDiskRefreshInterval;
    g_force_refresh = false;
    if (get_ide_data() == kSataScanUnread) {
        agent_debug_log("ide_vmware: idedisk_container_load(): listings unread, disks kept.\n");
        return -1;
    }
    // A copy: a request served in a trap's event pass may load again.
    const std::vector<SataDiskRecord> disks = sata_disk_table();
    TableLoad<Entry> load(container, tvxIdeAtaDiskTable_definition, kDiskWatch);
    for (int controller = 1; controller <= NumSataHost; ++controller)
        for (const SataDiskRecord& disk : disks)
            if (disk.controllerIndex == controller - 1)
                refresh_disk_row(container, load, controller, disk);
    settle_departed_disks(container, load, disks);
    const int worst = load.finish();
    agent_debug_log("ide_vmware: idedisk:  IDE health status array value as %d \n", worst);
    agent_debug_log("ide_vmware: idedisk: loaded [%d] disk entries\n",
                    static_cast<int>(CONTAINER_SIZE(container)));
    if (disks.empty()) {
        agent_debug_log("ide_vmware: idedisk_container_load(): No SATA disks.");
        return -1;
    }
    return 0;
}

int check_ide_drv_status()
{
    if (!periodic_scan_due(tvxIde_timeToScan, kIdeDiskCheckInterval))
        return 0;
    DEBUGMSGTL(("ide_vmware", "check_idedrv_status() inside timeToScan...\n"));
    g_force_refresh = true;
    netsnmp_cache* cache = netsnmp_cache_find_by_oid(
        tvxIdeAtaDiskTable_definition.table_oid,
        static_cast<int>(tvxIdeAtaDiskTable_definition.table_oid_length));
    if (cache && cache->magic)
        netsnmp_arch_idedisk_container_load(static_cast<netsnmp_container*>(cache->magic));
    return 0;
}

void initialize_table_tvxIdeAtaDiskTable()
{
    agent_debug_log("ide_vmware: initializing table tvxIdeAtaDiskTable\n");
    register_container_table(tvxIdeAtaDiskTable_definition);
}

TABLE_RECIPE_FUNCTIONS(tvxIdeAtaDiskTable)
