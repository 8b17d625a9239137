#include "common/trap.h"

#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <sys/utsname.h>

#include <cstring>

#include "common/table_rows.h"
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

void send_tvx_trap(long trap_number, netsnmp_variable_list* list)
{
    netsnmp_send_traps(SNMP_TRAP_ENTERPRISESPECIFIC, static_cast<int>(trap_number),
                       tvxEnterprise, static_cast<int>(tvxEnterprise_len), list, nullptr, 0);
    snmp_free_varbind(list);
    // Normally the master's answer to the notification.
    agent_check_and_process(1);
}

void send_row_trap(long trap_number, int condition, const TableDefinition& table,
                   const void* row, std::span<const TrapBinding> bindings, const void* source)
{
    send_tvx_trap(trap_number, row_trap_varbinds(condition, table, row, bindings, source));
}
