#include "tvxNic/ipRouteTable.h"

#include <iterator>

#include "main/logging.h"
#include "tvxNic/nic_table_load.h"

namespace {

using Entry = ipRouteTableEntry;

const oid ipRouteTable_oid[] = {1, 3, 6, 1, 2, 1, 4, 21};
const u_char kIndexTypes[] = {ASN_INTEGER};

constexpr TableColumn kColumns[] = {
    computed_column(1, ASN_IPADDRESS, serve_ip_address_column<Entry, &Entry::ipRouteDest>),
    TABLE_INTEGER_COLUMN(2, ASN_INTEGER, Entry, ipRouteIfIndex),
    TABLE_ARRAY_COLUMN(3, ASN_INTEGER, Entry, ipRouteMetric, 0),
    TABLE_ARRAY_COLUMN(4, ASN_INTEGER, Entry, ipRouteMetric, 1),
    TABLE_ARRAY_COLUMN(5, ASN_INTEGER, Entry, ipRouteMetric, 2),
    TABLE_ARRAY_COLUMN(6, ASN_INTEGER, Entry, ipRouteMetric, 3),
    computed_column(7, ASN_IPADDRESS, serve_ip_address_column<Entry, &Entry::ipRouteNextHop>),
    TABLE_INTEGER_COLUMN(8, ASN_INTEGER, Entry, ipRouteType),
    TABLE_INTEGER_COLUMN(9, ASN_INTEGER, Entry, ipRouteProto),
    TABLE_INTEGER_COLUMN(10, ASN_INTEGER, Entry, ipRouteAge),
    computed_column(11, ASN_IPADDRESS, serve_ip_address_column<Entry, &Entry::ipRouteMask>),
    TABLE_ARRAY_COLUMN(12, ASN_INTEGER, Entry, ipRouteMetric, 4),
};
static_assert(std::size(kColumns) == 12);

void fill_ipRoute_rows(netsnmp_container* container, const NicMibVars& store)
{
    TableLoad<Entry> load(container, ipRouteTable_definition);
    for (int i = 0; i < store.routeCount; ++i) {
        const RouteEntry& route = store.routes[i];
        const auto index = static_cast<oid>(i + 1);
        load.row({index}, [&] { return ipRouteTable_createEntry(container, index); },
                 [&](Entry& entry) { fill_ipRoute_entry(&entry, route); });
    }
}

}  // namespace

const TableDefinition ipRouteTable_definition = {
    .name = "ipRouteTable",
    .table_oid = ipRouteTable_oid,
    .table_oid_length = OID_LENGTH(ipRouteTable_oid),
    .index_types = kIndexTypes,
    .index_count = 1,
    .max_column = 12,
    .columns = kColumns,
    .column_count = std::size(kColumns),
    .cache_timeout = 60,
    .cache_flags = kCacheRowsSurviveLoads,
    .handler = ipRouteTable_handler,
    .cache_load = ipRouteTable_cache_load,
    .cache_free = ipRouteTable_cache_free,
    .container_load = netsnmp_arch_ipRoute_container_load,
};

ipRouteTableEntry* ipRouteTable_createEntry(netsnmp_container* /*container*/, oid index)
{
    auto* entry = allocate_row_entry<Entry>();
    if (entry)
        set_row_index(entry->row, {index});
    return entry;
}

void fill_ipRoute_entry(ipRouteTableEntry* entry, const RouteEntry& route)
{
    entry->ipRouteDest = static_cast<uint32_t>(route.destination);
    entry->ipRouteNextHop = static_cast<uint32_t>(route.interfaceAddress);
    entry->ipRouteMask = static_cast<uint32_t>(route.mask);
    entry->ipRouteIfIndex = route.interfaceIndex;
    for (size_t i = 0; i < std::size(entry->ipRouteMetric); ++i)
        entry->ipRouteMetric[i] = route.metrics[i];
    entry->ipRouteType = route.type;
    entry->ipRouteProto = route.protocol;
    entry->ipRouteAge = route.age;
}

int netsnmp_arch_ipRoute_container_load(netsnmp_container* container)
{
    if (with_nic_store([&](const NicMibVars& store) { fill_ipRoute_rows(container, store); }))
        agent_debug_log("tvxnic: ipRoutTbl:  loaded %d entries\n", container_size(container));
    return 0;
}

void initialize_table_ipRouteTable()
{
    if (register_container_table(ipRouteTable_definition) == 0)
        load_table_now(ipRouteTable_definition);
}

TABLE_RECIPE_FUNCTIONS(ipRouteTable)
