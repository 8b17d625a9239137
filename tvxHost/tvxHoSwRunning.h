// tvxHoSwRunning (tvxEnterprise.11.2.6.1): the maker's view of the running
// user worlds, numbered by their position in the ps output.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include "common/table_recipe.h"

extern const TableDefinition tvxHoSwRunning_definition;

void initialize_table_tvxSwRunningTable();
Netsnmp_Node_Handler tvxHoSwRunning_handler;
NetsnmpCacheLoad tvxHoSwRunning_cache_load;
NetsnmpCacheFree tvxHoSwRunning_cache_free;
