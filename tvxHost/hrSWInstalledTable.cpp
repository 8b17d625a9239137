#include "tvxHost/hrSWInstalledTable.h"

#include <iterator>

#include "tvxHost/libtvxhost/sw_installed_rows.h"

namespace {

const oid hrSWInstalledTable_oid[] = {1, 3, 6, 1, 2, 1, 25, 6, 3};
const u_char kIndexTypes[] = {ASN_INTEGER};
const oid kZeroDotZero[] = {0, 0};

constexpr TableColumn kColumns[] = {
    TABLE_INTEGER_COLUMN(1, ASN_INTEGER, HrSWInstalledEntry, hrSWInstalledIndex),
    TABLE_TEXT_COLUMN(2, HrSWInstalledEntry, hrSWInstalledName),
    constant_oid_column(3, kZeroDotZero),
    TABLE_INTEGER_COLUMN(4, ASN_INTEGER, HrSWInstalledEntry, hrSWInstalledType),
    TABLE_BYTES_COLUMN(5, HrSWInstalledEntry, hrSWInstalledDate),
};

}  // namespace

const TableDefinition hrSWInstalledTable_definition = {
    .name = "hrSWInstalledTable",
    .table_oid = hrSWInstalledTable_oid,
    .table_oid_length = OID_LENGTH(hrSWInstalledTable_oid),
    .index_types = kIndexTypes,
    .index_count = 1,
    .max_column = 5,
    .columns = kColumns,
    .column_count = std::size(kColumns),
    .cache_timeout = 120,
    .cache_flags = kCacheRebuildEachLoad,
    .handler = hrSWInstalledTable_handler,
    .cache_load = hrSWInstalledTable_cache_load,
    .cache_free = hrSWInstalledTable_cache_free,
    .container_load = hrSWInst,
};

void initialize_table_hrSWInstalledTable()
{
    register_container_table(hrSWInstalledTable_definition);
}

TABLE_RECIPE_FUNCTIONS(hrSWInstalledTable)
