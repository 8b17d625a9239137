#include "tvxHost/tvxHoFileSysTable.h"

#include <cstdio>
#include <iterator>

#include "common/enterprise.h"
#include "tvxHost/libtvxhost/filesys.h"

namespace {

const oid tvxHoFileSysTable_oid[] = {TVX_ENTERPRISE_OID, 11, 2, 4, 1};
const u_char kIndexTypes[] = {ASN_INTEGER};
constexpr size_t kDescriptionWidth = 254;

const FileSysEntry& filesys_entry(const void* entry)
{
    return *static_cast<const FileSysEntry*>(entry);
}

// "<file system> on <mount point>", as columns 2 and 9 serve it.
void serve_description(netsnmp_variable_list* var, const void* entry)
{
    const FileSysEntry& row = filesys_entry(entry);
    char description[kDescriptionWidth + 1];
    const int length = snprintf(description, sizeof(description), "%s on %s", row.file_system,
                                row.mount_point);
    const size_t served = length < 0 ? 0
                          : static_cast<size_t>(length) > kDescriptionWidth
                              ? kDescriptionWidth
                              : static_cast<size_t>(length);
    snmp_set_var_typed_value(var, ASN_OCTET_STR, reinterpret_cast<u_char*>(description), served);
}

void serve_percent_used(netsnmp_variable_list* var, const void* entry)
{
    const FileSysEntry& row = filesys_entry(entry);
    snmp_set_var_typed_integer(var, ASN_INTEGER, row.size_mb != 0 ? row.percent_used : 0);
}

void serve_further_difference(netsnmp_variable_list* var, const void* entry)
{
    const FileSysEntry& row = filesys_entry(entry);
    snmp_set_var_typed_integer(
        var, ASN_INTEGER,
        row.further_count == -1 ? -1 : row.further_count - row.further_count_2);
}

constexpr TableColumn kColumns[] = {
    TABLE_INTEGER_COLUMN(1, ASN_INTEGER, FileSysEntry, index),
    computed_column(2, ASN_OCTET_STR, serve_description),
    TABLE_INTEGER_COLUMN(3, ASN_INTEGER, FileSysEntry, size_mb),
    TABLE_INTEGER_COLUMN(4, ASN_INTEGER, FileSysEntry, used_mb),
    computed_column(5, ASN_INTEGER, serve_percent_used),
    TABLE_INTEGER_COLUMN(6, ASN_INTEGER, FileSysEntry, further_count),
    computed_column(7, ASN_INTEGER, serve_further_difference),
    constant_integer_column(8, ASN_INTEGER, 2),
    computed_column(9, ASN_OCTET_STR, serve_description),
};

// The cache ignores the load's result: a failed df serves an empty table
// until the next load.
int load_filesys_rows(netsnmp_container* container)
{
    netsnmp_filesys_table_container_load(container);
    return 0;
}

}  // namespace

const TableDefinition tvxHoFileSysTable_definition = {
    .name = "tvxHoFileSysTable",
    .table_oid = tvxHoFileSysTable_oid,
    .table_oid_length = OID_LENGTH(tvxHoFileSysTable_oid),
    .index_types = kIndexTypes,
    .index_count = 1,
    .max_column = 9,
    .columns = kColumns,
    .column_count = std::size(kColumns),
    .cache_timeout = 120,
    .cache_flags = kCacheRebuildEachLoad,
    .handler = tvxHoFileSysTable_handler,
    .cache_load = tvxHoFileSysTable_cache_load,
    .cache_free = tvxHoFileSysTable_cache_free,
    .container_load = load_filesys_rows,
};

namespace {

// The data access keeps the container (netsnmp_filesys_table_container);
// the cache over it is made once beside it.
SharedTableStorage tvxHoFileSysTable_storage = {
    .table = tvxHoFileSysTable_definition,
    .make_container = netsnmp_filesys_table_container,
};

}  // namespace

void initialize_table_tvxHoFileSysTable()
{
    register_shared_container_table(tvxHoFileSysTable_storage);
}

TABLE_RECIPE_FUNCTIONS(tvxHoFileSysTable)
