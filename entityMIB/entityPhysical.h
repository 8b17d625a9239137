// entPhysicalTable (1.3.6.1.2.1.47.1.1.1): the server as one physical
// entity, described from its SMBIOS records.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <cstdint>

#include "common/table_recipe.h"
#include "common/table_rows.h"
#include "entityMIB/data_access/entity_physical.h"

struct entityPhysical_entry {
    RowIndex<1> index;
    int64_t entPhysicalIndex;
    EntityPhysicalTexts texts;
};

extern const TableDefinition entityPhysical_definition;

void initialize_table_entityPhysical();
Netsnmp_Node_Handler entityPhysical_handler;
NetsnmpCacheLoad entityPhysical_cache_load;
NetsnmpCacheFree entityPhysical_cache_free;
entityPhysical_entry* entityPhysical_createEntry(netsnmp_container* container, long index);
