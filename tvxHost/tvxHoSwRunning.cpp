#include "tvxHost/tvxHoSwRunning.h"

#include <iterator>

#include "common/enterprise.h"
#include "tvxHost/libtvxhost/swrun.h"

namespace {

const oid tvxHoSwRunning_oid[] = {TVX_ENTERPRISE_OID, 11, 2, 6, 1};
// Each row's index is one sub-identifier, its position: declared as the
// rows carry it, so that a direct GET of a cell finds the row a walk shows.
const u_char kIndexTypes[] = {ASN_INTEGER};

constexpr TableColumn kColumns[] = {
    TABLE_INTEGER_COLUMN(1, ASN_INTEGER, SwRunningEntry, index),
    TABLE_TEXT_COLUMN(2, SwRunningEntry, name),
    constant_text_column(3, ""),
    constant_text_column(4, ""),
    constant_text_column(5, ""),
    constant_integer_column(6, ASN_INTEGER, 1),
    constant_integer_column(7, ASN_INTEGER, 2),
    constant_integer_column(8, ASN_INTEGER, 1),
    constant_integer_column(9, ASN_INTEGER, 1),
    constant_integer_column(10, ASN_INTEGER, 1),
    constant_text_column(11, ""),
    constant_integer_column(12, ASN_INTEGER, 2),
    constant_integer_column(13, ASN_INTEGER, 1),
    TABLE_TEXT_COLUMN(14, SwRunningEntry, world_id_text),
    constant_integer_column(15, ASN_INTEGER, 1),
};

}  // namespace

const TableDefinition tvxHoSwRunning_definition = {
    .name = "tvxHoSwRunning",
    .table_oid = tvxHoSwRunning_oid,
    .table_oid_length = OID_LENGTH(tvxHoSwRunning_oid),
    .index_types = kIndexTypes,
    .index_count = std::size(kIndexTypes),
    .max_column = 15,
    .columns = kColumns,
    .column_count = std::size(kColumns),
    .cache_timeout = 120,
    .cache_flags = kCacheRebuildEachLoad,
    .handler = tvxHoSwRunning_handler,
    .cache_load = tvxHoSwRunning_cache_load,
    .cache_free = tvxHoSwRunning_cache_free,
    .container_load = netsnmp_arch_swrun_container_load,
};

namespace {

SharedTableStorage tvxHoSwRunning_storage = {
    .table = tvxHoSwRunning_definition,
    .make_container =
        [] { return create_table_container("swrun_table:binary_array", "swrun_table container"); },
};

}  // namespace

void initialize_table_tvxSwRunningTable()
{
    register_shared_container_table(tvxHoSwRunning_storage);
}

TABLE_RECIPE_FUNCTIONS(tvxHoSwRunning)
