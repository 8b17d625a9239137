// tvxHoSwVer (tvxEnterprise.11.2.7.2): the maker's view of the installed
// components, with their kind, install location and whether they are
// loaded kernel modules.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include "common/table_recipe.h"

extern const TableDefinition tvxHoSwVer_definition;

void initialize_table_tvxHoSwVer();
Netsnmp_Node_Handler tvxHoSwVer_handler;
NetsnmpCacheLoad tvxHoSwVer_cache_load;
NetsnmpCacheFree tvxHoSwVer_cache_free;
