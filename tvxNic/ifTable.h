// ifNumber and ifTable (1.3.6.1.2.1.2): the MIB-II view of the physical
// adapters of the NIC store, one row per adapter indexed by its ifIndex;
// rows are kept and rewritten by every load.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <cstdint>

#include "common/table_recipe.h"
#include "common/table_rows.h"
#include "tvxNic/data_access/tvxnic.h"

struct interfaceTableEntry {
    RowIndex<1> row;
    int64_t ifIndex;
    char ifDescr[256];
    int64_t ifMtu;
    int64_t ifSpeed;
    unsigned char ifPhysAddress[6];
    int64_t ifAdminStatus;
    int64_t ifOperStatus;
    int64_t ifLastChange;
    int64_t ifInOctets;
    int64_t ifInUcastPkts;
    int64_t ifInNUcastPkts;
    int64_t ifInDiscards;
    int64_t ifInErrors;
    int64_t ifOutOctets;
    int64_t ifOutUcastPkts;
    int64_t ifOutNUcastPkts;
    int64_t ifOutDiscards;
    int64_t ifOutErrors;
};

extern const TableDefinition interfaceTable_definition;

// Registers the table and the ifNumber scalar, and loads the table once.
void initialize_table_interfaceTable();
void initialize_scalar_interfaceIfNumber();
Netsnmp_Node_Handler interfaceTable_handler;
NetsnmpCacheLoad interfaceTable_cache_load;
NetsnmpCacheFree interfaceTable_cache_free;
Netsnmp_Node_Handler interfaceIfNumber_handler;

interfaceTableEntry* interfaceTable_createEntry(netsnmp_container* container, oid index);

void fill_interface_entry(interfaceTableEntry* entry, const IfPhys& phys);

int netsnmp_arch_interface_container_load(netsnmp_container* container);
