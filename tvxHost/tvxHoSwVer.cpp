#include "tvxHost/tvxHoSwVer.h"

#include <iterator>

#include "common/enterprise.h"
#include "tvxHost/libtvxhost/sw_installed_rows.h"

namespace {

const oid tvxHoSwVer_oid[] = {TVX_ENTERPRISE_OID, 11, 2, 7, 2};
// Each row's index is one sub-identifier, its position: declared as the
// rows carry it, so that a direct GET of a cell finds the row a walk shows.
const u_char kIndexTypes[] = {ASN_INTEGER};

constexpr TableColumn kColumns[] = {
    TABLE_INTEGER_COLUMN(1, ASN_INTEGER, SwVerEntry, tvxHoSwVerIndex),
    TABLE_INTEGER_COLUMN(2, ASN_INTEGER, SwVerEntry, tvxHoSwVerStatus),
    TABLE_INTEGER_COLUMN(3, ASN_INTEGER, SwVerEntry, tvxHoSwVerType),
    TABLE_TEXT_COLUMN(4, SwVerEntry, tvxHoSwVerName),
    TABLE_TEXT_COLUMN(5, SwVerEntry, tvxHoSwVerDescription),
    TABLE_BYTES_COLUMN(6, SwVerEntry, tvxHoSwVerDate),
    TABLE_TEXT_COLUMN(7, SwVerEntry, tvxHoSwVerLocation),
    TABLE_TEXT_COLUMN(8, SwVerEntry, tvxHoSwVerVersion),
    TABLE_TEXT_COLUMN(9, SwVerEntry, tvxHoSwVerVersion),
};

}  // namespace

const TableDefinition tvxHoSwVer_definition = {
    .name = "tvxHoSwVer",
    .table_oid = tvxHoSwVer_oid,
    .table_oid_length = OID_LENGTH(tvxHoSwVer_oid),
    .index_types = kIndexTypes,
    .index_count = std::size(kIndexTypes),
    .max_column = 9,
    .columns = kColumns,
    .column_count = std::size(kColumns),
    .cache_timeout = 120,
    .cache_flags = kCacheRebuildEachLoad,
    .handler = tvxHoSwVer_handler,
    .cache_load = tvxHoSwVer_cache_load,
    .cache_free = tvxHoSwVer_cache_free,
    .container_load = tvxHoSwVerTbl,
};

namespace {

SharedTableStorage tvxHoSwVer_storage = {
    .table = tvxHoSwVer_definition,
    .make_container =
        [] { return create_table_container("swver_table:binary_array", "swver_table container"); },
};

}  // namespace

void initialize_table_tvxHoSwVer()
{
    register_shared_container_table(tvxHoSwVer_storage);
}

TABLE_RECIPE_FUNCTIONS(tvxHoSwVer)
