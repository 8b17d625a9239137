#include "entityMIB/entityPhysical.h"

#include <iterator>

namespace {

const oid entPhysicalTable_oid[] = {1, 3, 6, 1, 2, 1, 47, 1, 1, 1};
const oid kZeroDotZero[] = {0, 0};
const u_char kIndexTypes[] = {ASN_INTEGER};
constexpr long kClassChassis = 4;

using Entry = entityPhysical_entry;

constexpr TableColumn kColumns[] = {
    TABLE_INTEGER_COLUMN(1, ASN_INTEGER, Entry, entPhysicalIndex),
    TABLE_TEXT_COLUMN(2, Entry, texts.descr),
    constant_oid_column(3, kZeroDotZero),
    constant_integer_column(4, ASN_INTEGER, 0),
    constant_integer_column(5, ASN_INTEGER, kClassChassis),
    constant_integer_column(6, ASN_INTEGER, -1),
    constant_text_column(7, "smbios"),
    constant_text_column(8, ""),
    TABLE_TEXT_COLUMN(9, Entry, texts.firmwareRev),
    constant_text_column(10, ""),
    TABLE_TEXT_COLUMN(11, Entry, texts.serialNum),
    TABLE_TEXT_COLUMN(12, Entry, texts.mfgName),
    TABLE_TEXT_COLUMN(13, Entry, texts.modelName),
    constant_text_column(14, ""),
    constant_text_column(15, ""),
    constant_integer_column(16, ASN_INTEGER, 1),
    TABLE_TEXT_LENGTH_COLUMN(17, Entry, texts.mfgDate, texts.mfgDate_len),
    TABLE_TEXT_COLUMN(18, Entry, texts.uris),
};

}  // namespace

const TableDefinition entityPhysical_definition = {
    .name = "entityPhysical",
    .table_oid = entPhysicalTable_oid,
    .table_oid_length = OID_LENGTH(entPhysicalTable_oid),
    .index_types = kIndexTypes,
    .index_count = 1,
    .max_column = 18,
    .columns = kColumns,
    .column_count = std::size(kColumns),
    .cache_timeout = 1200,
    .cache_flags = kCacheRebuildEachLoad,
    .handler = entityPhysical_handler,
    .cache_load = entityPhysical_cache_load,
    .cache_free = entityPhysical_cache_free,
    .container_load = entityPhysical_container_load,
};

void initialize_table_entityPhysical()
{
    register_container_table(entityPhysical_definition);
}

entityPhysical_entry* entityPhysical_createEntry(netsnmp_container* /*container*/, long index)
{
    auto* entry = allocate_row_entry<Entry>();
    if (!entry)
        return nullptr;
    const oid subids[1] = {static_cast<oid>(index)};
    set_row_index(entry->index, subids);
    entry->entPhysicalIndex = index;
    return entry;
}

TABLE_RECIPE_FUNCTIONS(entityPhysical)
