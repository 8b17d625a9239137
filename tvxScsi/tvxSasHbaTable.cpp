#include "tvxScsi/tvxSasHbaTable.h"

#include <cstdio>
#include <iterator>

#include "common/enterprise.h"
#include "common/table_load.h"
#include "common/text_field.h"
#include "main/logging.h"
#include "tvxScsi/data_access/sas_engine.h"

namespace {

using Entry = tvxSasHbaEntry;

const oid tvxSasHbaTable_oid[] = {TVX_ENTERPRISE_OID, 5, 5, 1, 1};
const u_char kIndexTypes[] = {ASN_INTEGER};

constexpr TableColumn kColumns[] = {
    TABLE_INTEGER_COLUMN(1, ASN_INTEGER, Entry, index),
    TABLE_TEXT_COLUMN(kSasHbaHwLocationColumn, Entry, hwLocation),
    TABLE_INTEGER_COLUMN(3, ASN_INTEGER, Entry, model),
    TABLE_INTEGER_COLUMN(4, ASN_INTEGER, Entry, status),
    TABLE_INTEGER_COLUMN(5, ASN_INTEGER, Entry, condition),
    TABLE_INTEGER_COLUMN(6, ASN_INTEGER, Entry, overallCondition),
    TABLE_TEXT_COLUMN(7, Entry, serialNumber),
    TABLE_TEXT_COLUMN(8, Entry, fwVersion),
    TABLE_TEXT_COLUMN(9, Entry, biosVersion),
    TABLE_TEXT_COLUMN(10, Entry, pciAddress),
};
static_assert(std::size(kColumns) == 10);

void printHbaData(const Entry& row)
{
    DEBUGMSGTL(("sashba:container:print", "Index/Hba = [%lx]\n", static_cast<long>(row.index)));
    DEBUGMSGTL(("sashba:container:print", "HwLocation = [%s]\n", row.hwLocation));
    DEBUGMSGTL(("sashba:container:print", "Model = [%lx]\n", static_cast<long>(row.model)));
    DEBUGMSGTL(("sashba:container:print", "Status = [%lx]\n", static_cast<long>(row.status)));
    DEBUGMSGTL(("sashba:container:print", "Condition = [%lx]\n", static_cast<long>(row.condition)));
    DEBUGMSGTL(("sashba:container:print", "OverallCondition = [%lx]\n",
                static_cast<long>(row.overallCondition)));
    DEBUGMSGTL(("sashba:container:print", "SerialNum = [%s]\n", row.serialNumber));
    DEBUGMSGTL(("sashba:container:print", "FirmwareVersion = [%s]\n", row.fwVersion));
    DEBUGMSGTL(("sashba:container:print", "BIOSVersion = [%s]\n", row.biosVersion));
}

void load_rows(netsnmp_container* container)
{
    TableLoad<Entry> load(container, tvxSasHbaTable_definition);
    int h = 1;
    for (const SasController& controller : pHbaList) {
        agent_debug_log("sashba:container:load: HBA - for loop\n");
        const auto index = static_cast<oid>(h);
        const Entry* row = load.row(
            {index},
            [&] {
                agent_debug_log("sashba:container:load:  Old sashba=%p\n", nullptr);
                Entry* created = tvxSasHbaTable_createEntry(container, index);
                if (created)
                    agent_debug_log("sashba:container:load:  Entry created\n");
                return created;
            },
            [&](Entry& filled, bool reused) {
                if (reused) {
                    agent_debug_log("sashba:container:load:  Old sashba=%p\n",
                                    static_cast<void*>(&filled));
                    agent_debug_log("sashba:container:load:  Re-Use old entry\n");
                }
                fill_sashba_entry(&filled, controller, h);
                if (!reused)
                    agent_debug_log("sashba:container:load:  container inserted\n");
            });
        if (row)
            printHbaData(*row);
        ++h;
    }
}

}  // namespace

const TableDefinition tvxSasHbaTable_definition = {
    .name = "tvxSasHbaTable",
    .table_oid = tvxSasHbaTable_oid,
    .table_oid_length = OID_LENGTH(tvxSasHbaTable_oid),
    .index_types = kIndexTypes,
    .index_count = 1,
    .max_column = 10,
    .columns = kColumns,
    .column_count = std::size(kColumns),
    .cache_timeout = 120,
    .cache_flags = kCacheKeptPreloaded,
    .handler = tvxSasHbaTable_handler,
    .cache_load = tvxSasHbaTable_cache_load,
    .cache_free = tvxSasHbaTable_cache_free,
    .container_load = netsnmp_arch_sashba_container_load,
};

tvxSasHbaEntry* tvxSasHbaTable_createEntry(netsnmp_container* /*container*/, oid index)
{
    auto* row = allocate_row_entry<Entry>();
    if (row) {
        set_row_index(row->row, {index});
        row->index = static_cast<int64_t>(index);
    }
    return row;
}

void fill_sashba_entry(tvxSasHbaEntry* row, const SasController& controller, int index)
{
    row->index = index;
    copy_text_field(row->hwLocation, sizeof(row->hwLocation), controller.HwLocation,
                    sizeof(controller.HwLocation));
    row->model = controller.model_code;
    row->status = controller.Status;
    row->condition = controller.Condition;
    row->overallCondition = controller.OverallCondition;
    copy_text_field(row->serialNumber, sizeof(row->serialNumber), controller.serial_number,
                    sizeof(controller.serial_number));
    copy_text_field(row->fwVersion, sizeof(row->fwVersion), controller.firmware_version,
                    sizeof(controller.firmware_version));
    copy_text_field(row->biosVersion, sizeof(row->biosVersion), controller.bios_version,
                    sizeof(controller.bios_version));
    snprintf(row->pciAddress, sizeof(row->pciAddress), "0000:%02x:%02x.%1x",
             unsigned{controller.pci_bus}, unsigned{controller.pci_device},
             unsigned{controller.pci_function});
}

int netsnmp_arch_sashba_container_load(netsnmp_container* container)
{
    agent_debug_log("sashba:container:load  - loading ....\n");
    agent_debug_log("sashba:container:load:  Container=%p\n", static_cast<void*>(container));
    if (lock_sas_mutex() != 0) {
        agent_debug_log("sashba:container:load:  lock_sas_mutex() returned ERROR.\n");
        return -1;
    }
    getSasData();
    if (NumSasHosts <= 0) {
        unlock_sas_mutex();
        return -1;
    }
    agent_debug_log("sashba:container:load:  getSasHosts NumSasHosts =%d\n", NumSasHosts);
    agent_debug_log("got all HBA and phyDrv data \n");
    load_rows(container);
    unlock_sas_mutex();
    agent_debug_log("sashba:  loaded %d hba entries\n", static_cast<int>(CONTAINER_SIZE(container)));
    return 0;
}

netsnmp_container* sashba_container()
{
    netsnmp_cache* cache = netsnmp_cache_find_by_oid(
        tvxSasHbaTable_oid, static_cast<int>(OID_LENGTH(tvxSasHbaTable_oid)));
    return cache ? static_cast<netsnmp_container*>(cache->magic) : nullptr;
}

void initialize_table_tvxSasHbaTable()
{
    register_container_table(tvxSasHbaTable_definition);  // the cache preloads the rows
}

int tvxSasHbaTable_handler(netsnmp_mib_handler* /*handler*/,
                           netsnmp_handler_registration* /*reginfo*/,
                           netsnmp_agent_request_info* reqinfo, netsnmp_request_info* requests)
{
    return serve_table_columns(tvxSasHbaTable_definition, reqinfo, requests);
}

int tvxSasHbaTable_cache_load(netsnmp_cache* cache, void* magic)
{
    return load_table_cache(tvxSasHbaTable_definition, cache, magic);
}

// The cache empties the rows before every reload. A reload inside a drive
// trap's event pass finds the engine held by the drive load, which is
// reading these rows (the trap names the controller's location): its load
// fails, so the rows must stay as they are.
void tvxSasHbaTable_cache_free(netsnmp_cache* cache, void* magic)
{
    if (lock_sas_mutex() != 0) {
        agent_debug_log("sashba:container:free:  engine busy, rows kept\n");
        return;
    }
    free_table_cache(tvxSasHbaTable_definition, cache, magic);
    unlock_sas_mutex();
}
