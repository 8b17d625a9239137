#include "tvxNic/ipAddrTable.h"

#include <iterator>

#include "main/logging.h"
#include "tvxNic/nic_table_load.h"

namespace {

using Entry = ipAddressTableEntry;

const oid ipAddressTable_oid[] = {1, 3, 6, 1, 2, 1, 4, 20};
const u_char kIndexTypes[] = {ASN_INTEGER};

constexpr TableColumn kColumns[] = {
    computed_column(1, ASN_IPADDRESS, serve_ip_address_column<Entry, &Entry::ipAdEntAddr>),
    TABLE_INTEGER_COLUMN(2, ASN_INTEGER, Entry, ipAdEntIfIndex),
    computed_column(3, ASN_IPADDRESS, serve_ip_address_column<Entry, &Entry::ipAdEntNetMask>),
    TABLE_INTEGER_COLUMN(4, ASN_INTEGER, Entry, ipAdEntBcastAddr),
    TABLE_INTEGER_COLUMN(5, ASN_INTEGER, Entry, ipAdEntReasmMaxSize),
};
static_assert(std::size(kColumns) == 5);

int uplink_count(const IpInterface& ip)
{
    return ip.uplinkCount < 0 ? 0 : ip.uplinkCount > kMaxUplinks ? kMaxUplinks : ip.uplinkCount;
}

void fill_ipAddress_rows(netsnmp_container* container, const NicMibVars& store)
{
    agent_debug_log("tvxNic:arch: ipAddress_container_load: numIPs = [%d]\n",
                    store.ipInterfaceCount);
    TableLoad<Entry> load(container, ipAddressTable_definition);
    oid row_number = 0;
    for (int i = 0; i < store.ipInterfaceCount; ++i) {
        const IpInterface& ip = store.ipInterfaces[i];
        agent_debug_log("tvxNic:arch: ipAddress_container_load: ipTable[%d].ifcount = [%d]\n",
                        i, ip.uplinkCount);
        for (int uplink = 0; uplink < uplink_count(ip); ++uplink) {
            const oid index = ++row_number;
            load.row({index}, [&] { return ipAddressTable_createEntry(container, index); },
                     [&](Entry& entry) { fill_ipAddress_entry(&entry, ip, uplink); });
        }
    }
}

}  // namespace

const TableDefinition ipAddressTable_definition = {
    .name = "ipAddressTable",
    .table_oid = ipAddressTable_oid,
    .table_oid_length = OID_LENGTH(ipAddressTable_oid),
    .index_types = kIndexTypes,
    .index_count = 1,
    .max_column = 5,
    .columns = kColumns,
    .column_count = std::size(kColumns),
    .cache_timeout = 60,
    .cache_flags = kCacheRebuildEachLoad,
    .handler = ipAddressTable_handler,
    .cache_load = ipAddressTable_cache_load,
    .cache_free = ipAddressTable_cache_free,
    .container_load = netsnmp_arch_ipAddress_container_load,
};

ipAddressTableEntry* ipAddressTable_createEntry(netsnmp_container* /*container*/, oid index)
{
    auto* entry = allocate_row_entry<Entry>();
    if (entry)
        set_row_index(entry->row, {index});
    return entry;
}

void fill_ipAddress_entry(ipAddressTableEntry* entry, const IpInterface& ip, int uplink)
{
    entry->ipAdEntAddr = ip.address;
    entry->ipAdEntIfIndex = ip.uplinkIfIndex[uplink];
    entry->ipAdEntNetMask = ip.netmask;
    entry->ipAdEntBcastAddr = ip.broadcastBit;
    entry->ipAdEntReasmMaxSize = ip.switchMtu;
}

int netsnmp_arch_ipAddress_container_load(netsnmp_container* container)
{
    agent_debug_log("tvxNic:arch: netsnmp_arch_ipAddress_container_load entry\n");
    if (with_nic_store([&](const NicMibVars& store) { fill_ipAddress_rows(container, store); }))
        agent_debug_log("tvxNic: ipAddressTbl:  loaded %d entries\n", container_size(container));
    return 0;
}

void initialize_table_ipAddressTable()
{
    if (register_container_table(ipAddressTable_definition) == 0)
        load_table_now(ipAddressTable_definition);
}

TABLE_RECIPE_FUNCTIONS(ipAddressTable)
