// Row entries of the container tables (the load that re-uses them is
// common/table_load.h).
//
// Every entry is one zeroed heap record whose first member is a RowIndex:
// net-snmp's index form followed by its own sub-identifiers, so an entry
// needs no other allocation and the container can compare entries as
// netsnmp_index. Entries are plain structs (no constructors, no owned
// memory): a row is freed with free().
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

#include "common/condition.h"

template <size_t N>
struct RowIndex {
    netsnmp_index index;  // first: the container sees the entry as this
    oid subids[N];
};

template <size_t N>
void set_row_index(RowIndex<N>& row, const oid (&values)[N])
{
    for (size_t i = 0; i < N; ++i)
        row.subids[i] = values[i];
    row.index.len = N;
    row.index.oids = row.subids;
}

// A zeroed entry, or nullptr when memory is short.
template <class Entry>
Entry* allocate_row_entry()
{
    static_assert(std::is_trivially_copyable_v<Entry> && std::is_standard_layout_v<Entry>,
                  "row entries are plain records freed with free()");
    return static_cast<Entry*>(calloc(1, sizeof(Entry)));
}

// The row's index as net-snmp sees it.
inline const netsnmp_index& row_index_of(const void* entry)
{
    return *static_cast<const netsnmp_index*>(entry);
}

// Orders entries by their index as net-snmp orders OIDs (sub-identifier by
// sub-identifier, a prefix first), without the library's per-call debug
// hooks: loads compare on every insert.
int compare_row_indexes(const void* lhs, const void* rhs);

// Frees one entry (the cache's free hook frees records only).
void free_row_entry(void* entry);

// Takes every entry out of the container and frees it.
void empty_table_container(netsnmp_container* container);

// Inserts a new entry; an entry the container refuses (its index is already
// there) is freed. 0 or -1.
int insert_row_entry(netsnmp_container* container, void* entry);

// The entry with this index, or nullptr.
void* find_row_entry(netsnmp_container* container, const oid* index, size_t index_length);

// Group roll-up: the worst condition seen, never below ok.
inline int worse_condition(int rolled_up, int row_condition)
{
    return row_condition > rolled_up ? row_condition : rolled_up;
}
