/*
 * Turns the records of an NVMe scan into the rows of an SNMP table and sends the traps that
 * changes in them call for. A load, started by the table's cache or by the main loop's check,
 * first asks whether a refresh is due, then scans, then finds or makes a row for each online
 * record by its PCI address and fills it. The watch table tells the shared load code which entry
 * fields to compare with their previous values and which function picks the trap, so filling a row
 * has to settle those fields. The force flag and the refresh time are shared by the load and the
 * check.
 */
#include "tvxSe/tvxSePcieDiskTable.h"

#include <iterator>

#include "common/condition.h"
#include "common/enterprise.h"
#include "common/periodic_check.h"
#include "common/table_load.h"
#include "common/text_field.h"
#include "common/trap.h"
#include "host/clock.h"
#include "main/logging.h"
#include "tvxSe/data_access/nvme_decode.h"

// Set by check_nvme_status and cleared by the load that acts on it, so one request gives one
// forced scan.
int forceRefreshNVMe = 0;
// Zero lies in the past, so the first load scans at once.
time_t tvxSePcieDisk_timeToRefresh = 0;
time_t tvxSePcieDisk_timeToScan = 0;

namespace {

using Entry = tvxSePcieDiskEntry;

const oid tvxSePcieDiskTable_oid[] = {TVX_ENTERPRISE_OID, 1, 2, 23, 1};
const u_char kIndexTypes[] = {ASN_INTEGER, ASN_INTEGER, ASN_INTEGER};
// The capacity is served as a 32-bit gauge; a larger value is shown as this maximum instead of
// wrapping.
constexpr uint64_t kGauge32Max = 0xFFFFFFFF;

// The columns that trap bindings refer to have names; the others appear only as numbers in
// kColumns.
enum : unsigned {
    kBusColumn = 1,
    kDeviceColumn = 2,
    kFunctionColumn = 3,
    kConditionColumn = 8,
    kTemperatureColumn = 9,
    kThresholdColumn = 10,
    kLocationColumn = 11,
    kWearStatusColumn = 13,
};

constexpr TableColumn kColumns[] = {
    TABLE_INTEGER_COLUMN(kBusColumn, ASN_INTEGER, Entry, bus),
    TABLE_INTEGER_COLUMN(kDeviceColumn, ASN_INTEGER, Entry, device),
    TABLE_INTEGER_COLUMN(kFunctionColumn, ASN_INTEGER, Entry, function),
    TABLE_TEXT_COLUMN(4, Entry, model),
    TABLE_TEXT_COLUMN(5, Entry, fwVersion),
    TABLE_TEXT_COLUMN(6, Entry, serialNumber),
    TABLE_INTEGER_COLUMN(7, ASN_GAUGE, Entry, capacityMb),
    TABLE_INTEGER_COLUMN(kConditionColumn, ASN_INTEGER, Entry, condition),
    TABLE_INTEGER_COLUMN(kTemperatureColumn, ASN_INTEGER, Entry, temperature),
    TABLE_INTEGER_COLUMN(kThresholdColumn, ASN_INTEGER, Entry, temperatureThreshold),
    TABLE_TEXT_COLUMN(kLocationColumn, Entry, location),
    TABLE_TEXT_COLUMN(12, Entry, adapterName),
    TABLE_INTEGER_COLUMN(kWearStatusColumn, ASN_INTEGER, Entry, wearStatus),
    TABLE_INTEGER_COLUMN(14, ASN_COUNTER, Entry, powerOnHours),
    TABLE_INTEGER_COLUMN(15, ASN_GAUGE, Entry, percentUsed),
};

// Every disk trap names the disk by its index columns first and its
// location last.
constexpr TrapBinding kConditionBindings[] = {
    row_column_binding(kBusColumn),       row_column_binding(kDeviceColumn),
    row_column_binding(kFunctionColumn),  row_column_binding(kConditionColumn),
    row_column_binding(kLocationColumn),
};
constexpr TrapBinding kTemperatureBindings[] = {
    row_column_binding(kBusColumn),         row_column_binding(kDeviceColumn),
    row_column_binding(kFunctionColumn),    row_column_binding(kTemperatureColumn),
    row_column_binding(kThresholdColumn),   row_column_binding(kLocationColumn),
};
constexpr TrapBinding kWearBindings[] = {
    row_column_binding(kBusColumn),       row_column_binding(kDeviceColumn),
    row_column_binding(kFunctionColumn),  row_column_binding(kWearStatusColumn),
    row_column_binding(kLocationColumn),
};

// One trap number serves both directions; the receiver learns the new condition from the bound
// condition column.
long condition_trap(const Entry& row, int64_t previous)
{
    if (row.condition == previous)
        return 0;
    agent_debug_log("pcie_disk: Detected NVMe DISK CONDITION CHG.\n");
    DEBUGMSGTL(("pcie_disk", "SENDING DISK CONDITION CHANGE TRAP...\n"));
    return kTvxSePcieDiskTrapConditionChange;
}

// In the order the traps of one load leave: condition, temperature, wear.
// A new row starts from ok, 0 °C and ok, so a disk found degraded, hot or
// worn is reported as it appears.
const WatchedState<Entry> kWatchedStates[] = {
    {&Entry::condition, &Entry::previousCondition, new_row_baseline(TVX_CONDITION_OK),
     kTvxSePcieDiskTrapConditionChange, kConditionBindings, condition_trap},
    {&Entry::comparedTemperature, &Entry::previousTemperature, new_row_baseline(0),
     kTvxSePcieDiskTrapTempFailed, kTemperatureBindings, pcie_disk_temperature_trap},
    {&Entry::wearStatus, &Entry::previousWearStatus, new_row_baseline(kWearOk),
     kTvxSePcieDiskTrapWearStatusChange, kWearBindings, pcie_disk_wear_status_trap},
};
// The disks' overall condition is the scan's; the group has no status
// record to roll the rows up into.
const TableWatch<Entry> kWatch{kWatchedStates, &Entry::condition, nullptr, nullptr};

// Both arrays share N, so a record field and an entry field of different sizes do not compile.
template <size_t N>
void copy_disk_text(char (&to)[N], const char (&from)[N])
{
    copy_text_field(to, N, from, N);
}

// The force flag is tested before the time, so the periodic check scans even when a request caused
// a scan a few seconds earlier.
bool refresh_due()
{
    if (forceRefreshNVMe)
        return true;
    agent_debug_log("pcie_disk:  forceRefreshNVMe is 0\n");
    return host_now() >= tvxSePcieDisk_timeToRefresh;
}

}  // namespace

// The rows have to outlive a load: they hold the previous condition, temperature and wear status
// that the next load compares with, and the last values of disks that are offline.
const TableDefinition tvxSePcieDiskTable_definition = {
    .name = "tvxSePcieDiskTable",
    .table_oid = tvxSePcieDiskTable_oid,
    .table_oid_length = OID_LENGTH(tvxSePcieDiskTable_oid),
    .index_types = kIndexTypes,
    .index_count = std::size(kIndexTypes),
    .max_column = 15,
    .columns = kColumns,
    .column_count = std::size(kColumns),
    .cache_timeout = 120,
    .cache_flags = kCacheRowsSurviveLoads,
    .handler = tvxSePcieDiskTable_handler,
    .cache_load = tvxSePcieDiskTable_cache_load,
    .cache_free = tvxSePcieDiskTable_cache_free,
    .container_load = netsnmp_arch_pcie_disk_container_load,
};

// Only allocates and keys the entry, without touching the container; null when there is no memory.
tvxSePcieDiskEntry* tvxSePcieDiskTable_createEntry(netsnmp_container* /*container*/, oid bus,
                                                   oid device, oid function)
{
    auto* entry = allocate_row_entry<Entry>();
    if (entry)
        set_row_index(entry->row, {bus, device, function});
    return entry;
}

// Each group of fields has its own read flag, so one failed read leaves just that group at its
// earlier values. Address, location, adapter name and condition are written every time.
void fill_pcie_disk_entry(tvxSePcieDiskEntry* entry, const NvmeDiskRecord& record)
{
    entry->bus = record.bus;
    entry->device = record.device;
    entry->function = record.function;
    copy_disk_text(entry->location, record.location);
    copy_disk_text(entry->adapterName, record.adapterName);
    if (record.identityRead) {
        copy_disk_text(entry->model, record.model);
        copy_disk_text(entry->fwVersion, record.firmwareRevision);
        copy_disk_text(entry->serialNumber, record.serialNumber);
    }
    if (record.capacityRead)
        entry->capacityMb = static_cast<int64_t>(
            record.capacityMb < kGauge32Max ? record.capacityMb : kGauge32Max);
    if (record.healthRead) {
        entry->temperature = record.temperature;
        entry->wearStatus = record.wearStatus;
        entry->powerOnHours = record.powerOnHours;
        entry->percentUsed = record.percentUsed;
    }
    // A controller that was not opened keeps the threshold it had; one that was opened replaces
    // it, even with "not known".
    if (record.opened) {  // the threshold was asked: known now, or not
        entry->thresholdKnown = record.thresholdKnown;
        entry->temperatureThreshold = record.temperatureThreshold;
    }
    if (!entry->thresholdKnown)
        entry->temperatureThreshold = kPcieDiskThresholdUnknown;
    // Without both readings the previous temperature stands in, so this load sees no crossing and
    // the baseline survives. Example: threshold 70, last compared 65; a load reads 75 but no
    // threshold, and 65 stays. The next load reads 75 with the threshold, and 65 to 75 sends 1015.
    entry->comparedTemperature = record.healthRead && record.thresholdKnown
                                     ? record.temperature
                                     : entry->previousTemperature;
    entry->condition = record.condition;
}

// The previous value is "not read" when a disk appeared before its health could be read. Taking
// that as ok keeps a first good reading silent, while a first worn reading still sends the trap.
long pcie_disk_wear_status_trap(const tvxSePcieDiskEntry& row, int64_t previous)
{
    const int64_t before = previous == kWearNotRead ? kWearOk : previous;
    if (row.wearStatus == kWearNotRead || row.wearStatus == before)
        return 0;
    agent_debug_log("pcie_disk:  Detected NVMe DISK WEAR STATUS CHG.\n");
    DEBUGMSGTL(("pcie_disk", "SENDING DISK WEAR STATUS CHANGE TRAP...\n"));
    return kTvxSePcieDiskTrapWearStatusChange;
}

long pcie_disk_temperature_trap(const tvxSePcieDiskEntry& row, int64_t previous_temperature)
{
    // The threshold field holds -1 here, which must not be compared as if it were a temperature.
    if (!row.thresholdKnown)
        return 0;
    const int64_t threshold = row.temperatureThreshold;
    const int64_t temperature = row.comparedTemperature;
    if (temperature > threshold && previous_temperature < threshold) {
        agent_debug_log("pcie_disk:  Detected NVMe DISK TEMP FAILED.\n");
        DEBUGMSGTL(("pcie_disk", "SENDING DISK TEMP FAILED TRAP...\n"));
        return kTvxSePcieDiskTrapTempFailed;
    }
    // Reaching the threshold counts as recovered: with a threshold of 70, a fall from 72 to 70
    // sends 1016.
    if (temperature <= threshold && previous_temperature > threshold) {
        agent_debug_log("pcie_disk:  Detected NVMe DISK TEMP OK.\n");
        DEBUGMSGTL(("pcie_disk", "SENDING DISK TEMP OK TRAP...\n"));
        return kTvxSePcieDiskTrapTempOk;
    }
    return 0;
}

int netsnmp_arch_pcie_disk_container_load(netsnmp_container* container)
{
    agent_debug_log("pcie_disk: pcie_disk_load container = %p\n", static_cast<void*>(container));
    if (!refresh_due())
        return 0;
    agent_debug_log("pcie_disk:  pcie_disk_container_load():  TimeToRefreshNVMe!\n");
    // Flag and time are settled before the scan, so a scan that fails is not repeated by each
    // request but waits for the next due time or forced check.
    forceRefreshNVMe = 0;
    tvxSePcieDisk_timeToRefresh = host_now() + kPcieDiskRefreshSeconds;
    // Leaving before the TableLoad exists means a failed scan changes no row, compares nothing and
    // sends no trap.
    if (get_nvme_disks() < 0)
        return 0;

    TableLoad<Entry> load(container, tvxSePcieDiskTable_definition, kWatch);
    for (const NvmeDiskRecord& record : nvme_disk_records()) {
        if (record.condition == kNvmeDiskOffline)
            continue;  // its row keeps what it showed last
        // Same order as the index that createEntry sets; otherwise a known disk would not be found
        // again.
        const oid index[] = {record.bus, record.device, record.function};
        load.row(
            index,
            [&] { return tvxSePcieDiskTable_createEntry(container, record.bus, record.device,
                                                        record.function); },
            [&](Entry& entry, bool reused) {
                agent_debug_log(reused ? "pcie_disk:  load: Re-Use old entry\n"
                                       : "pcie_disk:  PCIe Disk (nvme) Entry inserted\n");
                fill_pcie_disk_entry(&entry, record);
            });
    }
    agent_debug_log("pcie_disk:  Total PCIe Disk entries = %d\n",
                    static_cast<int>(CONTAINER_SIZE(container)));
    return 0;
}

// Loads the table without waiting for a request, so traps leave even when no manager polls it.
int check_nvme_status()
{
    agent_debug_log("pcie_disk: check_nvme_status() start...\n");
    if (!periodic_scan_due(tvxSePcieDisk_timeToScan, kPcieDiskScanSeconds))
        return 0;
    agent_debug_log("pcie_disk:  check_nvme_status() inside timeToScan...\n");
    forceRefreshNVMe = 1;
    netsnmp_cache* cache = netsnmp_cache_find_by_oid(
        tvxSePcieDiskTable_definition.table_oid,
        static_cast<int>(tvxSePcieDiskTable_definition.table_oid_length));
    // The cache's magic is taken to be the table's container. If there is no cache yet, the force
    // flag stays set and the next load scans.
    if (cache && cache->magic)
        netsnmp_arch_pcie_disk_container_load(static_cast<netsnmp_container*>(cache->magic));
    return 0;
}

void initialize_table_tvxSePcieDiskTable()
{
    agent_debug_log("pcie_disk: initializing table tvxSePcieDiskTable\n");
    register_container_table(tvxSePcieDiskTable_definition);
}

TABLE_RECIPE_FUNCTIONS(tvxSePcieDiskTable)
