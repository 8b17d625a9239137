// hrSWInstalledTable (HOST-RESOURCES-MIB, 1.3.6.1.2.1.25.6.3): one row per
// component of the installed-software list.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include "common/table_recipe.h"

extern const TableDefinition hrSWInstalledTable_definition;

void initialize_table_hrSWInstalledTable();
Netsnmp_Node_Handler hrSWInstalledTable_handler;
NetsnmpCacheLoad hrSWInstalledTable_cache_load;
NetsnmpCacheFree hrSWInstalledTable_cache_free;
