// tvxNicIfLogMapTable (tvxEnterprise.18.2.2.1): one logical interface per
// physical adapter, with the addresses of the VMkernel interface that uses
// the adapter; rows are kept and rewritten by every load.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <cstdint>

#include "common/table_recipe.h"
#include "common/table_rows.h"
#include "tvxNic/data_access/tvxnic.h"

struct tvxNicIfLogMapEntry {
    RowIndex<1> row;
    int64_t index;
    unsigned char indexOctets[4];
    char description[256];
    int64_t adapterCount;
    int64_t adapterOkCount;
    unsigned char physicalAdapters[16];
    size_t physicalAdapters_len;
    unsigned char macAddress[6];
    size_t macAddress_len;  // 0 when no physical record stands behind the interface
    int64_t condition;
    int64_t status;
    int64_t speed;
    int64_t lastChange;  // TimeTicks
    int64_t speedMbps;
    char ipv6Address[256];
    char name[17];
    int64_t ipv6AddressType;
    char busInfo[256];
};

extern const TableDefinition tvxNicIfLogMapTable_definition;

void initialize_table_tvxNicIfLogMapTable();
Netsnmp_Node_Handler tvxNicIfLogMapTable_handler;
NetsnmpCacheLoad tvxNicIfLogMapTable_cache_load;
NetsnmpCacheFree tvxNicIfLogMapTable_cache_free;

tvxNicIfLogMapEntry* tvxNicIfLogMapTable_createEntry(netsnmp_container* container, oid index);

// Every column of the row from logical record `position` of the store and
// the physical record at the same position (when there is one).
void fill_iflog_entry(tvxNicIfLogMapEntry* entry, const NicMibVars& store, int position);

// One row per logical record, in store order.
int netsnmp_arch_iflog_container_load(netsnmp_container* container);
