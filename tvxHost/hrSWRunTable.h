// hrSWRunTable (HOST-RESOURCES-MIB, 1.3.6.1.2.1.25.4.2): one row per
// running user world, indexed by its world ID.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include "common/table_recipe.h"

extern const TableDefinition hrSWRunTable_definition;

void initialize_table_hrSWRunTable();
Netsnmp_Node_Handler hrSWRunTable_handler;
NetsnmpCacheLoad hrSWRunTable_cache_load;
NetsnmpCacheFree hrSWRunTable_cache_free;
