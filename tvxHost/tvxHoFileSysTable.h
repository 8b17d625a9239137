// tvxHoFileSysTable (tvxEnterprise.11.2.4.1): one row per file system that
// df reports, sizes in megabytes.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include "common/table_recipe.h"

extern const TableDefinition tvxHoFileSysTable_definition;

void initialize_table_tvxHoFileSysTable();
Netsnmp_Node_Handler tvxHoFileSysTable_handler;
NetsnmpCacheLoad tvxHoFileSysTable_cache_load;
NetsnmpCacheFree tvxHoFileSysTable_cache_free;
