// ipRouteTable (1.3.6.1.2.1.4.21): row n is the n-th IPv4 route of the
// VMkernel stack; rows are kept and rewritten by index, so a route's row
// stays after the route has gone.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <cstdint>

#include "common/table_recipe.h"
#include "common/table_rows.h"
#include "tvxNic/data_access/tvxnic.h"

struct ipRouteTableEntry {
    RowIndex<1> row;
    uint32_t ipRouteDest;     // network byte order, like the next two
    uint32_t ipRouteNextHop;  // the route's VMkernel interface address
    uint32_t ipRouteMask;
    int64_t ipRouteIfIndex;
    int64_t ipRouteMetric[5];
    int64_t ipRouteType;
    int64_t ipRouteProto;
    int64_t ipRouteAge;
};

extern const TableDefinition ipRouteTable_definition;

void initialize_table_ipRouteTable();
Netsnmp_Node_Handler ipRouteTable_handler;
NetsnmpCacheLoad ipRouteTable_cache_load;
NetsnmpCacheFree ipRouteTable_cache_free;

ipRouteTableEntry* ipRouteTable_createEntry(netsnmp_container* container, oid index);

void fill_ipRoute_entry(ipRouteTableEntry* entry, const RouteEntry& route);

int netsnmp_arch_ipRoute_container_load(netsnmp_container* container);
