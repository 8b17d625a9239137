#include "common/trap.h"

#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <sys/utsname.h>

#include <cstring>

#include "common/table_rows.h"
#include "host/system_info.h"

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

void add_row_column_varbind(netsnmp_variable_list** list, const TableDefinition& table,
                            const void* entry, unsigned column)
{
    const TableColumn* description = find_table_column(table, column);
    const netsnmp_index& index = row_index_of(entry);
    const size_t name_length = table.table_oid_length + 2 + index.len;
    if (!description || name_length > MAX_OID_LEN)
        return;

    oid name[MAX_OID_LEN];
    memcpy(name, table.table_oid, table.table_oid_length * sizeof(oid));
    name[table.table_oid_length] = 1;  // the table's entry
    name[table.table_oid_length + 1] = column;
    memcpy(name + table.table_oid_length + 2, index.oids, index.len * sizeof(oid));

    netsnmp_variable_list* var =
        snmp_varlist_add_variable(list, name, name_length, description->type, nullptr, 0);
    if (var)
        set_column_value(var, *description, entry);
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
                   const void* entry, std::initializer_list<unsigned> columns)
{
    netsnmp_variable_list* list = start_trap_varbinds(condition);
    for (unsigned column : columns)
        add_row_column_varbind(&list, table, entry, column);
    send_tvx_trap(trap_number, list);
}
