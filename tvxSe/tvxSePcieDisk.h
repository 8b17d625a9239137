// The scalar group tvxSePcieDisk (tvxEnterprise.1.2.23.2): the disks'
// overall condition, tvxSePcieDiskOverallCondition (object 2).
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

void initialize_scalar_tvxSePcieDisk();
Netsnmp_Node_Handler tvxSePcieDisk_handler;
