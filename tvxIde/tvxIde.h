// The IDE group (tvxEnterprise.14): the embedded SATA controller and its ATA
// disks, the group's scalars, and its condition in the host status arrays
// (health slot 12, record 14).
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include "common/mib_group.h"
#include "tvxIde/data_access/ide_disks.h"

inline constexpr MibGroup tvxIde_group = {
    .arc = 14, .health_slot = 12, .revision_major = 1, .revision_minor = 9};

// Registers the scalars and both tables (the disk table loads once), then
// marks the group ok until the first disk check (the module start-up has
// announced it already).
void init_tvxIde();

// The scalar group "tvxIde": revision major and minor, condition.
Netsnmp_Node_Handler tvxIde_handler;
