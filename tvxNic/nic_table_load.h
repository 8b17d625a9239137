// What every table of the network group shares: its loads read the NIC
// store under the store's lock (letting it rebuild first when its time has
// come, and publishing the group's condition from it), and a few value
// rules that more than one table serves.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <cstdint>

#include "common/table_load.h"
#include "common/table_recipe.h"
#include "common/text_field.h"
#include "tvxNic/data_access/tvxnic.h"
#include "tvxNic/tvxNic.h"

// The store, rebuilt first when due, with the group's condition published
// from it. The caller holds the store's lock (or runs where the store has
// none yet).
inline NicMibVars& refreshed_nic_store()
{
    NicMibVars& store = *iGetLogicalInfo();
    publish_nic_group_condition(store);
    return store;
}

// Runs `read(store)` with the store locked and freshly rebuilt when due;
// false when the lock cannot be taken (nothing is read: the rows keep what
// the last load gave them, and the load still counts as a success).
template <class Read>
bool with_nic_store(Read&& read)
{
    if (lock_mibvar_mutex() != 0)
        return false;
    read(refreshed_nic_store());
    unlock_mibvar_mutex();
    return true;
}

inline int container_size(netsnmp_container* container)
{
    return static_cast<int>(CONTAINER_SIZE(container));
}

// A text field of a store record into a row's field, cut to the row's width.
template <size_t To, size_t From>
void copy_record_text(char (&to)[To], const char (&from)[From])
{
    copy_text_field(to, To, from, From);
}

// The load of a table with one row per physical adapter, indexed by its
// ifIndex (ifTable, ifXTable): `create(container, index)` makes a row,
// `fill(entry, phys)` writes it.
template <class Entry, class Create, class Fill>
void load_rows_by_if_index(netsnmp_container* container, const TableDefinition& table,
                           const NicMibVars& store, Create create, Fill fill)
{
    TableLoad<Entry> load(container, table);
    for (int i = 0; i < store.physCount; ++i) {
        const IfPhys& phys = store.phys[i];
        const auto index = static_cast<oid>(phys.ifIndex);
        load.row({index}, [&] { return create(container, index); },
                 [&](Entry& entry) { fill(&entry, phys); });
    }
}

// Link speed in bits per second where it fits a Gauge32; `none` otherwise.
inline int64_t speed_bits_per_second(uint32_t speed_mbps, int64_t none)
{
    const uint64_t bits = static_cast<uint64_t>(speed_mbps) * 1000000u;
    return bits > UINT32_MAX ? none : static_cast<int64_t>(bits);
}

// Seconds of system uptime as TimeTicks, kept to the type's 32 bits.
inline int64_t uptime_seconds_as_ticks(int64_t seconds)
{
    return static_cast<int64_t>(static_cast<uint32_t>(seconds * 100));
}

// Serves an IpAddress column kept as a 32-bit address in network order.
template <class Entry, uint32_t Entry::*Field>
void serve_ip_address_column(netsnmp_variable_list* var, const void* entry)
{
    const uint32_t address = static_cast<const Entry*>(entry)->*Field;
    snmp_set_var_typed_value(var, ASN_IPADDRESS, reinterpret_cast<const u_char*>(&address),
                             sizeof(address));
}

// Registers one scalar of the group at its own OID (without its .0), read
// only, its handler a scalar-group body (the object is the sub-identifier
// before the .0). A registration of the scalar's whole parent would overlap
// the table beside it, and when the agent registers again after a lost
// session the master refuses the overlapping pieces. 0 or -1.
inline int register_nic_scalar(const char* name, Netsnmp_Node_Handler* handler,
                               const oid* object_oid, size_t object_oid_length)
{
    netsnmp_handler_registration* registration = netsnmp_create_handler_registration(
        name, handler, object_oid, object_oid_length, HANDLER_CAN_RONLY);
    if (!registration)
        return -1;
    // The library releases the registration itself when this fails.
    return netsnmp_register_scalar(registration) == MIB_REGISTERED_OK ? 0 : -1;
}

// Loads a freshly registered table at once (a table that preloads already
// has; its cache is then still valid and nothing runs twice).
inline void load_table_now(const TableDefinition& table)
{
    if (netsnmp_cache* cache = netsnmp_cache_find_by_oid(
            table.table_oid, static_cast<int>(table.table_oid_length)))
        netsnmp_cache_check_and_reload(cache);
}
