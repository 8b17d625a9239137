// The network group (tvxEnterprise.18): its scalars, the adapter tables, the
// MIB-II interface, address and route tables, and the group's condition in
// the host status arrays.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include "common/mib_group.h"
#include "tvxNic/data_access/tvxnic.h"

inline constexpr MibGroup tvxNic_group = {
    .arc = 18, .health_slot = 14, .revision_major = 1, .revision_minor = 45};

// Registers everything the group serves and loads its tables once (its
// status record is announced by the module start-up before this runs).
void init_tvxNic();
// Releases the NIC store (the registrations stay with the library).
void shutdown_tvxNic();

// The scalar groups "tvxNic" (revision and condition) and
// "tvxNicIfLogMapOverallCondition".
Netsnmp_Node_Handler tvxNic_handler;
Netsnmp_Node_Handler tvxNicIfLogMapOverallCondition_handler;

// Writes the store's MibCondition as the group's condition, which
// tvxNicMibCondition serves: whoever reads the store after it may have been
// rebuilt publishes it.
void publish_nic_group_condition(const NicMibVars& store);
