// The iSCSI group (tvxEnterprise.169): its scalars, the adapter (instance),
// portal, session and connection tables, and the connection traps. Its
// condition lives in health slot 18 alone: the status array has no record
// for an arc beyond its twenty.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include "common/mib_group.h"

inline constexpr MibGroup tvxiScsi_group = {
    .arc = 169, .health_slot = 18, .revision_major = 1, .revision_minor = 2};

// Reads the host's iSCSI data, registers the scalars and the four tables
// (each loads once at registration). Its health slot is announced ok by
// the module start-up before this runs.
void init_tvxiScsi();
// Releases the iSCSI data (the registrations stay with the library).
void shutdown_tvxiScsi();

// The scalar group "tvxiScsi": revision major, minor and the condition.
Netsnmp_Node_Handler tvxiScsi_handler;
