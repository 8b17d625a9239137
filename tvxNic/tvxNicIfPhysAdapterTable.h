// tvxNicIfPhysAdapterTable (tvxEnterprise.18.2.3.1): one row per physical
// adapter of the NIC store, indexed by the adapter's ifIndex; rows are kept
// and rewritten by every load.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <cstdint>

#include "common/table_recipe.h"
#include "common/table_rows.h"
#include "tvxNic/data_access/tvxnic.h"

inline constexpr int kIfPhysCounterCount = 15;  // columns 16 to 30

struct tvxNicIfPhysAdapterEntry {
    RowIndex<1> row;
    int64_t index;
    unsigned char indexOctets[4];
    unsigned char macAddress[6];
    int64_t slot;
    int64_t irq;
    int64_t port;
    int64_t duplexState;
    int64_t condition;
    int64_t status;
    int64_t state;
    int64_t counters[kIfPhysCounterCount];
    char slotName[256];
    char partNumber[256];
    int64_t speed;
    int64_t speedCode;
    int64_t column35;
    int64_t speedMbps;
    int64_t counter37;
    int64_t counter38;
    char model[256];
    char firmwareVersion[256];
    char busInfo[256];
};

extern const TableDefinition tvxNicIfPhysAdapterTable_definition;

void initialize_table_tvxNicIfPhysAdapterTable();
Netsnmp_Node_Handler tvxNicIfPhysAdapterTable_handler;
NetsnmpCacheLoad tvxNicIfPhysAdapterTable_cache_load;
NetsnmpCacheFree tvxNicIfPhysAdapterTable_cache_free;

tvxNicIfPhysAdapterEntry* tvxNicIfPhysAdapterTable_createEntry(netsnmp_container* container,
                                                               oid index);

// Every column of the row from the adapter's record.
void fill_ifphys_entry(tvxNicIfPhysAdapterEntry* entry, const IfPhys& phys);

// One row per physical record, in store order.
int netsnmp_arch_ifphys_container_load(netsnmp_container* container);
