// Trap emission shared by every module that watches state: the varbind list
// (sysName.0, tvxHoTrapFlags.0, then the row's objects), an
// enterprise-specific trap under tvxEnterprise, and the one blocking event
// pass that lets the master's answer in before the load goes on.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstddef>
#include <initializer_list>

#include "common/enterprise.h"
#include "common/table_recipe.h"

// sysName.0
inline constexpr oid sysName_oid[] = {1, 3, 6, 1, 2, 1, 1, 5, 0};
// tvxHoTrapFlags.0: tvxEnterprise.11.2.11.1.0
inline constexpr oid tvxHoTrapFlags_oid[] = {TVX_ENTERPRISE_OID, 11, 2, 11, 1, 0};

// The row's new condition in bits 2 to 4: other 4, ok 8, degraded 12, failed 16.
constexpr long trap_flags_for_condition(int condition)
{
    return static_cast<long>(condition & 7) << 2;
}

// A new varbind list holding sysName.0 (the host's node name) and
// tvxHoTrapFlags.0 for `condition`.
netsnmp_variable_list* start_trap_varbinds(int condition);

// Appends the value of `column` in `entry` as the column's OID followed by
// the row's index.
void add_row_column_varbind(netsnmp_variable_list** list, const TableDefinition& table,
                            const void* entry, unsigned column);

// Sends enterprise-specific trap `trap_number` under tvxEnterprise with the
// list, frees the list, then runs one blocking agent_check_and_process pass.
void send_tvx_trap(long trap_number, netsnmp_variable_list* list);

// The whole trap for one row: sysName.0, tvxHoTrapFlags.0, then `columns`
// of the row, in that order.
void send_row_trap(long trap_number, int condition, const TableDefinition& table,
                   const void* entry, std::initializer_list<unsigned> columns);
