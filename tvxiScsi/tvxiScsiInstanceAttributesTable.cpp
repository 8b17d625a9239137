#include "tvxiScsi/tvxiScsiInstanceAttributesTable.h"

#include <iterator>

#include "common/enterprise.h"
#include "common/table_load.h"
#include "common/text_field.h"
#include "tvxiScsi/iscsi_table_load.h"

namespace {

using Entry = tvxiScsiInstanceAttributesEntry;

const oid tvxiScsiInstanceAttributesTable_oid[] = {TVX_ENTERPRISE_OID, 169, 2, 2, 1};
const u_char kIndexTypes[] = {ASN_INTEGER};

constexpr TableColumn kColumns[] = {
    TABLE_INTEGER_COLUMN(1, ASN_GAUGE, Entry, hbaIndex),
    TABLE_TEXT_COLUMN(kIscsiInstDescrColumn, Entry, description),
    constant_integer_column(3, ASN_INTEGER, 0),
    constant_integer_column(4, ASN_INTEGER, 0),
    TABLE_TEXT_COLUMN(5, Entry, vendor),
    constant_text_column(6, ""),
    constant_integer_column(7, ASN_GAUGE, 0),
    constant_integer_column(8, ASN_GAUGE, 0),
    constant_integer_column(9, ASN_GAUGE, 0),
    constant_integer_column(10, ASN_COUNTER, 0),
    computed_column(11, ASN_OBJECT_ID, serve_empty_oid),
    constant_text_column(12, ""),
};
static_assert(std::size(kColumns) == 12);

constexpr IscsiLoadMessages kMessages = {
    "iscsi: iscsiInstance:container:load: iScsiInitialized Not Set.  Nothing to do.\n",
    "iscsi: iscsiInstance:container:load: lock_iscsi_mutex() returned ERROR.\n",
};

void fill_instance_rows(netsnmp_container* container, const IscsiTables& tables)
{
    TableLoad<Entry> load(container, tvxiScsiInstanceAttributesTable_definition);
    for (int i = 0; i < tables.hbaCount; ++i) {
        const IscsiHbaRecord& hba = tables.hbas[i];
        if (hba.hbaIndex == 0)
            continue;  // its line has not been read yet
        const auto index = static_cast<oid>(hba.hbaIndex);
        load.row({index},
                 [&] {
                     return created_or_logged(
                         tvxiScsiInstanceAttributesTable_createEntry(container, index));
                 },
                 [&](Entry& row) { fill_iscsi_instance_entry(&row, hba); });
    }
}

}  // namespace

const TableDefinition tvxiScsiInstanceAttributesTable_definition = {
    .name = "tvxiScsiInstanceAttributesTable",
    .table_oid = tvxiScsiInstanceAttributesTable_oid,
    .table_oid_length = OID_LENGTH(tvxiScsiInstanceAttributesTable_oid),
    .index_types = kIndexTypes,
    .index_count = std::size(kIndexTypes),
    .max_column = 12,
    .columns = kColumns,
    .column_count = std::size(kColumns),
    .cache_timeout = 120,
    .cache_flags = kCacheRowsSurviveLoads,
    .handler = tvxiScsiInstanceAttributesTable_handler,
    .cache_load = tvxiScsiInstanceAttributesTable_cache_load,
    .cache_free = tvxiScsiInstanceAttributesTable_cache_free,
    .container_load = netsnmp_arch_iscsiInstance_container_load,
};

tvxiScsiInstanceAttributesEntry* tvxiScsiInstanceAttributesTable_createEntry(
    netsnmp_container* /*container*/, oid hbaIndex)
{
    auto* entry = allocate_row_entry<Entry>();
    if (entry) {
        set_row_index(entry->row, {hbaIndex});
        entry->hbaIndex = static_cast<int64_t>(hbaIndex);
    }
    return entry;
}

void fill_iscsi_instance_entry(tvxiScsiInstanceAttributesEntry* entry, const IscsiHbaRecord& hba)
{
    copy_text_field(entry->description, sizeof(entry->description), hba.description,
                    sizeof(hba.description));
    copy_text_field(entry->vendor, sizeof(entry->vendor), hba.vendor, sizeof(hba.vendor));
}

int netsnmp_arch_iscsiInstance_container_load(netsnmp_container* container)
{
    if (with_iscsi_tables(kMessages, [&](const IscsiTables& tables) {
            fill_instance_rows(container, tables);
        }))
        agent_debug_log("iscsi:container:load: loaded [%d] iscsiInstance hba entries\n",
                        iscsi_container_size(container));
    return 0;
}

void initialize_table_tvxiScsiInstanceAttributesTable()
{
    agent_debug_log("iscsi: initializing table tvxiScsiInstanceAttributesTable\n");
    register_container_table(tvxiScsiInstanceAttributesTable_definition);
}

TABLE_RECIPE_FUNCTIONS(tvxiScsiInstanceAttributesTable)
