// The SAS group (tvxEnterprise.5): the SAS controllers and their physical
// drives served from the SAS engine (data_access/), the group's scalars,
// the drive status trap and periodic check, and the group's condition in
// the host status arrays (health slot 10, record 5).
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include "common/mib_group.h"

inline constexpr MibGroup tvxScsi_group = {
    .arc = 5, .health_slot = 10, .revision_major = 1, .revision_minor = 43};

// Starts the engine (one refresh), registers the scalars and both tables,
// each loaded once as it registers (the module start-up has announced the
// group before this runs). Drives found now that are not ok send their trap.
void init_tvxScsi();
// Closes the controllers and frees the engine's records (the registrations
// stay with the library).
void shutdown_tvxScsi();

// The scalar group "tvxScsi": revision major and minor, condition.
Netsnmp_Node_Handler tvxScsi_handler;
