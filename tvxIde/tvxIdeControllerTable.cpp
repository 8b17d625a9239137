#include "tvxIde/tvxIdeControllerTable.h"

#include <cstdio>
#include <iterator>

#include "common/condition.h"
#include "common/enterprise.h"
#include "common/table_load.h"
#include "common/text_field.h"
#include "main/logging.h"
#include "tvxIde/data_access/sata_hosts.h"

namespace {

using Entry = tvxIdeControllerEntry;

const oid tvxIdeControllerTable_oid[] = {TVX_ENTERPRISE_OID, 14, 2, 3, 1};
const u_char kIndexTypes[] = {ASN_INTEGER};

constexpr TableColumn kColumns[] = {
    TABLE_INTEGER_COLUMN(1, ASN_INTEGER, Entry, index),
    constant_integer_column(2, ASN_INTEGER, TVX_CONDITION_OK),
    TABLE_TEXT_COLUMN(3, Entry, model),
    constant_text_column(4, ""),
    TABLE_INTEGER_COLUMN(5, ASN_INTEGER, Entry, slot),
    constant_integer_column(6, ASN_INTEGER, TVX_CONDITION_OK),
    constant_integer_column(7, ASN_INTEGER, TVX_CONDITION_OK),
    constant_text_column(8, ""),
    TABLE_TEXT_COLUMN(9, Entry, location),
    TABLE_TEXT_COLUMN(10, Entry, pciAddress),
};
static_assert(std::size(kColumns) == 10);

}  // namespace

const TableDefinition tvxIdeControllerTable_definition = {
    .name = "tvxIdeControllerTable",
    .table_oid = tvxIdeControllerTable_oid,
    .table_oid_length = OID_LENGTH(tvxIdeControllerTable_oid),
    .index_types = kIndexTypes,
    .index_count = 1,
    .max_column = 10,
    .columns = kColumns,
    .column_count = std::size(kColumns),
    .cache_timeout = 300,
    .cache_flags = kCacheKeptPreloaded,
    .handler = tvxIdeControllerTable_handler,
    .cache_load = tvxIdeControllerTable_cache_load,
    .cache_free = tvxIdeControllerTable_cache_free,
    .container_load = netsnmp_arch_idecntlr_container_load,
};

tvxIdeControllerEntry* tvxIdeControllerTable_createEntry(netsnmp_container* /*container*/,
                                                         oid index)
{
    auto* entry = allocate_row_entry<Entry>();
    if (entry) {
        set_row_index(entry->row, {index});
        entry->index = static_cast<int64_t>(index);
    }
    return entry;
}

void fill_idecntlr_entry(tvxIdeControllerEntry* entry, const PciDeviceInfo& controller)
{
    copy_text_field(entry->model, sizeof(entry->model), controller.product_name,
                    sizeof(controller.product_name));
    entry->slot = controller.slot;
    snprintf(entry->location, sizeof(entry->location), "Slot %d", static_cast<int>(controller.slot));
    snprintf(entry->pciAddress, sizeof(entry->pciAddress), "0000:%02x:%02x.%1x",
             controller.bus & 0xFF, controller.device & 0xFF, controller.function & 0xF);
    entry->bus = static_cast<uint8_t>(controller.bus);
    entry->device = static_cast<uint8_t>(controller.device);
    entry->function = static_cast<uint8_t>(controller.function);
}

int netsnmp_arch_idecntlr_container_load(netsnmp_container* container)
{
    NumSataHost = getSataHosts();
    if (NumSataHost < 1)
        return -1;
    TableLoad<Entry> load(container, tvxIdeControllerTable_definition);
    for (int controller = 1; controller <= NumSataHost; ++controller) {
        const auto index = static_cast<oid>(controller);
        load.row({index}, [&] { return tvxIdeControllerTable_createEntry(container, index); },
                 [&](Entry& entry) { fill_idecntlr_entry(&entry, SataHostTbl); });
    }
    agent_debug_log("ide_vmware: idecntlr_container_load: loaded [%d] controller entries\n",
                    NumSataHost);
    return 0;
}

void initialize_table_tvxIdeControllerTable()
{
    agent_debug_log("ide_vmware: initializing table tvxIdeControllerTable\n");
    register_container_table(tvxIdeControllerTable_definition);
}

TABLE_RECIPE_FUNCTIONS(tvxIdeControllerTable)
