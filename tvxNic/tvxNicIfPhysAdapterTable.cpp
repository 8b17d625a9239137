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
    TABLE_ARRAY_COLUMN(16, ASN_COUNTER, Entry, counters, 0),
    TABLE_ARRAY_COLUMN(17, ASN_COUNTER, Entry, counters, 1),
    TABLE_ARRAY_COLUMN(18, ASN_COUNTER, Entry, counters, 2),
    TABLE_ARRAY_COLUMN(19, ASN_COUNTER, Entry, counters, 3),
    TABLE_ARRAY_COLUMN(20, ASN_COUNTER, Entry, counters, 4),
    TABLE_ARRAY_COLUMN(21, ASN_COUNTER, Entry, counters, 5),
    TABLE_ARRAY_COLUMN(22, ASN_COUNTER, Entry, counters, 6),
    TABLE_ARRAY_COLUMN(23, ASN_COUNTER, Entry, counters, 7),
    TABLE_ARRAY_COLUMN(24, ASN_COUNTER, Entry, counters, 8),
    TABLE_ARRAY_COLUMN(25, ASN_COUNTER, Entry, counters, 9),
    TABLE_ARRAY_COLUMN(26, ASN_COUNTER, Entry, counters, 10),
    TABLE_ARRAY_COLUMN(27, ASN_COUNTER, Entry, counters, 11),
    TABLE_ARRAY_COLUMN(28, ASN_COUNTER, Entry, counters, 12),
    TABLE_ARRAY_COLUMN(29, ASN_COUNTER, Entry, counters, 13),
    TABLE_ARRAY_COLUMN(30, ASN_COUNTER, Entry, counters, 14),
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
    TableLoad<Entry> load(container, tvxNicIfPhysAdapterTable_definition);
    for (int i = 0; i < store.physCount; ++i) {
        const IfPhys& phys = store.phys[i];
        const auto index = static_cast<oid>(phys.ifIndex);
        load.row({index}, [&] { return tvxNicIfPhysAdapterTable_createEntry(container, index); },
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

TABLE_RECIPE_FUNCTIONS(tvxNicIfPhysAdapterTable)
