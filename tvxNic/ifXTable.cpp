#include "tvxNic/ifXTable.h"

#include <iterator>

#include "main/logging.h"
#include "tvxNic/nic_table_load.h"

namespace {

using Entry = ifXTableEntry;

const oid ifXTable_oid[] = {1, 3, 6, 1, 2, 1, 31, 1, 1};
const u_char kIndexTypes[] = {ASN_INTEGER};
constexpr int64_t kLinkUpDownTrapEnabled = 1;  // every adapter's link is watched (18011, 18012)
constexpr int64_t kTruthValueTrue = 1;
constexpr char kNoAlias[] = "";

// The statistics record counts no multicast or broadcast packets and the
// records hold no promiscuous mode or counter discontinuity time: those
// columns are left out (walks step over them), not served as made-up
// values.
constexpr TableColumn kColumns[] = {
    TABLE_TEXT_COLUMN(1, Entry, ifName),
    TABLE_INTEGER_COLUMN(6, ASN_COUNTER64, Entry, ifHCInOctets),
    TABLE_INTEGER_COLUMN(7, ASN_COUNTER64, Entry, ifHCInUcastPkts),
    TABLE_INTEGER_COLUMN(10, ASN_COUNTER64, Entry, ifHCOutOctets),
    TABLE_INTEGER_COLUMN(11, ASN_COUNTER64, Entry, ifHCOutUcastPkts),
    constant_integer_column(14, ASN_INTEGER, kLinkUpDownTrapEnabled),
    TABLE_INTEGER_COLUMN(15, ASN_GAUGE, Entry, ifHighSpeed),
    constant_integer_column(17, ASN_INTEGER, kTruthValueTrue),
    constant_text_column(18, kNoAlias),
};

}  // namespace

const TableDefinition ifXTable_definition = {
    .name = "ifXTable",
    .table_oid = ifXTable_oid,
    .table_oid_length = OID_LENGTH(ifXTable_oid),
    .index_types = kIndexTypes,
    .index_count = 1,
    .max_column = 18,
    .columns = kColumns,
    .column_count = std::size(kColumns),
    .cache_timeout = 60,
    .cache_flags = kCacheRowsSurviveLoads,
    .handler = ifXTable_handler,
    .cache_load = ifXTable_cache_load,
    .cache_free = ifXTable_cache_free,
    .container_load = netsnmp_arch_ifX_container_load,
};

ifXTableEntry* ifXTable_createEntry(netsnmp_container* /*container*/, oid index)
{
    auto* entry = allocate_row_entry<Entry>();
    if (entry)
        set_row_index(entry->row, {index});
    return entry;
}

void fill_ifx_entry(ifXTableEntry* entry, const IfPhys& phys)
{
    copy_record_text(entry->ifName, phys.InterfaceName);
    entry->ifHCInOctets = static_cast<int64_t>(phys.octets64[0]);
    entry->ifHCInUcastPkts = static_cast<int64_t>(phys.packets64[0]);
    entry->ifHCOutOctets = static_cast<int64_t>(phys.octets64[1]);
    entry->ifHCOutUcastPkts = static_cast<int64_t>(phys.packets64[1]);
    entry->ifHighSpeed = phys.speedMbps;
}

int netsnmp_arch_ifX_container_load(netsnmp_container* container)
{
    if (with_nic_store([&](const NicMibVars& store) {
            load_rows_by_if_index<Entry>(container, ifXTable_definition, store,
                                         ifXTable_createEntry, fill_ifx_entry);
        }))
        agent_debug_log("tvxnic: ifXTbl: loaded %d entries\n", container_size(container));
    return 0;
}

void initialize_table_ifXTable()
{
    if (register_container_table(ifXTable_definition) == 0)
        load_table_now(ifXTable_definition);
}

TABLE_RECIPE_FUNCTIONS(ifXTable)
