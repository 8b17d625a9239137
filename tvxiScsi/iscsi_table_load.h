// What every table of the iSCSI group shares: its load reads the iSCSI
// store under the store's lock (refreshing it first when due), and the
// rules by which a session or connection row keeps its index.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "common/table_load.h"
#include "common/table_recipe.h"
#include "common/table_rows.h"
#include "main/logging.h"
#include "tvxiScsi/data_access/iscsi_data.h"

// The messages of a table's load when there is nothing to read.
struct IscsiLoadMessages {
    const char* not_initialized;
    const char* lock_failed;
};

// Runs `read(tables)` with the store locked and refreshed when due; false
// (logged, the rows kept as they are) when the module has no adapters or
// the lock is not taken: a load nested in a trap's event pass finds the
// lock held by the load that sends the trap.
template <class Read>
bool with_iscsi_tables(const IscsiLoadMessages& messages, Read&& read)
{
    if (!iScsiInitialized) {
        agent_debug_log("%s", messages.not_initialized);
        return false;
    }
    if (lock_iscsi_mutex() != 0) {
        agent_debug_log("%s", messages.lock_failed);
        return false;
    }
    get_all_iscsi_data();
    read(iscsi_tables());
    unlock_iscsi_mutex();
    return true;
}

// A new row for a load's create step; nullptr (logged) skips the item.
template <class Entry>
Entry* created_or_logged(Entry* entry)
{
    if (!entry)
        agent_debug_log("iscsi:container:load: Error! NULL Entry created\n");
    return entry;
}

inline int iscsi_container_size(netsnmp_container* container)
{
    return static_cast<int>(CONTAINER_SIZE(container));
}

// A row's match key (stored cut to the row's width) against the store's
// whole text.
template <size_t N>
bool same_key(const char (&stored)[N], std::string_view text)
{
    return text.substr(0, N - 1) == std::string_view(stored);
}

// The container's rows in index order, to walk while rows are removed.
std::vector<void*> container_rows(netsnmp_container* container);

// The last index part of a new row under `prefix`: `wanted` when no row has
// that index yet, else one past the largest last part in use under the
// prefix, so a new row never lands on a row that is kept. 0 when no number
// is left.
oid free_last_index_part(netsnmp_container* container, const oid* prefix, size_t prefix_length,
                         oid wanted);

// A new row's index parts.
template <size_t N>
struct RowIndexParts {
    oid parts[N];
};

// Moves the last part of a new row's index past the rows already there
// when one of them has it (free_last_index_part); false when no number is
// left.
template <size_t N>
bool take_free_index(netsnmp_container* container, RowIndexParts<N>& index)
{
    index.parts[N - 1] = free_last_index_part(container, index.parts, N - 1, index.parts[N - 1]);
    return index.parts[N - 1] != 0;
}

// Takes the row out of the container and frees it.
void remove_row_entry(netsnmp_container* container, void* entry);

// The load of a table whose rows follow a list of the store (sessions,
// connections): a row whose item is still listed (the same match key) is
// kept under its index and refilled; a row whose item is gone is removed;
// an item without a row gets a new one, at the index the store gives it
// unless a kept row has that index already (the list's positions move on
// as items come and go), else after the last one under the same prefix.
//
// `rules` says how: `looking_for(entry)` (its trace), `same(entry, record)`, `wanted_index(record)` (a
// RowIndexParts), `create(index parts)`, `fill(entry, record)`, and the two
// notices `gone(entry)` (before the row is freed) and `added(entry)` (once
// the new row is in the container).
template <class Entry, class Record, class Rules>
void follow_listed_rows(netsnmp_container* container, const TableDefinition& table,
                        const Record* records, int count, Rules& rules)
{
    std::vector<bool> listed(static_cast<size_t>(count), false);
    std::vector<std::pair<Entry*, const Record*>> kept;
    for (void* row : container_rows(container)) {
        Entry* entry = static_cast<Entry*>(row);
        rules.looking_for(*entry);
        int found = -1;
        for (int i = 0; i < count && found < 0; ++i)
            if (!listed[static_cast<size_t>(i)] && rules.same(*entry, records[i]))
                found = i;
        if (found < 0) {
            rules.gone(*entry);
            remove_row_entry(container, entry);
            continue;
        }
        agent_debug_log("iscsi:container:load:  Entries matched. Re-Use old Container entry\n");
        listed[static_cast<size_t>(found)] = true;
        kept.emplace_back(entry, &records[found]);
    }
    for (auto& [entry, record] : kept)
        rules.fill(entry, *record);

    TableLoad<Entry> load(container, table);
    for (int i = 0; i < count; ++i) {
        if (listed[static_cast<size_t>(i)])
            continue;
        auto index = rules.wanted_index(records[i]);
        if (!take_free_index(container, index))
            continue;
        bool created = false;
        Entry* entry = load.row(
            index.parts,
            [&] {
                created = true;
                return created_or_logged(rules.create(index.parts));
            },
            [&](Entry& row) { rules.fill(&row, records[i]); });
        if (entry && created)
            rules.added(*entry);
    }
}

// Serves an OBJECT IDENTIFIER column that is always empty (length 0).
void serve_empty_oid(netsnmp_variable_list* var, const void* entry);
