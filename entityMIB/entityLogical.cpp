#include "entityMIB/entityLogical.h"

#include <iterator>

namespace {

const oid entLogicalTable_oid[] = {1, 3, 6, 1, 2, 1, 47, 1, 2, 1};
const oid kLogicalTypeMib2[] = {1, 3, 6, 1, 2, 1};
const u_char kIndexTypes[] = {ASN_INTEGER};

using Entry = entityLogical_entry;

constexpr TableColumn kColumns[] = {
    TABLE_INTEGER_COLUMN(1, ASN_INTEGER, Entry, entLogicalIndex),
    TABLE_TEXT_COLUMN(2, Entry, entLogicalDescr),
    constant_oid_column(3, kLogicalTypeMib2),
    TABLE_TEXT_COLUMN(4, Entry, entLogicalCommunity),
    TABLE_TEXT_COLUMN(5, Entry, entLogicalTAddress),
    TABLE_OID_COLUMN(6, Entry, entLogicalTDomain, entLogicalTDomain_len),
    TABLE_TEXT_COLUMN(7, Entry, entLogicalContextEngineID),
    constant_text_column(8, ""),
};

}  // namespace

const TableDefinition entityLogical_definition = {
    .name = "entityLogical",
    .table_oid = entLogicalTable_oid,
    .table_oid_length = OID_LENGTH(entLogicalTable_oid),
    .index_types = kIndexTypes,
    .index_count = 1,
    .max_column = 8,
    .columns = kColumns,
    .column_count = std::size(kColumns),
    .cache_timeout = 300,
    .cache_flags = kCacheRebuildEachLoad,
    .handler = entityLogical_handler,
    .cache_load = entityLogical_cache_load,
    .cache_free = entityLogical_cache_free,
    .container_load = entityLogical_container_load,
};

void initialize_table_entityLogical()
{
    register_container_table(entityLogical_definition);
}

entityLogical_entry* entityLogical_createEntry(netsnmp_container* /*container*/, long index)
{
    auto* entry = allocate_row_entry<Entry>();
    if (!entry)
        return nullptr;
    const oid subids[1] = {static_cast<oid>(index)};
    set_row_index(entry->index, subids);
    entry->entLogicalIndex = index;
    return entry;
}

TABLE_RECIPE_FUNCTIONS(entityLogical)
