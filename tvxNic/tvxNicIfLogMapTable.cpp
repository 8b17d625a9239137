#include "tvxNic/tvxNicIfLogMapTable.h"

#include <cstring>
#include <iterator>
#include <string_view>

#include "common/condition.h"
#include "common/enterprise.h"
#include "common/text_field.h"
#include "main/logging.h"
#include "tvxNic/nic_table_load.h"

namespace {

using Entry = tvxNicIfLogMapEntry;

const oid tvxNicIfLogMapTable_oid[] = {TVX_ENTERPRISE_OID, 18, 2, 2, 1};
const u_char kIndexTypes[] = {ASN_INTEGER};

constexpr TableColumn kColumns[] = {
    TABLE_INTEGER_COLUMN(1, ASN_INTEGER, Entry, index),
    TABLE_BYTES_COLUMN(2, Entry, indexOctets),
    TABLE_TEXT_COLUMN(3, Entry, description),
    constant_integer_column(4, ASN_INTEGER, 2),
    TABLE_INTEGER_COLUMN(5, ASN_INTEGER, Entry, adapterCount),
    TABLE_INTEGER_COLUMN(6, ASN_INTEGER, Entry, adapterOkCount),
    TABLE_TEXT_LENGTH_COLUMN(7, Entry, physicalAdapters, physicalAdapters_len),
    TABLE_TEXT_LENGTH_COLUMN(8, Entry, macAddress, macAddress_len),
    constant_integer_column(9, ASN_INTEGER, 2),
    TABLE_INTEGER_COLUMN(10, ASN_INTEGER, Entry, condition),
    TABLE_INTEGER_COLUMN(11, ASN_INTEGER, Entry, status),
    constant_integer_column(12, ASN_COUNTER, 0),
    constant_text_column(13, ""),
    TABLE_INTEGER_COLUMN(14, ASN_GAUGE, Entry, speed),
    constant_integer_column(15, ASN_INTEGER, 0),
    constant_text_column(16, ""),
    TABLE_INTEGER_COLUMN(17, ASN_TIMETICKS, Entry, lastChange),
    constant_integer_column(18, ASN_INTEGER, 0),
    TABLE_INTEGER_COLUMN(19, ASN_GAUGE, Entry, speedMbps),
    TABLE_TEXT_COLUMN(20, Entry, ipv6Address),
    TABLE_TEXT_COLUMN(21, Entry, name),
    TABLE_INTEGER_COLUMN(22, ASN_INTEGER, Entry, ipv6AddressType),
    TABLE_TEXT_COLUMN(23, Entry, busInfo),
};
static_assert(std::size(kColumns) == 23);

constexpr int kLogMapStatusOther = 1;
constexpr int kLogMapStatusOk = 2;
constexpr int kLogMapStatusFailed = 5;

int logical_status(int64_t condition)
{
    if (condition == TVX_CONDITION_OK)
        return kLogMapStatusOk;
    return condition == TVX_CONDITION_FAILED ? kLogMapStatusFailed : kLogMapStatusOther;
}

std::string_view text_of(const char* field, size_t size)
{
    return {field, strnlen(field, size)};
}

// The physical record whose name is `name`, or nullptr.
const IfPhys* physical_record_named(const NicMibVars& store, std::string_view name)
{
    for (int i = 0; i < store.physCount; ++i) {
        const IfPhys& phys = store.phys[i];
        if (text_of(phys.InterfaceName, sizeof(phys.InterfaceName)) == name)
            return &phys;
    }
    return nullptr;
}

// The adapter numbers behind the interface: as many octets as it has
// adapters, ending early at a zero octet.
size_t mapped_adapter_length(const IfLog& log)
{
    const size_t wanted = log.adapterCount < 0 ? 0 : static_cast<size_t>(log.adapterCount);
    const size_t limit = wanted < sizeof(log.MapPhysicalAdapters) ? wanted
                                                                  : sizeof(log.MapPhysicalAdapters);
    size_t length = 0;
    while (length < limit && log.MapPhysicalAdapters[length] != 0)
        ++length;
    return length;
}

void fill_iflog_rows(netsnmp_container* container, const NicMibVars& store)
{
    TableLoad<Entry> load(container, tvxNicIfLogMapTable_definition);
    for (int i = 0; i < store.logCount; ++i) {
        const auto index = static_cast<oid>(store.log[i].index);
        load.row({index}, [&] { return tvxNicIfLogMapTable_createEntry(container, index); },
                 [&](Entry& entry) { fill_iflog_entry(&entry, store, i); });
    }
}

}  // namespace

const TableDefinition tvxNicIfLogMapTable_definition = {
    .name = "tvxNicIfLogMapTable",
    .table_oid = tvxNicIfLogMapTable_oid,
    .table_oid_length = OID_LENGTH(tvxNicIfLogMapTable_oid),
    .index_types = kIndexTypes,
    .index_count = 1,
    .max_column = 23,
    .columns = kColumns,
    .column_count = std::size(kColumns),
    .cache_timeout = 60,
    .cache_flags = kCacheRowsSurviveLoads,
    .handler = tvxNicIfLogMapTable_handler,
    .cache_load = tvxNicIfLogMapTable_cache_load,
    .cache_free = tvxNicIfLogMapTable_cache_free,
    .container_load = netsnmp_arch_iflog_container_load,
};

tvxNicIfLogMapEntry* tvxNicIfLogMapTable_createEntry(netsnmp_container* /*container*/, oid index)
{
    auto* entry = allocate_row_entry<Entry>();
    if (entry) {
        set_row_index(entry->row, {index});
        entry->index = static_cast<int64_t>(index);
    }
    return entry;
}

void fill_iflog_entry(tvxNicIfLogMapEntry* entry, const NicMibVars& store, int position)
{
    const IfLog& log = store.log[position];
    const IfPhys* phys = position < store.physCount ? &store.phys[position] : nullptr;
    const std::string_view name = text_of(log.name, sizeof(log.name));

    entry->index = log.index;
    memcpy(entry->indexOctets, log.indexOctets, sizeof(entry->indexOctets));
    copy_record_text(entry->description, log.description);
    entry->adapterCount = log.adapterCount;
    entry->physicalAdapters_len = mapped_adapter_length(log);
    memcpy(entry->physicalAdapters, log.MapPhysicalAdapters, entry->physicalAdapters_len);

    const int64_t condition = phys ? phys->condition : log.condition;
    entry->condition = condition;
    entry->adapterOkCount = condition == TVX_CONDITION_OK ? 1 : 0;
    entry->status = logical_status(condition);
    if (phys) {
        memcpy(entry->macAddress, phys->macAddress, sizeof(entry->macAddress));
        entry->macAddress_len = sizeof(entry->macAddress);
    } else {
        entry->macAddress_len = 0;
    }

    // The speed only counts for a real adapter whose link is up now and has
    // been up before.
    const bool link_up = name != "lo" && phys && phys->linkEverUp == kLinkUp &&
                         entry->status == kLogMapStatusOk;
    entry->speed = link_up ? speed_bits_per_second(log.speed, 0) : 0;
    entry->speedMbps = link_up ? log.speed : 0;

    const IfPhys* same_name = physical_record_named(store, name);
    entry->lastChange = same_name ? uptime_seconds_as_ticks(same_name->lastChange) : 0;

    copy_record_text(entry->ipv6Address, log.ipv6Address);
    copy_text_field(entry->name, name);
    entry->ipv6AddressType = log.ipv6AddressType;
    copy_record_text(entry->busInfo, log.busInfo);
}

int netsnmp_arch_iflog_container_load(netsnmp_container* container)
{
    if (with_nic_store([&](const NicMibVars& store) { fill_iflog_rows(container, store); }))
        agent_debug_log("tvxnic: iflog: loaded %d entries\n", container_size(container));
    return 0;
}

void initialize_table_tvxNicIfLogMapTable()
{
    if (register_container_table(tvxNicIfLogMapTable_definition) == 0)
        load_table_now(tvxNicIfLogMapTable_definition);
}

TABLE_RECIPE_FUNCTIONS(tvxNicIfLogMapTable)
