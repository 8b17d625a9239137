// ifXTable (1.3.6.1.2.1.31.1.1): IF-MIB's extension of ifTable, from the
// same adapter records and under the same ifIndex: the adapter's name, its
// speed in Mbit/s and the 64-bit octet and packet counters. Rows are kept
// and rewritten by every load, like ifTable's.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <cstdint>

#include "common/table_recipe.h"
#include "common/table_rows.h"
#include "tvxNic/data_access/tvxnic.h"

struct ifXTableEntry {
    RowIndex<1> row;
    char ifName[kIfNameSize];
    int64_t ifHCInOctets;
    int64_t ifHCInUcastPkts;
    int64_t ifHCOutOctets;
    int64_t ifHCOutUcastPkts;
    int64_t ifHighSpeed;
};

extern const TableDefinition ifXTable_definition;

// Registers the table and loads it once.
void initialize_table_ifXTable();
Netsnmp_Node_Handler ifXTable_handler;
NetsnmpCacheLoad ifXTable_cache_load;
NetsnmpCacheFree ifXTable_cache_free;

ifXTableEntry* ifXTable_createEntry(netsnmp_container* container, oid index);

void fill_ifx_entry(ifXTableEntry* entry, const IfPhys& phys);

int netsnmp_arch_ifX_container_load(netsnmp_container* container);
