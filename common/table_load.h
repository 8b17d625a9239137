// The container load of every table, with entry re-use: for each gathered
// item, in the module's order, the row with the item's index is taken from
// the container (a row of an earlier load keeps its previous-state fields)
// or created, filled, and inserted when new. A table that watches state
// then compares each watched field with its previous value and sends the
// row's trap at once when it changed; at the end of the load the loaded
// rows' conditions roll up into the group's condition.
//
//     TableLoad<Entry> load(container, tvxFooTable_definition, kFooWatch, &store);
//     for (const FooItem& item : items)
//         load.row({item.number}, [&] { return tvxFooTable_createEntry(container, item.number); },
//                  [&](Entry& row) { fill_foo_entry(&row, item); });
//     load.finish();
//
// A trap runs one blocking event pass, in which the agent may serve
// requests: a module whose loads hold a lock keeps a load nested in that
// pass from waiting for it (the lock fails and the rows stay as they are).
// The previous values are updated before the trap leaves, so a nested load
// never reports the same change again.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "common/condition.h"
#include "common/mib_group.h"
#include "common/table_recipe.h"
#include "common/table_rows.h"
#include "common/trap.h"

// The previous value a new row's watched state starts from: its own value,
// so that a new row sends no trap, or a fixed baseline (such as ok), so that
// a new row whose state differs from it sends one.
struct NewRowBaseline {
    bool takes_current;
    int64_t value;
};
inline constexpr NewRowBaseline kNewRowTakesCurrent{true, 0};
constexpr NewRowBaseline new_row_baseline(int64_t value)
{
    return {false, value};
}

// A state column whose change sends the row's trap.
template <class Entry>
struct WatchedState {
    int64_t Entry::*value;     // the field the fill writes
    int64_t Entry::*previous;  // its value at the previous load, kept in the row
    NewRowBaseline new_row;
    long trap_number;
    std::span<const TrapBinding> bindings;  // after sysName.0 and tvxHoTrapFlags.0
    // For states whose trap depends on more than a difference (a threshold
    // crossed one way or the other): the trap to send after `previous`, 0
    // for none. Without it, any difference sends trap_number.
    long (*choose_trap)(const Entry& row, int64_t previous) = nullptr;
};

// What a table watches and where its roll-up goes.
template <class Entry>
struct TableWatch {
    std::span<const WatchedState<Entry>> states;
    int64_t Entry::*trap_condition;  // what tvxHoTrapFlags carries (usually the row's condition)
    int64_t Entry::*condition;       // rolled up by finish(); nullptr for no roll-up
    const MibGroup* group;           // receives the roll-up; nullptr: finish() only returns it
};

template <class Entry>
class TableLoad {
public:
    // A load that fills rows and watches nothing.
    TableLoad(netsnmp_container* container, const TableDefinition& table)
        : container_(container), table_(table)
    {
    }
    // A load that watches states; `source` goes to the trap bindings beside
    // the row (the module's store, or nullptr).
    TableLoad(netsnmp_container* container, const TableDefinition& table,
              const TableWatch<Entry>& watch, const void* source = nullptr)
        : container_(container), table_(table), watch_(&watch), source_(source)
    {
    }

    // The row of one item: the container's row with `index`, or a new one
    // from `create` (called only then; nullptr skips the item). `fill`
    // takes the row, or the row and whether it was re-used. Returns the
    // row, or nullptr when the item was skipped.
    template <size_t N, class Create, class Fill>
    Entry* row(const oid (&index)[N], Create&& create, Fill&& fill)
    {
        static_assert(std::is_standard_layout_v<Entry>, "row entries are plain records");
        auto* entry = static_cast<Entry*>(find_row_entry(container_, index, N));
        const bool reused = entry != nullptr;
        if (!reused && !(entry = create()))
            return nullptr;
        if constexpr (std::is_invocable_v<Fill, Entry&, bool>)
            fill(*entry, reused);
        else
            fill(*entry);
        if (!reused) {
            if (insert_row_entry(container_, entry) != 0)
                return nullptr;  // refused and freed
            start_from_baselines(*entry);
        }
        if (watch_) {
            report_changes(*entry);
            if (watch_->condition)
                rolled_up_ = worse_condition(rolled_up_, static_cast<int>(entry->*watch_->condition));
        }
        return entry;
    }

    // The worst condition of the rows loaded (ok when none), written into
    // the group's status when the watch names a group.
    int finish()
    {
        if (watch_ && watch_->condition && watch_->group)
            set_mib_group_condition(*watch_->group, rolled_up_);
        return rolled_up_;
    }

private:
    void start_from_baselines(Entry& entry) const
    {
        if (!watch_)
            return;
        for (const WatchedState<Entry>& state : watch_->states)
            entry.*state.previous =
                state.new_row.takes_current ? entry.*state.value : state.new_row.value;
    }

    void report_changes(Entry& entry) const
    {
        for (const WatchedState<Entry>& state : watch_->states) {
            const int64_t previous = entry.*state.previous;
            entry.*state.previous = entry.*state.value;
            const long trap = state.choose_trap ? state.choose_trap(entry, previous)
                              : entry.*state.value != previous ? state.trap_number
                                                               : 0;
            if (trap != 0)
                send_row_trap(trap, trap_condition(entry), table_, &entry, state.bindings,
                              source_);
        }
    }

    int trap_condition(const Entry& entry) const
    {
        int64_t Entry::*field = watch_->trap_condition ? watch_->trap_condition : watch_->condition;
        return field ? static_cast<int>(entry.*field) : TVX_CONDITION_OK;
    }

    netsnmp_container* container_;
    const TableDefinition& table_;
    const TableWatch<Entry>* watch_ = nullptr;
    const void* source_ = nullptr;
    int rolled_up_ = TVX_CONDITION_OK;
};
