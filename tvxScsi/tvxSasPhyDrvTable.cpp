#include "tvxScsi/tvxSasPhyDrvTable.h"

#include <fcntl.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "common/enterprise.h"
#include "common/periodic_check.h"
#include "common/table_load.h"
#include "common/text_field.h"
#include "common/text_scan.h"
#include "common/trap.h"
#include "host/clock.h"
#include "host/device.h"
#include "main/logging.h"
#include "tvxIde/data_access/scsi_passthrough.h"
#include "tvxScsi/data_access/sas_engine.h"
#include "tvxScsi/tvxSasHbaTable.h"
#include "tvxScsi/tvxScsi.h"

time_t tvxScsi_timeToScan = 0;
int tvxSasPhyDrv_firstLoad = 0;

namespace {

using Entry = tvxSasPhyDrvEntry;

const oid tvxSasPhyDrvTable_oid[] = {TVX_ENTERPRISE_OID, 5, 5, 2, 1};
const u_char kIndexTypes[] = {ASN_INTEGER, ASN_INTEGER};

constexpr uint8_t kTemperatureStatisticsPage = 0x05;

enum : unsigned {
    kHbaIndexColumn = 1,
    kDrvIndexColumn = 2,
    kLocationColumn = 3,
    kModelColumn = 4,
    kStatusColumn = 5,
    kFwRevColumn = 7,
    kSerialNumberColumn = 10,
    kTypeColumn = 16,
    kSasAddressColumn = 17,
};

constexpr TableColumn kColumns[] = {
    TABLE_INTEGER_COLUMN(kHbaIndexColumn, ASN_INTEGER, Entry, hbaIndex),
    TABLE_INTEGER_COLUMN(kDrvIndexColumn, ASN_INTEGER, Entry, drvIndex),
    TABLE_TEXT_COLUMN(kLocationColumn, Entry, locationString),
    TABLE_TEXT_COLUMN(kModelColumn, Entry, model),
    TABLE_INTEGER_COLUMN(kStatusColumn, ASN_INTEGER, Entry, status),
    TABLE_INTEGER_COLUMN(6, ASN_INTEGER, Entry, condition),
    TABLE_TEXT_COLUMN(kFwRevColumn, Entry, fwRev),
    TABLE_INTEGER_COLUMN(8, ASN_INTEGER, Entry, capacity),
    TABLE_INTEGER_COLUMN(9, ASN_COUNTER, Entry, usedReallocs),
    TABLE_TEXT_COLUMN(kSerialNumberColumn, Entry, serialNumber),
    TABLE_INTEGER_COLUMN(11, ASN_INTEGER, Entry, memberLogDrv),
    TABLE_INTEGER_COLUMN(12, ASN_INTEGER, Entry, rotationalSpeed),
    TABLE_TEXT_COLUMN(13, Entry, osName),
    TABLE_INTEGER_COLUMN(14, ASN_INTEGER, Entry, placement),
    TABLE_INTEGER_COLUMN(15, ASN_INTEGER, Entry, hotPlug),
    TABLE_INTEGER_COLUMN(kTypeColumn, ASN_INTEGER, Entry, drvType),
    TABLE_TEXT_COLUMN(kSasAddressColumn, Entry, sasAddress),
    TABLE_INTEGER_COLUMN(18, ASN_INTEGER, Entry, mediaType),
    TABLE_INTEGER_COLUMN(19, ASN_INTEGER, Entry, ssdWearStatus),
    TABLE_INTEGER_COLUMN(20, ASN_COUNTER, Entry, powerOnHours),
    TABLE_INTEGER_COLUMN(21, ASN_GAUGE, Entry, ssdWearUsed),
    TABLE_INTEGER_COLUMN(22, ASN_COUNTER, Entry, ssdRemainingHours),
    TABLE_INTEGER_COLUMN(23, ASN_INTEGER, Entry, vendorState),
    TABLE_INTEGER_COLUMN(24, ASN_INTEGER, Entry, vendorValue1),
    TABLE_INTEGER_COLUMN(25, ASN_INTEGER, Entry, vendorValue2),
    TABLE_INTEGER_COLUMN(26, ASN_GAUGE, Entry, currentTemperature),
    TABLE_INTEGER_COLUMN(27, ASN_GAUGE, Entry, thresholdTemperature),
    TABLE_TEXT_COLUMN(28, Entry, boxProduct),
    TABLE_TEXT_COLUMN(29, Entry, boxRevision),
    TABLE_TEXT_COLUMN(30, Entry, boxVendor),
    TABLE_TEXT_COLUMN(31, Entry, boxSerialNumber),
};
static_assert(std::size(kColumns) == 31);

// tvxSasPhyDrvStatusChange after sysName.0 and tvxHoTrapFlags.0: the
// controller's location (its row is the drive row's first index part),
// then the drive's location, indexes, new status, type, model, firmware,
// serial number and SAS address.
constexpr TrapBinding kStatusChangeBindings[] = {
    other_table_binding(tvxSasHbaTable_definition, kSasHbaHwLocationColumn,
                        first_index_parts<1>),
    row_column_binding(kLocationColumn),
    row_column_binding(kHbaIndexColumn),
    row_column_binding(kDrvIndexColumn),
    row_column_binding(kStatusColumn),
    row_column_binding(kTypeColumn),
    row_column_binding(kModelColumn),
    row_column_binding(kFwRevColumn),
    row_column_binding(kSerialNumberColumn),
    row_column_binding(kSasAddressColumn),
};

long drive_status_trap(const Entry& row, int64_t previous)
{
    if (row.status == previous)
        return 0;
    agent_debug_log("sasphydrv:container:load: DiskStatus Change Detected. SENDING SAS PHYS DRV "
                    "STATUS CHG TRAP...\n");
    agent_debug_log("sasphydrv: diskOldStatus is [%d] and diskSasPhyDrvStatus is [%d].\n",
                    static_cast<int>(previous), static_cast<int>(row.status));
    return kTvxSasPhyDrvStatusChangeTrap;
}

// Drives found by the first load start from ok; drives found later from
// other, so that each of them is reported.
constexpr WatchedState<Entry> kFirstLoadStates[] = {
    {&Entry::status, &Entry::oldStatus, new_row_baseline(kDriveOk), kTvxSasPhyDrvStatusChangeTrap,
     kStatusChangeBindings, drive_status_trap},
};
constexpr WatchedState<Entry> kLaterLoadStates[] = {
    {&Entry::status, &Entry::oldStatus, new_row_baseline(kDriveOther),
     kTvxSasPhyDrvStatusChangeTrap, kStatusChangeBindings, drive_status_trap},
};
// The drive rows roll up here; the group's condition also takes the
// controllers' (load_drive_rows).
constexpr TableWatch<Entry> kFirstLoadWatch = {kFirstLoadStates, &Entry::condition,
                                               &Entry::condition, nullptr};
constexpr TableWatch<Entry> kLaterLoadWatch = {kLaterLoadStates, &Entry::condition,
                                               &Entry::condition, nullptr};

int64_t counter_or_not_available(int32_t value)
{
    return static_cast<int64_t>(static_cast<uint32_t>(value));  // -1 reads 4294967295
}

void printDData(const Entry& row)
{
    DEBUGMSGTL(("sasphydrv:container:print", "Hba Index  = [%lx] :  PhyDrv Index = [%lx]\n",
                static_cast<long>(row.hbaIndex), static_cast<long>(row.drvIndex)));
    DEBUGMSGTL(("sasphydrv:container:print", "OldStatus = [%lx] :  Status = [%lx]  : Condition = "
                "[%lx]\n",
                static_cast<long>(row.oldStatus), static_cast<long>(row.status),
                static_cast<long>(row.condition)));
}

void read_drive_temperatures(Entry& row)
{
    row.currentTemperature = 0;
    row.thresholdTemperature = 0;
    if (row.osName[0] == '\0')
        return;
    const int fd = host_device_open(row.osName, O_RDWR | O_NONBLOCK);
    if (fd < 0)
        return;
    if (row.drvType == kDriveTypeSata) {
        AtaLogPage page{};
        if (get_devstat_page(fd, kTemperatureStatisticsPage, &page) == 0) {
            row.currentTemperature = get_devstat_temp(page);
            row.thresholdTemperature = get_devstat_max_temp(page);
        }
    } else {
        ScsiLogPage page{};
        if (get_temp_log_page(fd, &page) == 0) {
            row.currentTemperature = get_log_temp(page);
            row.thresholdTemperature = get_log_ref_temp(page);
        } else if (const int temperature = get_ie_temperature(fd); temperature >= 0) {
            row.currentTemperature = temperature;
        }
    }
    host_device_close(fd);
}

// The drive rows of one controller row.
void load_controller_drives(TableLoad<Entry>& load, netsnmp_container* container, oid hba,
                            const SasController& controller)
{
    DEBUGMSGTL(("sasphydrv:container:load", "Starting Loop with hbaIndex %ld\n",
                static_cast<long>(hba)));
    for (const SasDrive& drive : controller.drives) {
        const oid index[] = {hba, static_cast<oid>(drive.Index)};
        DEBUGMSGTL(("sasphydrv:container:load", "looking for hba Index=%ld, disk Index = %d\n",
                    static_cast<long>(hba), static_cast<int>(drive.Index)));
        load.row(
            index,
            [&] {
                Entry* created = tvxSasPhyDrvTable_createEntry(container, index[0], index[1]);
                if (created)
                    DEBUGMSGTL(("sasphydrv:container:load",
                                "New drive entry detected.  Initialize oldstatus to OK.\n"));
                return created;
            },
            [&](Entry& row, bool reused) {
                if (reused) {
                    DEBUGMSGTL(("sasphydrv:container:load", "Re-Use old entry\n"));
                    printDData(row);
                }
                load_Disk_Data(&row, drive);
                printDData(row);
            });
    }
}

// The controller rows' indexes, ascending. The drive load walks a copy:
// a trap's event pass may serve a request for the controller table.
std::vector<oid> controller_row_indexes(netsnmp_container* hba_container)
{
    std::vector<oid> indexes;
    CONTAINER_FOR_EACH(
        hba_container,
        [](void* entry, void* context) {
            static_cast<std::vector<oid>*>(context)->push_back(row_index_of(entry).oids[0]);
        },
        &indexes);
    std::sort(indexes.begin(), indexes.end());
    return indexes;
}

bool controller_has_drive(const SasController& controller, oid drive)
{
    return std::any_of(controller.drives.begin(), controller.drives.end(),
                       [drive](const SasDrive& d) { return d.Index == drive; });
}

// Rows of drives the engine no longer lists (they showed missing for one
// refresh before it dropped them) leave the table.
void remove_departed_drive_rows(netsnmp_container* container)
{
    std::vector<void*> rows;
    CONTAINER_FOR_EACH(
        container,
        [](void* entry, void* context) { static_cast<std::vector<void*>*>(context)->push_back(entry); },
        &rows);
    for (void* entry : rows) {
        const netsnmp_index& index = row_index_of(entry);
        const oid hba = index.oids[0];
        if (hba < 1 || hba > pHbaList.size() || controller_has_drive(pHbaList[hba - 1], index.oids[1]))
            continue;
        DEBUGMSGTL(("sasphydrv:container:load", "drive %ld.%ld gone, entry removed\n",
                    static_cast<long>(hba), static_cast<long>(index.oids[1])));
        CONTAINER_REMOVE(container, entry);
        free_row_entry(entry);
    }
}

// The group's condition: the worst of its drives and of every controller's
// overall condition (the controller itself, its drives and other devices),
// so a failed controller or a failed RAID member is the group's too.
void load_drive_rows(netsnmp_container* container, const std::vector<oid>& hba_rows)
{
    TableLoad<Entry> load(container, tvxSasPhyDrvTable_definition,
                          tvxSasPhyDrv_firstLoad ? kFirstLoadWatch : kLaterLoadWatch);
    int controllers = TVX_CONDITION_OK;
    for (const oid hba : hba_rows) {
        if (hba < 1 || hba > pHbaList.size()) {
            DEBUGMSGTL(("sasphydrv:container:load", "ERROR! Matching pHbaList is NULL!\n"));
            break;
        }
        load_controller_drives(load, container, hba, pHbaList[hba - 1]);
        controllers = worse_condition(controllers, pHbaList[hba - 1].OverallCondition);
    }
    remove_departed_drive_rows(container);
    const int worst = worse_condition(load.finish(), controllers);
    set_mib_group_condition(tvxScsi_group, worst);
    agent_debug_log("sasphydrv: tvxHostMibHealthStatusArray for SCSI = %d\n", worst);
}

netsnmp_container* table_container(const TableDefinition& table)
{
    netsnmp_cache* cache = netsnmp_cache_find_by_oid(table.table_oid,
                                                     static_cast<int>(table.table_oid_length));
    return cache ? static_cast<netsnmp_container*>(cache->magic) : nullptr;
}

}  // namespace

const TableDefinition tvxSasPhyDrvTable_definition = {
    .name = "tvxSasPhyDrvTable",
    .table_oid = tvxSasPhyDrvTable_oid,
    .table_oid_length = OID_LENGTH(tvxSasPhyDrvTable_oid),
    .index_types = kIndexTypes,
    .index_count = 2,
    .max_column = 31,
    .columns = kColumns,
    .column_count = std::size(kColumns),
    .cache_timeout = 120,
    .cache_flags = kCacheRowsSurviveLoads,
    .handler = tvxSasPhyDrvTable_handler,
    .cache_load = tvxSasPhyDrvTable_cache_load,
    .cache_free = tvxSasPhyDrvTable_cache_free,
    .container_load = netsnmp_arch_sasphydrv_container_load,
};

void start_sas_drive_checks()
{
    tvxScsi_timeToScan = host_now() + kSasDriveCheckInterval;
    tvxSasPhyDrv_firstLoad = 1;
}

tvxSasPhyDrvEntry* tvxSasPhyDrvTable_createEntry(netsnmp_container* /*container*/, oid hba,
                                                 oid drive)
{
    auto* row = allocate_row_entry<Entry>();
    if (row) {
        set_row_index(row->row, {hba, drive});
        row->hbaIndex = static_cast<int64_t>(hba);
        row->drvIndex = static_cast<int64_t>(drive);
    }
    return row;
}

int sas_drive_placement(std::string_view location)
{
    const size_t port = location.find("Port");
    if (port == std::string_view::npos || location.size() < port + 5)
        return kPlacementOther;
    std::string_view rest = location.substr(port + 5);
    int64_t number = 0;
    if (!scan_decimal(rest, &number) || rest.empty())
        return kPlacementOther;
    switch (rest.front()) {
    case 'I':
        return kPlacementInternal;
    case 'E':
        return kPlacementExternal;
    default:
        return kPlacementOther;
    }
}

void fill_sasphydrv_columns(tvxSasPhyDrvEntry* row, const SasDrive& drive)
{
    row->drvIndex = drive.Index;
    copy_text_field(row->locationString, sizeof(row->locationString), drive.LocationString,
                    sizeof(drive.LocationString));
    copy_text_field(row->model, sizeof(row->model), drive.Model, sizeof(drive.Model));
    copy_text_field(row->fwRev, sizeof(row->fwRev), drive.FWRev, sizeof(drive.FWRev));
    row->capacity = drive.Capacity;
    row->usedReallocs = drive.UsedReallocs;
    copy_text_field(row->serialNumber, sizeof(row->serialNumber), drive.SerialNumber,
                    sizeof(drive.SerialNumber));
    row->memberLogDrv = drive.MemberLogDrv;
    row->rotationalSpeed = drive.RotationalSpeed;
    copy_text_field(row->osName, sizeof(row->osName), drive.OsName, sizeof(drive.OsName));
    row->placement = sas_drive_placement(
        std::string_view(drive.LocationString, strnlen(drive.LocationString, sizeof(drive.LocationString))));
    row->hotPlug = drive.HotPlug;
    row->drvType = drive.bDrvType;
    copy_text_field(row->sasAddress, sizeof(row->sasAddress), drive.szSASAddress,
                    sizeof(drive.szSASAddress));
    row->mediaType = drive.ssd_state;
    row->ssdWearStatus = drive.wear_status;
    row->powerOnHours = counter_or_not_available(drive.usage_hours);
    row->ssdWearUsed = counter_or_not_available(drive.wear_used);
    row->ssdRemainingHours = counter_or_not_available(drive.remaining_hours);
    row->vendorState = drive.vendor_state;
    row->vendorValue1 = drive.vendor_value1;
    row->vendorValue2 = drive.vendor_value2;
    row->status = drive.Status;
    row->condition = drive.Condition;
    copy_text_field(row->boxProduct, sizeof(row->boxProduct), drive.box_product,
                    sizeof(drive.box_product));
    copy_text_field(row->boxRevision, sizeof(row->boxRevision), drive.box_revision,
                    sizeof(drive.box_revision));
    copy_text_field(row->boxVendor, sizeof(row->boxVendor), drive.box_vendor,
                    sizeof(drive.box_vendor));
    copy_text_field(row->boxSerialNumber, sizeof(row->boxSerialNumber), drive.box_serial_number,
                    sizeof(drive.box_serial_number));
}

void load_Disk_Data(tvxSasPhyDrvEntry* row, const SasDrive& drive)
{
    agent_debug_log("sasphydrv:container:load: load_Disk_Data...\n");
    agent_debug_log("sas-sn:  PhyDrv PhyIdentifier is [%d].\n", static_cast<int>(drive.bPhyIdentifier));
    fill_sasphydrv_columns(row, drive);
    read_drive_temperatures(*row);
}

int netsnmp_arch_sasphydrv_container_load(netsnmp_container* container)
{
    DEBUGMSGTL(("sasphydrv:container:load", "loading\n"));
    if (lock_sas_mutex() != 0) {
        DEBUGMSGTL(("sasphydrv:container:load", "lock_sas_mutex() returned ERROR.\n"));
        return -1;
    }
    DEBUGMSGTL(("sasphydrv:container:load", "DrvContainer=%p\n", static_cast<void*>(container)));
    netsnmp_container* hba_container = table_container(tvxSasHbaTable_definition);
    if (!hba_container) {
        unlock_sas_mutex();
        return 0;
    }
    DEBUGMSGTL(("sasphydrv:container:load", "HbaContainer=%p\n", static_cast<void*>(hba_container)));
    DEBUGMSGTL(("sasphydrv:container:load", "HbaContainerSize=%d\n",
                static_cast<int>(CONTAINER_SIZE(hba_container))));
    const std::vector<oid> hba_rows = controller_row_indexes(hba_container);
    if (!hba_rows.empty())
        getSasData();
    load_drive_rows(container, hba_rows);
    tvxSasPhyDrv_firstLoad = 0;
    unlock_sas_mutex();
    agent_debug_log("sasphydrv: loaded %d disk entries\n", static_cast<int>(CONTAINER_SIZE(container)));
    return 1;
}

int check_sasdrv_status()
{
    if (!periodic_scan_due(tvxScsi_timeToScan, kSasDriveCheckInterval))
        return 0;
    agent_debug_log("sasphydrv: check_sasdrv_status() inside timeToScan...\n");
    request_sas_refresh();
    if (netsnmp_container* container = table_container(tvxSasPhyDrvTable_definition))
        netsnmp_arch_sasphydrv_container_load(container);
    return 0;
}

void initialize_table_tvxSasPhyDrvTable()
{
    register_container_table(tvxSasPhyDrvTable_definition);  // the cache preloads the rows
}

TABLE_RECIPE_FUNCTIONS(tvxSasPhyDrvTable)
