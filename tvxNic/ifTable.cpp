#include "tvxNic/ifTable.h"

#include <cstring>
#include <iterator>

#include "common/scalar_group.h"
#include "common/text_field.h"
#include "main/logging.h"
#include "tvxNic/nic_table_load.h"

namespace {

using Entry = interfaceTableEntry;

constexpr oid kIfNumberObject = 1;
const oid ifNumber_oid[] = {1, 3, 6, 1, 2, 1, 2, kIfNumberObject};
const oid interfaceTable_oid[] = {1, 3, 6, 1, 2, 1, 2, 2};
const u_char kIndexTypes[] = {ASN_INTEGER};
constexpr int64_t kIfTypeEthernetCsmacd = 6;
constexpr int64_t kIfSpeedBeyondGauge = 4294967295;
constexpr int64_t kIfAdminUp = 1;
constexpr int64_t kIfAdminDown = 2;
// The overall-condition scalar's texts: both scalars answer the same way.
constexpr char kIfNumberMessageName[] = "tvxNicIfLogMapOverallCondition_handler";

constexpr TableColumn kColumns[] = {
    TABLE_INTEGER_COLUMN(1, ASN_INTEGER, Entry, ifIndex),
    TABLE_TEXT_COLUMN(2, Entry, ifDescr),
    constant_integer_column(3, ASN_INTEGER, kIfTypeEthernetCsmacd),
    TABLE_INTEGER_COLUMN(4, ASN_INTEGER, Entry, ifMtu),
    TABLE_INTEGER_COLUMN(5, ASN_GAUGE, Entry, ifSpeed),
    TABLE_BYTES_COLUMN(6, Entry, ifPhysAddress),
    TABLE_INTEGER_COLUMN(7, ASN_INTEGER, Entry, ifAdminStatus),
    TABLE_INTEGER_COLUMN(8, ASN_INTEGER, Entry, ifOperStatus),
    TABLE_INTEGER_COLUMN(9, ASN_TIMETICKS, Entry, ifLastChange),
    TABLE_INTEGER_COLUMN(10, ASN_COUNTER, Entry, ifInOctets),
    TABLE_INTEGER_COLUMN(11, ASN_COUNTER, Entry, ifInUcastPkts),
    TABLE_INTEGER_COLUMN(12, ASN_COUNTER, Entry, ifInNUcastPkts),
    TABLE_INTEGER_COLUMN(13, ASN_COUNTER, Entry, ifInDiscards),
    TABLE_INTEGER_COLUMN(14, ASN_COUNTER, Entry, ifInErrors),
    constant_integer_column(15, ASN_COUNTER, 0),
    TABLE_INTEGER_COLUMN(16, ASN_COUNTER, Entry, ifOutOctets),
    TABLE_INTEGER_COLUMN(17, ASN_COUNTER, Entry, ifOutUcastPkts),
    TABLE_INTEGER_COLUMN(18, ASN_COUNTER, Entry, ifOutNUcastPkts),
    TABLE_INTEGER_COLUMN(19, ASN_COUNTER, Entry, ifOutDiscards),
    TABLE_INTEGER_COLUMN(20, ASN_COUNTER, Entry, ifOutErrors),
    constant_integer_column(21, ASN_GAUGE, 0),
};
static_assert(std::size(kColumns) == 21);

bool answer_if_number(netsnmp_variable_list* var, oid object)
{
    if (object != kIfNumberObject)
        return false;
    long count = 0;
    with_nic_store([&](const NicMibVars& store) { count = store.physCount; });
    snmp_set_var_typed_integer(var, ASN_INTEGER, count);
    return true;
}


}  // namespace

const TableDefinition interfaceTable_definition = {
    .name = "interfaceTable",
    .table_oid = interfaceTable_oid,
    .table_oid_length = OID_LENGTH(interfaceTable_oid),
    .index_types = kIndexTypes,
    .index_count = 1,
    .max_column = 21,
    .columns = kColumns,
    .column_count = std::size(kColumns),
    .cache_timeout = 60,
    .cache_flags = kCacheRowsSurviveLoads,
    .handler = interfaceTable_handler,
    .cache_load = interfaceTable_cache_load,
    .cache_free = interfaceTable_cache_free,
    .container_load = netsnmp_arch_interface_container_load,
};

interfaceTableEntry* interfaceTable_createEntry(netsnmp_container* /*container*/, oid index)
{
    auto* entry = allocate_row_entry<Entry>();
    if (entry) {
        set_row_index(entry->row, {index});
        entry->ifIndex = static_cast<int64_t>(index);
    }
    return entry;
}

void fill_interface_entry(interfaceTableEntry* entry, const IfPhys& phys)
{
    entry->ifIndex = phys.ifIndex;
    copy_record_text(entry->ifDescr, phys.productName);
    entry->ifMtu = phys.mtu;
    entry->ifSpeed = speed_bits_per_second(phys.speedMbps, kIfSpeedBeyondGauge);
    memcpy(entry->ifPhysAddress, phys.macAddress, sizeof(entry->ifPhysAddress));
    entry->ifAdminStatus = phys.linkEverUp == kLinkUp ? kIfAdminUp : kIfAdminDown;
    entry->ifOperStatus = phys.savedLinkStatus;
    entry->ifLastChange = uptime_seconds_as_ticks(phys.lastChange);
    entry->ifInOctets = phys.counters2[0];
    entry->ifInUcastPkts = phys.counters6[0];
    entry->ifInNUcastPkts = phys.counters6[1];
    entry->ifInDiscards = phys.counters6[4];
    entry->ifInErrors = phys.counters[3];
    entry->ifOutOctets = phys.counters2[1];
    entry->ifOutUcastPkts = phys.counters6[2];
    entry->ifOutNUcastPkts = phys.counters6[3];
    entry->ifOutDiscards = phys.counters6[5];
    entry->ifOutErrors = phys.counters[2];
}

int netsnmp_arch_interface_container_load(netsnmp_container* container)
{
    if (with_nic_store([&](const NicMibVars& store) {
            load_rows_by_if_index<Entry>(container, interfaceTable_definition, store,
                                         interfaceTable_createEntry, fill_interface_entry);
        }))
        agent_debug_log("tvxnic: interfaceTbl: loaded %d entries\n", container_size(container));
    return 0;
}

void initialize_table_interfaceTable()
{
    if (register_container_table(interfaceTable_definition) == 0)
        load_table_now(interfaceTable_definition);
}

void initialize_scalar_interfaceIfNumber()
{
    register_nic_scalar("interfaceIfNumber", interfaceIfNumber_handler, ifNumber_oid,
                        OID_LENGTH(ifNumber_oid));
}

TABLE_RECIPE_FUNCTIONS(interfaceTable)

int interfaceIfNumber_handler(netsnmp_mib_handler* /*handler*/,
                              netsnmp_handler_registration* /*reginfo*/,
                              netsnmp_agent_request_info* reqinfo, netsnmp_request_info* requests)
{
    return serve_scalar_group(kIfNumberMessageName, reqinfo, requests, answer_if_number);
}
