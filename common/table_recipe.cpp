#include "common/table_recipe.h"

#include <cstring>
#include <string>

#include "common/table_rows.h"

namespace {

// What a registration has made so far; released in reverse order when a
// later step fails. Shared containers and caches belong to their getters.
struct RegistrationParts {
    netsnmp_handler_registration* registration = nullptr;
    netsnmp_container* container = nullptr;
    bool owns_container = false;
    netsnmp_table_registration_info* table_info = nullptr;
    netsnmp_mib_handler* container_handler = nullptr;
    netsnmp_cache* cache = nullptr;
    bool owns_cache = false;
    netsnmp_mib_handler* cache_handler = nullptr;

    void release()
    {
        if (cache_handler)
            netsnmp_handler_free(cache_handler);
        if (cache && owns_cache)
            netsnmp_cache_free(cache);
        if (container_handler)
            netsnmp_handler_free(container_handler);
        if (table_info)
            netsnmp_table_registration_info_free(table_info);
        if (container && owns_container)
            CONTAINER_FREE(container);
        if (registration)
            netsnmp_handler_registration_free(registration);
    }
};

int fail_registration(RegistrationParts& parts, const char* what, const char* table_name)
{
    snmp_log(LOG_ERR, "%s %s\n", what, table_name);
    parts.release();
    return -1;
}

netsnmp_table_registration_info* make_table_info(const TableDefinition& table)
{
    auto* info = SNMP_MALLOC_TYPEDEF(netsnmp_table_registration_info);
    if (!info)
        return nullptr;
    for (size_t i = 0; i < table.index_count; ++i)
        netsnmp_table_helper_add_index(info, table.index_types[i]);
    info->min_column = 1;
    info->max_column = table.max_column;
    return info;
}

// Steps shared by both variants once the registration and the container
// exist: table information, the container-table helper, the cache and its
// helper (injected after the container helper so that it runs first), and
// the table registration itself.
int finish_registration(const TableDefinition& table, RegistrationParts& parts)
{
    parts.table_info = make_table_info(table);
    if (!parts.table_info)
        return fail_registration(parts, "error allocating table registration for", table.name);

    parts.container_handler = netsnmp_container_table_handler_get(
        parts.table_info, parts.container, TABLE_CONTAINER_KEY_NETSNMP_INDEX);
    if (!parts.container_handler)
        return fail_registration(parts, "error allocating table registration for", table.name);
    if (netsnmp_inject_handler(parts.registration, parts.container_handler) !=
        SNMPERR_SUCCESS)
        return fail_registration(parts, "error injecting container_table handler for",
                                 table.name);
    parts.container_handler = nullptr;  // the registration's now

    if (!parts.cache) {
        parts.cache = create_table_cache(table, parts.container);
        parts.owns_cache = true;
        if (!parts.cache)
            return fail_registration(parts, "error creating cache for", table.name);
    }
    parts.cache_handler = netsnmp_cache_handler_get(parts.cache);
    if (!parts.cache_handler)
        return fail_registration(parts, "error creating cache handler for", table.name);
    if (netsnmp_inject_handler(parts.registration, parts.cache_handler) != SNMPERR_SUCCESS)
        return fail_registration(parts, "error injecting cache handler for", table.name);
    parts.cache_handler = nullptr;

    // A failed registration releases the registration and its handlers
    // itself; the table information and the objects they pointed to stay
    // ours.
    if (netsnmp_register_table(parts.registration, parts.table_info) != MIB_REGISTERED_OK) {
        snmp_log(LOG_ERR, "error registering table handler for %s\n", table.name);
        netsnmp_table_registration_info_free(parts.table_info);
        if (parts.owns_cache)
            netsnmp_cache_free(parts.cache);
        if (parts.owns_container)
            CONTAINER_FREE(parts.container);
        return -1;
    }
    return 0;
}

netsnmp_handler_registration* create_registration(const TableDefinition& table, int modes)
{
    if (table.accepts_set)
        modes |= HANDLER_CAN_RWRITE;
    return netsnmp_create_handler_registration(table.name, table.handler, table.table_oid,
                                               table.table_oid_length, modes);
}

void set_text_value(netsnmp_variable_list* var, const void* text, size_t length)
{
    snmp_set_var_typed_value(var, ASN_OCTET_STR, static_cast<const u_char*>(text), length);
}

}  // namespace

netsnmp_container* create_table_container(const char* factory_name, const char* container_name)
{
    netsnmp_container* container = netsnmp_container_find(factory_name);
    if (!container)
        return nullptr;
    container->container_name = strdup(container_name);
    container->compare = compare_row_indexes;
    if (!container->ncompare)
        container->ncompare = netsnmp_ncompare_netsnmp_index;
    return container;
}

netsnmp_cache* create_table_cache(const TableDefinition& table, netsnmp_container* container)
{
    netsnmp_cache* cache =
        netsnmp_cache_create(table.cache_timeout, table.cache_load, table.cache_free,
                             table.table_oid, static_cast<int>(table.table_oid_length));
    if (!cache)
        return nullptr;
    cache->magic = container;
    cache->flags = table.cache_flags;
    return cache;
}

int register_container_table(const TableDefinition& table)
{
    RegistrationParts parts;
    parts.registration = create_registration(table, HANDLER_CAN_RONLY);
    if (!parts.registration)
        return fail_registration(parts, "error creating handler registration for", table.name);

    const std::string factory = std::string(table.name) + ":table_container";
    const std::string name = std::string(table.name) + " container";
    parts.container = create_table_container(factory.c_str(), name.c_str());
    parts.owns_container = true;
    if (!parts.container)
        return fail_registration(parts, "error creating container for", table.name);
    return finish_registration(table, parts);
}

netsnmp_container* shared_table_container(SharedTableStorage& storage)
{
    if (!storage.container)
        storage.container = storage.make_container();
    return storage.container;
}

netsnmp_cache* shared_table_cache(SharedTableStorage& storage)
{
    if (!storage.cache) {
        if (netsnmp_container* container = shared_table_container(storage))
            storage.cache = create_table_cache(storage.table, container);
    }
    return storage.cache;
}

int register_shared_container_table(SharedTableStorage& storage)
{
    const TableDefinition& table = storage.table;
    RegistrationParts parts;
    parts.registration = create_registration(table, HANDLER_CAN_RONLY | HANDLER_CAN_NOT_CREATE);
    if (!parts.registration)
        return fail_registration(parts, "error creating handler registration for", table.name);
    parts.container = shared_table_container(storage);
    if (!parts.container)
        return fail_registration(parts, "error creating container for", table.name);
    parts.cache = shared_table_cache(storage);
    if (!parts.cache)
        return fail_registration(parts, "error creating cache for", table.name);
    return finish_registration(table, parts);
}

const TableColumn* find_table_column(const TableDefinition& table, unsigned number)
{
    for (size_t i = 0; i < table.column_count; ++i)
        if (table.columns[i].number == number)
            return &table.columns[i];
    return nullptr;
}

void set_column_value(netsnmp_variable_list* var, const TableColumn& column, const void* entry)
{
    const auto* field = static_cast<const unsigned char*>(entry) + column.offset;
    const auto stored_length = [&] {
        size_t length;
        memcpy(&length, static_cast<const unsigned char*>(entry) + column.length_offset,
               sizeof(length));
        return length < column.size ? length : column.size;
    };

    switch (column.storage) {
    case ColumnStorage::Integer: {
        int64_t value;
        memcpy(&value, field, sizeof(value));
        if (column.type == ASN_COUNTER64) {
            const auto whole = static_cast<uint64_t>(value);
            const counter64 wire = {static_cast<u_long>(whole >> 32),
                                    static_cast<u_long>(whole & 0xFFFFFFFFu)};
            snmp_set_var_typed_value(var, ASN_COUNTER64, reinterpret_cast<const u_char*>(&wire),
                                     sizeof(wire));
        } else {
            snmp_set_var_typed_integer(var, column.type, static_cast<long>(value));
        }
        break;
    }
    case ColumnStorage::Text:
        set_text_value(var, field, strnlen(reinterpret_cast<const char*>(field), column.size));
        break;
    case ColumnStorage::TextWithLength:
        set_text_value(var, field, stored_length());
        break;
    case ColumnStorage::Bytes:
        set_text_value(var, field, column.size);
        break;
    case ColumnStorage::ObjectId:
        snmp_set_var_typed_value(var, ASN_OBJECT_ID, field, stored_length() * sizeof(oid));
        break;
    case ColumnStorage::ConstantInteger:
        snmp_set_var_typed_integer(var, column.type, static_cast<long>(column.constant));
        break;
    case ColumnStorage::ConstantText:
        set_text_value(var, column.constant_data, column.constant_length);
        break;
    case ColumnStorage::ConstantObjectId:
        snmp_set_var_typed_value(var, ASN_OBJECT_ID,
                                 static_cast<const u_char*>(column.constant_data),
                                 column.constant_length * sizeof(oid));
        break;
    case ColumnStorage::Computed:
        column.compute(var, entry);
        break;
    }
}

int serve_table_columns(const TableDefinition& table, netsnmp_agent_request_info* reqinfo,
                        netsnmp_request_info* requests)
{
    // The container-table helper has already turned GETNEXT and GETBULK
    // into GETs on the right row.
    if (reqinfo->mode != MODE_GET)
        return SNMP_ERR_NOERROR;

    for (netsnmp_request_info* request = requests; request; request = request->next) {
        if (request->processed)
            continue;
        const void* entry = netsnmp_container_table_extract_context(request);
        const netsnmp_table_request_info* info = netsnmp_extract_table_info(request);
        if (!entry || !info) {
            snmp_log(LOG_ERR, "could not extract table entry or info for %s\n", table.name);
            snmp_set_var_typed_value(request->requestvb, ASN_NULL, nullptr, 0);
            continue;
        }
        const TableColumn* column = find_table_column(table, info->colnum);
        if (!column) {
            netsnmp_set_request_error(reqinfo, request, SNMP_NOSUCHOBJECT);
            continue;
        }
        set_column_value(request->requestvb, *column, entry);
    }
    return SNMP_ERR_NOERROR;
}

void mark_table_cache_loaded(const TableDefinition& table)
{
    netsnmp_cache* cache =
        netsnmp_cache_find_by_oid(table.table_oid, static_cast<int>(table.table_oid_length));
    if (!cache)
        return;
    cache->valid = 1;
    cache->expired = 0;
    netsnmp_set_monotonic_marker(&cache->timestampM);
}

int load_table_cache(const TableDefinition& table, netsnmp_cache* cache, void* magic)
{
    if (!cache || !magic) {
        snmp_log(LOG_ERR, "invalid cache for %s_cache_load\n", table.name);
        return -1;
    }
    // A failed gathering leaves the container as the load left it; the
    // table serves that.
    table.container_load(static_cast<netsnmp_container*>(magic));
    return 0;
}

void free_table_cache(const TableDefinition& table, netsnmp_cache* cache, void* magic)
{
    if (!cache || !magic) {
        snmp_log(LOG_ERR, "invalid cache in %s_cache_free\n", table.name);
        return;
    }
    empty_table_container(static_cast<netsnmp_container*>(magic));
}
