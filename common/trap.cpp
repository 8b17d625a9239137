#include "common/trap.h"

#include <net-snmp/agent/net-snmp-agent-includes.h>
#include <net-snmp/agent/agent_callbacks.h>

#include <sys/utsname.h>

#include <cstring>
#include <deque>

#include "common/table_rows.h"
#include "host/stop.h"
#include "host/system_info.h"

namespace {

// An OID being put together: a prefix, then instance parts.
struct BindingName {
    oid subids[MAX_OID_LEN];
    size_t length = 0;

    bool append(const oid* parts, size_t count)
    {
        if (count > MAX_OID_LEN - length)
            return false;
        memcpy(subids + length, parts, count * sizeof(oid));
        length += count;
        return true;
    }
    bool append(oid part) { return append(&part, 1); }
    void append_instance(TrapBindingInstance instance, const void* row, const void* source)
    {
        const size_t room = MAX_OID_LEN - length;
        const size_t written = instance(subids + length, room, row, source);
        length += written < room ? written : room;
    }
};

// "<table>.1.<column>": the column's OID without an instance.
bool start_column_name(BindingName& name, const TableDefinition& table, unsigned column)
{
    return name.append(table.table_oid, table.table_oid_length) && name.append(1) &&
           name.append(column);
}

void add_null(netsnmp_variable_list** list, const BindingName& name)
{
    snmp_varlist_add_variable(list, name.subids, name.length, ASN_NULL, nullptr, 0);
}

void add_column(netsnmp_variable_list** list, const BindingName& name,
                const TableDefinition& table, unsigned column, const void* entry)
{
    const TableColumn* description = find_table_column(table, column);
    if (!description || !entry) {
        add_null(list, name);
        return;
    }
    netsnmp_variable_list* var =
        snmp_varlist_add_variable(list, name.subids, name.length, description->type, nullptr, 0);
    if (var)
        set_column_value(var, *description, entry);
}

// The row of `table` with this index in the table's container, or nullptr.
const void* other_table_row(const TableDefinition& table, const oid* index, size_t length)
{
    netsnmp_cache* cache =
        netsnmp_cache_find_by_oid(table.table_oid, static_cast<int>(table.table_oid_length));
    if (!cache || !cache->magic)
        return nullptr;
    return find_row_entry(static_cast<netsnmp_container*>(cache->magic), index, length);
}

// The row's own index after a column's name (none without a row).
bool append_row_index(BindingName& name, const void* row)
{
    if (!row)
        return true;
    const netsnmp_index& index = row_index_of(row);
    return name.append(index.oids, index.len);
}

void add_binding(netsnmp_variable_list** list, const TrapBinding& binding,
                 const TableDefinition& table, const void* row, const void* source)
{
    BindingName name;
    switch (binding.kind) {
    case TrapBinding::Kind::RowColumn:
        if (start_column_name(name, table, binding.column) && append_row_index(name, row))
            add_column(list, name, table, binding.column, row);
        break;
    case TrapBinding::Kind::OtherTableColumn: {
        if (!start_column_name(name, *binding.table, binding.column))
            break;
        const size_t prefix = name.length;
        if (binding.index)
            name.append_instance(binding.index, row, source);
        else
            append_row_index(name, row);
        const void* other =
            other_table_row(*binding.table, name.subids + prefix, name.length - prefix);
        add_column(list, name, *binding.table, binding.column, other);
        break;
    }
    case TrapBinding::Kind::Object: {
        if (!name.append(binding.name, binding.name_length))
            break;
        if (binding.instance)
            name.append_instance(binding.instance, row, source);
        netsnmp_variable_list* var =
            snmp_varlist_add_variable(list, name.subids, name.length, binding.type, nullptr, 0);
        if (var)
            binding.value(var, row, source);
        break;
    }
    }
}

}  // namespace

netsnmp_variable_list* start_trap_varbinds(int condition)
{
    netsnmp_variable_list* list = nullptr;
    struct utsname name{};
    if (host_uname(&name) != 0)
        name.nodename[0] = '\0';
    snmp_varlist_add_variable(&list, sysName_oid, OID_LENGTH(sysName_oid), ASN_OCTET_STR,
                              name.nodename, strnlen(name.nodename, sizeof(name.nodename)));
    const long flags = trap_flags_for_condition(condition);
    snmp_varlist_add_variable(&list, tvxHoTrapFlags_oid, OID_LENGTH(tvxHoTrapFlags_oid),
                              ASN_INTEGER, &flags, sizeof(flags));
    return list;
}

netsnmp_variable_list* row_trap_varbinds(int condition, const TableDefinition& table,
                                         const void* row, std::span<const TrapBinding> bindings,
                                         const void* source)
{
    netsnmp_variable_list* list = start_trap_varbinds(condition);
    for (const TrapBinding& binding : bindings)
        add_binding(&list, binding, table, row, source);
    return list;
}

namespace {

// One notification waiting for the session: the coldStart, or an
// enterprise-specific trap and its bindings.
struct PendingTrap {
    bool cold_start;
    long trap_number;
    netsnmp_variable_list* list;
};

struct TrapDelivery {
    bool watched = false;    // init_trap_delivery() ran
    bool session_up = true;  // as far as the library has told
    unsigned long sessions_lost = 0;
    bool cold_start_queued = true;
    bool sending = false;    // a send's event pass is running
    std::deque<PendingTrap> pending;
    unsigned long dropped = 0;  // since the queue last went out whole
};

TrapDelivery g_delivery;

int session_started(int, int, void*, void*)
{
    g_delivery.session_up = true;
    return SNMPERR_SUCCESS;
}

int session_ended(int, int, void*, void*)
{
    g_delivery.session_up = false;
    ++g_delivery.sessions_lost;
    return SNMPERR_SUCCESS;
}

void free_pending(PendingTrap& trap)
{
    snmp_free_varbind(trap.list);
    trap.list = nullptr;
}

void keep_pending(PendingTrap trap)
{
    std::deque<PendingTrap>& pending = g_delivery.pending;
    if (pending.size() >= kPendingTrapsMax) {
        // The oldest trap goes; a waiting coldStart keeps its place first.
        auto oldest = pending.begin();
        while (oldest != pending.end() && oldest->cold_start)
            ++oldest;
        PendingTrap& dropped = oldest == pending.end() ? trap : *oldest;
        // One line when the queue starts dropping; how many went, once it
        // has gone out.
        if (g_delivery.dropped++ == 0)
            snmp_log(LOG_WARNING,
                     "%zu traps wait for the master: the oldest are dropped from now on, "
                     "trap %ld first\n",
                     pending.size(), dropped.trap_number);
        free_pending(dropped);
        if (oldest == pending.end())
            return;
        pending.erase(oldest);
    }
    pending.push_back(trap);
}

// The queue has gone out whole: what it dropped is told.
void report_dropped()
{
    if (g_delivery.dropped == 0 || !g_delivery.pending.empty())
        return;
    snmp_log(LOG_WARNING,
             "%lu %s dropped while the master could not take them (the oldest; at most %zu "
             "wait)\n",
             g_delivery.dropped, g_delivery.dropped == 1 ? "trap was" : "traps were",
             kPendingTrapsMax);
    g_delivery.dropped = 0;
}

// Sends one notification and runs the event pass that normally takes the
// master's answer; false when the session ended meanwhile, so that the
// master cannot have had it.
bool deliver(const PendingTrap& trap)
{
    const unsigned long lost_before = g_delivery.sessions_lost;
    if (trap.cold_start)
        send_easy_trap(SNMP_TRAP_COLDSTART, 0);
    else
        netsnmp_send_traps(SNMP_TRAP_ENTERPRISESPECIFIC, static_cast<int>(trap.trap_number),
                           tvxEnterprise, static_cast<int>(tvxEnterprise_len), trap.list, nullptr,
                           0);
    if (!host_stop_requested())
        agent_check_and_process(1);
    return g_delivery.sessions_lost == lost_before && g_delivery.session_up;
}

bool may_send()
{
    return g_delivery.session_up && g_delivery.cold_start_queued;
}

}  // namespace

void init_trap_delivery()
{
    if (!g_delivery.watched) {
        snmp_register_callback(SNMP_CALLBACK_APPLICATION, SNMPD_CALLBACK_INDEX_START,
                               session_started, nullptr);
        snmp_register_callback(SNMP_CALLBACK_APPLICATION, SNMPD_CALLBACK_INDEX_STOP,
                               session_ended, nullptr);
    }
    for (PendingTrap& trap : g_delivery.pending)
        free_pending(trap);
    g_delivery = TrapDelivery{};
    g_delivery.watched = true;
    g_delivery.session_up = false;
    g_delivery.cold_start_queued = false;
}

void send_cold_start()
{
    g_delivery.pending.push_front({true, 0, nullptr});
    g_delivery.cold_start_queued = true;  // the traps behind it may follow it out
    send_pending_traps();
}

void send_pending_traps()
{
    // A trap of a load that runs inside a send's event pass waits behind it.
    if (g_delivery.sending)
        return;
    g_delivery.sending = true;
    while (may_send() && !g_delivery.pending.empty()) {
        PendingTrap trap = g_delivery.pending.front();
        g_delivery.pending.pop_front();
        if (!deliver(trap)) {
            g_delivery.pending.push_front(trap);  // sent into a session that ended: again
            break;
        }
        free_pending(trap);
    }
    report_dropped();
    g_delivery.sending = false;
}

size_t pending_trap_count()
{
    return g_delivery.pending.size();
}

void send_tvx_trap(long trap_number, netsnmp_variable_list* list)
{
    keep_pending({false, trap_number, list});
    send_pending_traps();
}

void send_row_trap(long trap_number, int condition, const TableDefinition& table,
                   const void* row, std::span<const TrapBinding> bindings, const void* source)
{
    send_tvx_trap(trap_number, row_trap_varbinds(condition, table, row, bindings, source));
}
