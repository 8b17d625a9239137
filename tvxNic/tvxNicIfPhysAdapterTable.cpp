#include "tvxNic/tvxNicIfPhysAdapterTable.h"

#include <cstring>
#include <iterator>

#include "common/condition.h"
#include "common/enterprise.h"
#include "common/text_field.h"
#include "main/logging.h"
#include "tvxNic/nic_table_load.h"

namespace {

using Entry = tvxNicIfPhysAdapterEntry;

const oid tvxNicIfPhysAdapterTable_oid[] = {TVX_ENTERPRISE_OID, 18, 2, 3, 1};
const u_char kIndexTypes[] = {ASN_INTEGER};

constexpr TableColumn counter_column(unsigned number, size_t counter)
{
    return {number, ASN_COUNTER, ColumnStorage::Integer,
            offsetof(Entry, counters) + counter * sizeof(int64_t), sizeof(int64_t), 0, 0,
            nullptr, 0, nullptr};
}

constexpr TableColumn kColumns[] = {
    TABLE_INTEGER_COLUMN(1, ASN_INTEGER, Entry, index),
    TABLE_BYTES_COLUMN(2, Entry, indexOctets),
    constant_integer_column(3, ASN_INTEGER, 255),
    TABLE_BYTES_COLUMN(4, Entry, macAddress),
    TABLE_INTEGER_COLUMN(5, ASN_INTEGER, Entry, slot),
    constant_integer_column(6, ASN_INTEGER, 0),
    TABLE_INTEGER_COLUMN(7, ASN_INTEGER, Entry, irq),
    constant_integer_column(8, ASN_INTEGER, -1),
    constant_integer_column(9, ASN_INTEGER, 0),
    TABLE_INTEGER_COLUMN(10, ASN_INTEGER, Entry, port),
    TABLE_INTEGER_COLUMN(11, ASN_INTEGER, Entry, duplexState),
    TABLE_INTEGER_COLUMN(12, ASN_INTEGER, Entry, condition),
    TABLE_INTEGER_COLUMN(13, ASN_INTEGER, Entry, status),
    TABLE_INTEGER_COLUMN(14, ASN_INTEGER, Entry, state),
    constant_integer_column(15, ASN_INTEGER, 1),
    counter_column(16, 0),
    counter_column(17, 1),
    counter_column(18, 2),
    counter_column(19, 3),
    counter_column(20, 4),
    counter_column(21, 5),
    counter_column(22, 6),
    counter_column(23, 7),
    counter_column(24, 8),
    counter_column(25, 9),
    counter_column(26, 10),
    counter_column(27, 11),
    counter_column(28, 12),
    counter_column(29, 13),
    counter_column(30, 14),
    TABLE_TEXT_COLUMN(31, Entry, slotName),
    TABLE_TEXT_COLUMN(32, Entry, partNumber),
    TABLE_INTEGER_COLUMN(33, ASN_GAUGE, Entry, speed),
    TABLE_INTEGER_COLUMN(34, ASN_INTEGER, Entry, speedCode),
    TABLE_INTEGER_COLUMN(35, ASN_INTEGER, Entry, column35),
    TABLE_INTEGER_COLUMN(36, ASN_GAUGE, Entry, speedMbps),
    TABLE_INTEGER_COLUMN(37, ASN_COUNTER, Entry, counter37),
    TABLE_INTEGER_COLUMN(38, ASN_COUNTER, Entry, counter38),
    TABLE_TEXT_COLUMN(39, Entry, model),
    constant_integer_column(40, ASN_INTEGER, -1),
    TABLE_TEXT_COLUMN(41, Entry, firmwareVersion),
    constant_integer_column(42, ASN_INTEGER, -1),
    TABLE_TEXT_COLUMN(43, Entry, busInfo),
};
static_assert(std::size(kColumns) == 43);

// Duplex and speed describe the link only while it is up, and only once it
// has ever been up.
bool link_is_up(const IfPhys& phys)
{
    return phys.linkEverUp == kLinkUp && phys.state == TVX_CONDITION_OK;
}

void fill_ifphys_rows(netsnmp_container* container, const NicMibVars& store)
{
    for (int i = 0; i < store.physCount; ++i) {
        const IfPhys& phys = store.phys[i];
        const auto index = static_cast<oid>(phys.ifIndex);
        fill_row_by_index<Entry>(
            container, index,
            [&] { return tvxNicIfPhysAdapterTable_createEntry(container, index); },
            [&](Entry& entry) { fill_ifphys_entry(&entry, phys); });
    }
}

}  // namespace

const TableDefinition tvxNicIfPhysAdapterTable_definition = {
    .name = "tvxNicIfPhysAdapterTable",
    .table_oid = tvxNicIfPhysAdapterTable_oid,
    .table_oid_length = OID_LENGTH(tvxNicIfPhysAdapterTable_oid),
    .index_types = kIndexTypes,
    .index_count = 1,
    .max_column = 43,
    .columns = kColumns,
    .column_count = std::size(kColumns),
    .cache_timeout = 60,
    .cache_flags = kCacheRowsSurviveLoads,
    .handler = tvxNicIfPhysAdapterTable_handler,
    .cache_load = tvxNicIfPhysAdapterTable_cache_load,
    .cache_free = tvxNicIfPhysAdapterTable_cache_free,
    .container_load = netsnmp_arch_ifphys_container_load,
};

tvxNicIfPhysAdapterEntry* tvxNicIfPhysAdapterTable_createEntry(netsnmp_container* /*container*/,
                                                               oid index)
{
    auto* entry = allocate_row_entry<Entry>();
    if (entry) {
        set_row_index(entry->row, {index});
        entry->index = static_cast<int64_t>(index);
        entry->column35 = -1;
    }
    return entry;
}

void fill_ifphys_entry(tvxNicIfPhysAdapterEntry* entry, const IfPhys& phys)
{
    const bool up = link_is_up(phys);
    entry->index = phys.ifIndex;
    memcpy(entry->indexOctets, phys.indexOctets, sizeof(entry->indexOctets));
    memcpy(entry->macAddress, phys.macAddress, sizeof(entry->macAddress));
    entry->slot = phys.slot;
    entry->irq = phys.irq;
    entry->port = phys.port;
    entry->duplexState = up ? phys.duplex : 1;
    entry->condition = phys.condition;
    entry->status = phys.status;
    entry->state = phys.state;
    for (int i = 0; i < kIfPhysCounterCount; ++i)
        entry->counters[i] = phys.counters[i];
    copy_record_text(entry->slotName, phys.slotText);
    copy_record_text(entry->partNumber, phys.partNumber);
    entry->speed = up ? speed_bits_per_second(phys.speedMbps, 0) : 0;
    entry->speedCode = phys.speedCode;
    entry->speedMbps = up ? phys.speedMbps : 0;
    entry->counter37 = phys.counters2[0];
    entry->counter38 = phys.counters2[1];
    copy_record_text(entry->model, phys.productName);
    copy_record_text(entry->firmwareVersion, phys.firmwareVersion);
    copy_record_text(entry->busInfo, phys.busInfo);
}

int netsnmp_arch_ifphys_container_load(netsnmp_container* container)
{
    if (with_nic_store([&](const NicMibVars& store) { fill_ifphys_rows(container, store); }))
        agent_debug_log("tvxnic: ifphys: loaded %d entries\n", container_size(container));
    return 0;
}

void initialize_table_tvxNicIfPhysAdapterTable()
{
    agent_debug_log("tvxNic: initializing table tvxNicIfPhysAdapterTable\n");
    if (register_container_table(tvxNicIfPhysAdapterTable_definition) == 0)
        load_table_now(tvxNicIfPhysAdapterTable_definition);
}

int tvxNicIfPhysAdapterTable_handler(netsnmp_mib_handler* /*handler*/,
                                     netsnmp_handler_registration* /*reginfo*/,
                                     netsnmp_agent_request_info* reqinfo,
                                     netsnmp_request_info* requests)
{
    return serve_table_columns(tvxNicIfPhysAdapterTable_definition, reqinfo, requests);
}

int tvxNicIfPhysAdapterTable_cache_load(netsnmp_cache* cache, void* magic)
{
    return load_table_cache(tvxNicIfPhysAdapterTable_definition, cache, magic);
}

void tvxNicIfPhysAdapterTable_cache_free(netsnmp_cache* cache, void* magic)
{
    free_table_cache(tvxNicIfPhysAdapterTable_definition, cache, magic);
}
