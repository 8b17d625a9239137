#include "common/table_recipe.h"

#include <cstring>
#include <new>
#include <string>

#include "common/table_rows.h"

namespace {

// What a table's handler needs at every request, made at registration and
// owned by the handler (freed with it).
struct TableRequestState {
    const TableDefinition* table;
    netsnmp_container* container;
    netsnmp_cache* cache;
    // The request (one PDU, however many passes the agent makes over it)
    // that last looked at the cache: a request looks once, so a reload
    // never changes the rows under its later passes.
    const netsnmp_agent_session* checked_session = nullptr;
    long checked_transaction = 0;
    long checked_request = 0;
};

void free_request_state(void* state)
{
    delete static_cast<TableRequestState*>(state);
}

// A registration split around another one inside its range is copied,
// handlers and all: each copy keeps a state of its own.
void* copy_request_state(void* state)
{
    return new (std::nothrow) TableRequestState(*static_cast<TableRequestState*>(state));
}

// Releases what a registration made before a failed step. A cache is
// taken off the library's list first (the library frees no listed cache).
void release_table(netsnmp_container* container, bool owns_container, netsnmp_cache* cache,
                   bool owns_cache)
{
    if (cache && owns_cache) {
        netsnmp_cache_remove(cache);
        netsnmp_cache_free(cache);
    }
    if (container && owns_container)
        CONTAINER_FREE(container);
}

int fail_registration(const char* what, const char* table_name)
{
    snmp_log(LOG_ERR, "%s %s\n", what, table_name);
    return -1;
}

netsnmp_handler_registration* create_registration(const TableDefinition& table, int modes)
{
    // The write modes are added to those the variant chose, so HANDLER_CAN_NOT_CREATE from the
    // shared variant stays set.
    if (table.accepts_set)
        modes |= HANDLER_CAN_RWRITE;
    return netsnmp_create_handler_registration(table.name, table.handler, table.table_oid,
                                               table.table_oid_length, modes);
}

// The steps both variants share once the registration, the container and
// the cache exist: the handler's state, the cache's first load for a
// preloaded table, and the registration itself. On failure the library
// has released the registration; the container and cache are released
// when the table owns them.
int finish_registration(const TableDefinition& table, netsnmp_handler_registration* registration,
                        netsnmp_container* container, bool owns_container, netsnmp_cache* cache,
                        bool owns_cache)
{
    auto* state = new (std::nothrow) TableRequestState{&table, container, cache};
    if (!state) {
        netsnmp_handler_registration_free(registration);
        release_table(container, owns_container, cache, owns_cache);
        return fail_registration("error allocating table registration for", table.name);
    }
    registration->handler->myvoid = state;
    registration->handler->data_clone = copy_request_state;
    registration->handler->data_free = free_request_state;
    if ((cache->flags & NETSNMP_CACHE_PRELOAD) && !cache->valid)
        netsnmp_cache_check_and_reload(cache);  // a failed load leaves the table empty
    if (netsnmp_register_handler(registration) != MIB_REGISTERED_OK) {
        release_table(container, owns_container, cache, owns_cache);
        return fail_registration("error registering table handler for", table.name);
    }
    return 0;
}

void set_text_value(netsnmp_variable_list* var, const void* text, size_t length)
{
    snmp_set_var_typed_value(var, ASN_OCTET_STR, static_cast<const u_char*>(text), length);
}

// ---- the request path ---------------------------------------------------------

// The state of the registration the requests came through, kept by the
// handler the registration made for <T>_handler (behind the library's own
// helpers), when it is the table's.
TableRequestState* request_state(const TableDefinition& table, netsnmp_request_info* requests)
{
    const netsnmp_subtree* subtree = requests ? requests->subtree : nullptr;
    const netsnmp_handler_registration* registration = subtree ? subtree->reginfo : nullptr;
    for (netsnmp_mib_handler* handler = registration ? registration->handler : nullptr; handler;
         handler = handler->next) {
        if (handler->data_free != free_request_state)
            continue;
        auto* state = static_cast<TableRequestState*>(handler->myvoid);
        return state && state->table == &table ? state : nullptr;
    }
    return nullptr;
}

// The modes whose first pass looks at the cache (a SET's first pass, so
// that the rows it checks are current).
bool checks_cache(int mode)
{
    return mode == MODE_GET || mode == MODE_GETNEXT || mode == MODE_GETBULK ||
           mode == MODE_SET_RESERVE1;
}

// Reloads an expired or invalid cache, once per request. Every flag set of
// the recipe keeps the cache over a SET, so a SET's later passes leave it.
void check_cache(TableRequestState& state, const netsnmp_agent_request_info* reqinfo)
{
    netsnmp_cache* cache = state.cache;
    if (!cache || !cache->enabled || !cache->load_cache)
        return;
    const netsnmp_agent_session* session = reqinfo->asp;
    const netsnmp_pdu* pdu = session ? session->pdu : nullptr;
    if (pdu && session == state.checked_session && pdu->transid == state.checked_transaction &&
        pdu->reqid == state.checked_request)
        return;
    netsnmp_cache_check_and_reload(cache);
    state.checked_session = session;
    state.checked_transaction = pdu ? pdu->transid : 0;
    state.checked_request = pdu ? pdu->reqid : 0;
}

// Where an OID falls in the table: the column and the index parts after
// it. The entry is the table's arc 1, columns run from 1 to max_column.
struct TablePlace {
    enum Kind {
        Cell,        // a column in range, with whatever index parts follow
        BeforeRows,  // before every cell (the table, its entry, column 0)
        NotInTable,  // another arc of the table, a column beyond the last,
                     // or an OID after the table
    } kind;
    unsigned column = 0;
    const oid* index = nullptr;
    size_t index_length = 0;
};

TablePlace place_of(const netsnmp_variable_list& var, const TableDefinition& table)
{
    const size_t root = table.table_oid_length;
    const size_t common = var.name_length < root ? var.name_length : root;
    const int order = snmp_oid_compare(var.name, common, table.table_oid, common);
    if (order != 0)
        return {order < 0 ? TablePlace::BeforeRows : TablePlace::NotInTable};
    if (var.name_length <= root || var.name[root] == 0)
        return {TablePlace::BeforeRows};
    if (var.name[root] != 1)
        return {TablePlace::NotInTable};
    if (var.name_length == root + 1 || var.name[root + 1] == 0)
        return {TablePlace::BeforeRows};
    if (var.name[root + 1] > table.max_column)
        return {TablePlace::NotInTable};
    return {TablePlace::Cell, static_cast<unsigned>(var.name[root + 1]), var.name + root + 2,
            var.name_length - root - 2};
}

// Sets the varbind's name to the cell of `column` in `entry`'s row; false
// for a name longer than an OID can be.
bool name_cell(netsnmp_variable_list* var, const TableDefinition& table, unsigned column,
               const void* entry)
{
    const netsnmp_index& index = row_index_of(entry);
    oid name[MAX_OID_LEN];
    const size_t root = table.table_oid_length;
    if (root + 2 + index.len > MAX_OID_LEN)
        return false;
    memcpy(name, table.table_oid, root * sizeof(oid));
    name[root] = 1;
    name[root + 1] = column;
    memcpy(name + root + 2, index.oids, index.len * sizeof(oid));
    return snmp_set_var_objid(var, name, root + 2 + index.len) == 0;
}

// GET (and the first pass of a SET): the cell the OID names exactly; its
// index has one sub-identifier per index part. False when the request's
// other varbinds are not to be looked at (a SET that would create a row).
bool serve_exact(const TableRequestState& state, netsnmp_agent_request_info* reqinfo,
                 netsnmp_request_info* request)
{
    const TableDefinition& table = *state.table;
    netsnmp_variable_list* var = request->requestvb;
    const bool get = reqinfo->mode == MODE_GET;
    if (get && var->type != ASN_NULL) {
        netsnmp_set_request_error(reqinfo, request, SNMP_ERR_WRONGTYPE);
        return true;
    }
    const TablePlace place = place_of(*var, table);
    if (place.kind != TablePlace::Cell) {
        netsnmp_set_request_error(reqinfo, request, get ? SNMP_NOSUCHOBJECT : SNMP_ERR_NOTWRITABLE);
        return true;
    }
    if (place.index_length != table.index_count) {
        netsnmp_set_request_error(reqinfo, request, get ? SNMP_NOSUCHINSTANCE : SNMP_ERR_NOCREATION);
        return get;
    }
    if (!get)
        return true;  // a SET is accepted and changes nothing
    const void* entry = find_row_entry(state.container, place.index, place.index_length);
    const TableColumn* column = entry ? find_table_column(table, place.column) : nullptr;
    if (!entry)
        netsnmp_set_request_error(reqinfo, request, SNMP_NOSUCHINSTANCE);
    else if (!column)
        netsnmp_set_request_error(reqinfo, request, SNMP_NOSUCHOBJECT);
    else
        set_column_value(var, *column, entry);
    return true;
}

// GETNEXT and GETBULK: the first cell after the OID, column by column, rows
// in index order, columns without a value skipped. Nothing after it in the
// table leaves the varbind alone: the agent moves on to the next subtree.
void serve_next(const TableRequestState& state, netsnmp_request_info* request)
{
    const TableDefinition& table = *state.table;
    netsnmp_variable_list* var = request->requestvb;
    const TablePlace place = place_of(*var, table);
    if (place.kind == TablePlace::NotInTable)
        return;
    netsnmp_index after{place.index_length, const_cast<oid*>(place.index)};
    const bool within_column = place.kind == TablePlace::Cell && place.index_length > 0;
    for (unsigned number = place.kind == TablePlace::Cell ? place.column : 1;
         number <= table.max_column; ++number) {
        const TableColumn* column = find_table_column(table, number);
        const bool first_column = number == place.column;
        if (!column)
            continue;
        const void* entry = first_column && within_column ? CONTAINER_NEXT(state.container, &after)
                                                          : CONTAINER_FIRST(state.container);
        if (!entry)
            continue;
        if (name_cell(var, table, number, entry))
            set_column_value(var, *column, entry);
        return;
    }
}

}  // namespace

netsnmp_container* create_table_container(const char* factory_name, const char* container_name)
{
    // The name may be a colon-separated list, which the library tries from left to right.
    // "<name>:table_container" therefore picks a container type registered for that table if there
    // is one, and the general table_container otherwise.
    netsnmp_container* container = netsnmp_container_find(factory_name);
    if (!container)
        return nullptr;
    // The name is copied because the caller's string may be short-lived: register_container_table
    // passes a local one.
    container->container_name = strdup(container_name);
    // The comparison has to be in place before the first row is inserted, since a sorted container
    // both places and finds rows by it. The partial-index comparison is filled in only where the
    // factory left none.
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
    // The library passes magic back to the load and free callbacks, which is how load_table_cache
    // and free_table_cache get at the container.
    cache->magic = container;
    cache->flags = table.cache_flags;
    return cache;
}

int register_container_table(const TableDefinition& table)
{
    netsnmp_handler_registration* registration = create_registration(table, HANDLER_CAN_RONLY);
    if (!registration)
        return fail_registration("error creating handler registration for", table.name);

    const std::string factory = std::string(table.name) + ":table_container";
    const std::string name = std::string(table.name) + " container";
    netsnmp_container* container = create_table_container(factory.c_str(), name.c_str());
    if (!container) {
        netsnmp_handler_registration_free(registration);
        return fail_registration("error creating container for", table.name);
    }
    netsnmp_cache* cache = create_table_cache(table, container);
    if (!cache) {
        netsnmp_handler_registration_free(registration);
        release_table(container, true, nullptr, false);
        return fail_registration("error creating cache for", table.name);
    }
    return finish_registration(table, registration, container, true, cache, true);
}

netsnmp_container* shared_table_container(SharedTableStorage& storage)
{
    // A failed attempt leaves the pointer null, so the next call tries again; after the first
    // success the same container is returned from then on.
    if (!storage.container)
        storage.container = storage.make_container();
    return storage.container;
}

netsnmp_cache* shared_table_cache(SharedTableStorage& storage)
{
    if (!storage.cache) {
        // No cache is made without a container, because its magic would be null and
        // load_table_cache would reject every load.
        if (netsnmp_container* container = shared_table_container(storage))
            storage.cache = create_table_cache(storage.table, container);
    }
    return storage.cache;
}

int register_shared_container_table(SharedTableStorage& storage)
{
    const TableDefinition& table = storage.table;
    netsnmp_handler_registration* registration =
        create_registration(table, HANDLER_CAN_RONLY | HANDLER_CAN_NOT_CREATE);
    if (!registration)
        return fail_registration("error creating handler registration for", table.name);
    netsnmp_container* container = shared_table_container(storage);
    if (!container) {
        netsnmp_handler_registration_free(registration);
        return fail_registration("error creating container for", table.name);
    }
    netsnmp_cache* cache = shared_table_cache(storage);
    if (!cache) {
        netsnmp_handler_registration_free(registration);
        return fail_registration("error creating cache for", table.name);
    }
    return finish_registration(table, registration, container, false, cache, false);
}

const TableColumn* find_table_column(const TableDefinition& table, unsigned number)
{
    // The columns may be listed in any order, as the scan compares numbers and not positions. If a
    // number appears twice, the first description is used.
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
    TableRequestState* state = request_state(table, requests);
    if (!state) {
        // A handler registered without the recipe has no rows to give.
        if (reqinfo->mode != MODE_GET)
            return SNMP_ERR_NOERROR;
        for (netsnmp_request_info* request = requests; request; request = request->next) {
            if (request->processed)
                continue;
            snmp_log(LOG_ERR, "could not extract table entry or info for %s\n", table.name);
            snmp_set_var_typed_value(request->requestvb, ASN_NULL, nullptr, 0);
        }
        return SNMP_ERR_NOERROR;
    }
    if (!checks_cache(reqinfo->mode))
        return SNMP_ERR_NOERROR;  // a SET's later passes: nothing to change
    check_cache(*state, reqinfo);
    const bool next = reqinfo->mode == MODE_GETNEXT || reqinfo->mode == MODE_GETBULK;
    for (netsnmp_request_info* request = requests; request; request = request->next) {
        if (request->processed)
            continue;
        if (next)
            serve_next(*state, request);
        else if (!serve_exact(*state, reqinfo, request))
            break;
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
    // Only the rows are meant to go. The container itself has to survive, because the cache's
    // magic still points to it and the next load fills it again.
    empty_table_container(static_cast<netsnmp_container*>(magic));
}
