// ipAddrTable (1.3.6.1.2.1.4.20): one row per VMkernel IPv4 interface and
// uplink adapter of its switch, numbered 1, 2, 3, ... in store order; the
// table is emptied before each load.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <cstdint>

#include "common/table_recipe.h"
#include "common/table_rows.h"
#include "tvxNic/data_access/tvxnic.h"

struct ipAddressTableEntry {
    RowIndex<1> row;
    uint32_t ipAdEntAddr;     // network byte order
    int64_t ipAdEntIfIndex;
    uint32_t ipAdEntNetMask;  // network byte order
    int64_t ipAdEntBcastAddr;
    int64_t ipAdEntReasmMaxSize;
};

extern const TableDefinition ipAddressTable_definition;

void initialize_table_ipAddressTable();
Netsnmp_Node_Handler ipAddressTable_handler;
NetsnmpCacheLoad ipAddressTable_cache_load;
NetsnmpCacheFree ipAddressTable_cache_free;

ipAddressTableEntry* ipAddressTable_createEntry(netsnmp_container* container, oid index);

// The row of uplink `uplink` of `ip`.
void fill_ipAddress_entry(ipAddressTableEntry* entry, const IpInterface& ip, int uplink);

int netsnmp_arch_ipAddress_container_load(netsnmp_container* container);
