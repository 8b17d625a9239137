// Trap emission shared by every module that watches state: the varbind list
// (sysName.0, tvxHoTrapFlags.0, then the row's objects as the module's
// binding list names them), an enterprise-specific trap under tvxEnterprise,
// and the one blocking event pass that lets the master's answer in before
// the load goes on.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstddef>
#include <span>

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

// Where the value of one binding comes from. `row` is the trap's row entry,
// `source` whatever the module hands to the trap beside it (its store, or
// a record of its own); both are the module's to cast.
using TrapBindingValue = void (*)(netsnmp_variable_list* var, const void* row,
                                  const void* source);
// Writes instance sub-identifiers after a binding's name; how many (at most
// `room`).
using TrapBindingInstance = size_t (*)(oid* parts, size_t room, const void* row,
                                       const void* source);

// One binding of a row's trap after sysName.0 and tvxHoTrapFlags.0. Build
// them with the functions below; a module keeps each trap's list as a
// constant array in the order its traps carry them.
struct TrapBinding {
    enum class Kind : unsigned char {
        RowColumn,         // a column of the trap's row, instance = the row's index
        OtherTableColumn,  // a column of another table's row, found by an index
        Object,            // an object of the module's own (a scalar, or a computed instance)
    };
    Kind kind;
    unsigned column;                   // RowColumn, OtherTableColumn
    const TableDefinition* table;      // OtherTableColumn
    TrapBindingInstance index;         // OtherTableColumn: that row's index (nullptr: the trap row's)
    const oid* name;                   // Object: its OID, up to its instance
    size_t name_length;
    u_char type;                       // Object
    TrapBindingValue value;            // Object
    TrapBindingInstance instance;      // Object: nullptr when `name` is the whole OID
};

// Column `column` of the trap's row.
constexpr TrapBinding row_column_binding(unsigned column)
{
    return {TrapBinding::Kind::RowColumn, column, nullptr, nullptr, nullptr, 0, 0, nullptr,
            nullptr};
}

// Column `column` of `table`'s row at `index` (nullptr: the trap row's own
// index), taken from the table's container as it stands; a row that is not
// there gives the binding a NULL value, so later bindings keep their places.
constexpr TrapBinding other_table_binding(const TableDefinition& table, unsigned column,
                                          TrapBindingInstance index = nullptr)
{
    return {TrapBinding::Kind::OtherTableColumn, column, &table, index, nullptr, 0, 0, nullptr,
            nullptr};
}

// An object of the module's own: `name` (a scalar's name ends in its .0)
// followed by the instance `instance` writes, of `type`, valued by `value`.
template <size_t N>
constexpr TrapBinding object_binding(const oid (&name)[N], u_char type, TrapBindingValue value,
                                     TrapBindingInstance instance = nullptr)
{
    return {TrapBinding::Kind::Object, 0, nullptr, nullptr, name, N, type, value, instance};
}

// The first `Parts` sub-identifiers of the trap row's index, for
// other_table_binding: the drive row (controller, drive) names its
// controller's row by the first.
template <size_t Parts>
size_t first_index_parts(oid* parts, size_t room, const void* row, const void* /*source*/)
{
    if (!row)
        return 0;
    const auto& index = *static_cast<const netsnmp_index*>(row);
    const size_t count = index.len < Parts ? index.len : Parts;
    if (count > room)
        return 0;
    for (size_t i = 0; i < count; ++i)
        parts[i] = index.oids[i];
    return count;
}

// A new varbind list holding sysName.0 (the host's node name) and
// tvxHoTrapFlags.0 for `condition`.
netsnmp_variable_list* start_trap_varbinds(int condition);

// The whole varbind list of a row's trap: sysName.0, tvxHoTrapFlags.0 for
// `condition`, then `bindings` for `row` of `table`. The caller sends it
// with send_tvx_trap (or frees it). A trap about a row that is gone may pass
// no row: its object bindings still come from the source.
netsnmp_variable_list* row_trap_varbinds(int condition, const TableDefinition& table,
                                         const void* row, std::span<const TrapBinding> bindings,
                                         const void* source = nullptr);

// Sends enterprise-specific trap `trap_number` under tvxEnterprise with the
// list (taking it over), then runs one blocking agent_check_and_process
// pass. Once init_trap_delivery() has run, a trap goes out only while the
// AgentX session is up, after the session's coldStart and the traps that
// wait before it; otherwise it waits (see below).
void send_tvx_trap(long trap_number, netsnmp_variable_list* list);

// ---- delivery across lost sessions ----------------------------------------
//
// A trap detected while the session to the master is down, or sent into a
// session that ended during the event pass after it (the master never had
// it), waits in a queue of at most kPendingTrapsMax; the queue goes out in
// order once the session is up again. The coldStart of the agent's start
// goes first. A full queue drops its oldest trap (never the coldStart) for
// each new one: a log line when it starts dropping, and one with the number
// dropped once the queue has gone out.
inline constexpr size_t kPendingTrapsMax = 32;

// Watches the AgentX session's start and end; called once before init_snmp
// (without it, every trap goes out at once, as in the unit tests). Traps
// wait until send_cold_start().
void init_trap_delivery();
// The coldStart notification of the start-up, ahead of every trap.
void send_cold_start();
// Sends what waits, when the session is up; the main loop calls it on every
// pass, so a session registered again gets its traps.
void send_pending_traps();
// Traps waiting (tests).
size_t pending_trap_count();

// Both at once: the trap for one row.
void send_row_trap(long trap_number, int condition, const TableDefinition& table,
                   const void* row, std::span<const TrapBinding> bindings,
                   const void* source = nullptr);
