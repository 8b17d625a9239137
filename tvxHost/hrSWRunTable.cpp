#include "tvxHost/hrSWRunTable.h"

#include <iterator>

#include "tvxHost/libtvxhost/swrun.h"

namespace {

const oid hrSWRunTable_oid[] = {1, 3, 6, 1, 2, 1, 25, 4, 2};
const u_char kIndexTypes[] = {ASN_INTEGER};
const oid kZeroDotZero[] = {0, 0};

constexpr TableColumn kColumns[] = {
    TABLE_INTEGER_COLUMN(1, ASN_INTEGER, HrSWRunEntry, hrSWRunIndex),
    TABLE_TEXT_LENGTH_COLUMN(2, HrSWRunEntry, hrSWRunName, hrSWRunName_len),
    constant_oid_column(3, kZeroDotZero),
    TABLE_TEXT_LENGTH_COLUMN(4, HrSWRunEntry, hrSWRunPath, hrSWRunPath_len),
    TABLE_TEXT_LENGTH_COLUMN(5, HrSWRunEntry, hrSWRunParameters, hrSWRunParameters_len),
    TABLE_INTEGER_COLUMN(6, ASN_INTEGER, HrSWRunEntry, hrSWRunType),
    TABLE_INTEGER_COLUMN(7, ASN_INTEGER, HrSWRunEntry, hrSWRunStatus),
};

}  // namespace

const TableDefinition hrSWRunTable_definition = {
    .name = "hrSWRunTable",
    .table_oid = hrSWRunTable_oid,
    .table_oid_length = OID_LENGTH(hrSWRunTable_oid),
    .index_types = kIndexTypes,
    .index_count = 1,
    .max_column = 7,
    .columns = kColumns,
    .column_count = std::size(kColumns),
    .cache_timeout = 120,
    .cache_flags = kCacheRebuildEachLoad,
    .handler = hrSWRunTable_handler,
    .cache_load = hrSWRunTable_cache_load,
    .cache_free = hrSWRunTable_cache_free,
    .container_load = netsnmp_arch_hrSWRun_container_load,
};

void initialize_table_hrSWRunTable()
{
    register_container_table(hrSWRunTable_definition);
}

TABLE_RECIPE_FUNCTIONS(hrSWRunTable)
