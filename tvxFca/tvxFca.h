// The Fibre Channel group (tvxEnterprise.16): its scalars, the host
// controller table with its status trap and periodic check, and the group's
// condition in the host status arrays (health slot 13).
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include "common/mib_group.h"

inline constexpr MibGroup tvxFca_group = {
    .arc = 16, .health_slot = 13, .revision_major = 1, .revision_minor = 34};

// Registers the scalars, loads the HBA API libraries and registers the
// controller table, which is loaded at once (its status record is announced
// by the module start-up before this runs).
void init_tvxFibreArray();
// Unloads the libraries and frees the adapter table (the registrations stay
// with the library).
void shutdown_tvxFibreArray();

// The scalar group "tvxFca": revision and condition.
Netsnmp_Node_Handler tvxFca_handler;
