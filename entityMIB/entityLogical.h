// entLogicalTable (1.3.6.1.2.1.47.1.2.1): the host's own SNMP agent, one
// row while ESXi's SNMP service is enabled.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <cstddef>
#include <cstdint>

#include "common/table_recipe.h"
#include "common/table_rows.h"
#include "entityMIB/data_access/entity_logical.h"

struct entityLogical_entry {
    RowIndex<1> index;
    int64_t entLogicalIndex;
    char entLogicalDescr[256];
    char entLogicalCommunity[256];
    char entLogicalTAddress[256];
    oid entLogicalTDomain[kTransportDomainLength];
    size_t entLogicalTDomain_len;
    char entLogicalContextEngineID[256];
};

extern const TableDefinition entityLogical_definition;

void initialize_table_entityLogical();
Netsnmp_Node_Handler entityLogical_handler;
NetsnmpCacheLoad entityLogical_cache_load;
NetsnmpCacheFree entityLogical_cache_free;
entityLogical_entry* entityLogical_createEntry(netsnmp_container* container, long index);
