// The one way every MIB table of the agent is built: a container of row
// entries, a net-snmp cache that refills the container when it has
// expired, and one handler that serves a request in two steps: the cache
// check (once per request) and the row lookup, which finds the cell a GET
// names or the one a GETNEXT comes to and serves the entry's field as the
// table's columns say. It does for these tables what net-snmp's table,
// cache and container-table helpers did, without their allocations and
// data lists on every request.
//
// A table module keeps the functions its MIB names: initialize_table_<T>
// and <T>_createEntry are its own, <T>_handler, <T>_cache_load and
// <T>_cache_free come from TABLE_RECIPE_FUNCTIONS over its TableDefinition;
// only its columns, its index and its data gathering are its own.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

// How a column's value is kept in the row entry.
enum class ColumnStorage : unsigned char {
    Integer,           // int64_t field, served as the column's integer type (a Counter64's
                       // 64 bits kept in it as they are)
    Text,              // char array, served with its current string length
    TextWithLength,    // char array with its used length (size_t) beside it
    Bytes,             // fixed-size octets, served whole (DateAndTime)
    ObjectId,          // oid array with its length (size_t) beside it
    ConstantInteger,   // the same value in every row
    ConstantText,      // the same text in every row
    ConstantObjectId,  // the same OID in every row
    Computed,          // derived from the entry's fields when served
};

// Sets the value of a computed column from the entry.
using ComputeColumn = void (*)(netsnmp_variable_list* var, const void* entry);

// One column: its number, the ASN.1 type it is served as, and where its value
// lives. Build these with the TABLE_*_COLUMN macros and constant_*_column().
struct TableColumn {
    unsigned number;
    u_char type;
    ColumnStorage storage;
    size_t offset;         // of the field in the entry
    size_t size;           // bytes of a text/octet field, sub-identifiers of an OID field
    size_t length_offset;  // of the stored length (TextWithLength, ObjectId)
    long long constant;
    const void* constant_data;
    size_t constant_length;  // bytes of constant text, sub-identifiers of a constant OID
    ComputeColumn compute;
};

namespace table_recipe_detail {
template <class Field>
constexpr size_t integer_field_size()
{
    static_assert(std::is_same_v<Field, int64_t>, "integer columns are kept as int64_t");
    return sizeof(Field);
}
template <class Field>
constexpr size_t length_field_offset(size_t offset)
{
    static_assert(std::is_same_v<Field, size_t>, "stored lengths are size_t");
    return offset;
}
template <class Field, size_t Element>
constexpr size_t array_element_offset()
{
    static_assert(std::is_array_v<Field> && std::rank_v<Field> == 1,
                  "array-element columns are served from a one-dimensional array");
    static_assert(std::is_same_v<std::remove_extent_t<Field>, int64_t>,
                  "integer columns are kept as int64_t");
    static_assert(Element < std::extent_v<Field>, "the element lies beyond the array");
    return Element * sizeof(int64_t);
}
}  // namespace table_recipe_detail

#define TABLE_INTEGER_COLUMN(number, asn_type, Entry, field)                                    \
    TableColumn{number, asn_type, ColumnStorage::Integer, offsetof(Entry, field),               \
                table_recipe_detail::integer_field_size<decltype(Entry::field)>(), 0, 0,        \
                nullptr, 0, nullptr}
// Element `element` (a constant) of an int64_t array field, such as one of
// an adapter's counters.
#define TABLE_ARRAY_COLUMN(number, asn_type, Entry, field, element)                             \
    TableColumn{number, asn_type, ColumnStorage::Integer,                                       \
                offsetof(Entry, field) +                                                        \
                    table_recipe_detail::array_element_offset<decltype(Entry::field), element>(), \
                sizeof(int64_t), 0, 0, nullptr, 0, nullptr}
#define TABLE_TEXT_COLUMN(number, Entry, field)                                                 \
    TableColumn{number, ASN_OCTET_STR, ColumnStorage::Text, offsetof(Entry, field),             \
                sizeof(Entry::field), 0, 0, nullptr, 0, nullptr}
#define TABLE_TEXT_LENGTH_COLUMN(number, Entry, field, length_field)                            \
    TableColumn{number, ASN_OCTET_STR, ColumnStorage::TextWithLength, offsetof(Entry, field),   \
                sizeof(Entry::field),                                                           \
                table_recipe_detail::length_field_offset<decltype(Entry::length_field)>(        \
                    offsetof(Entry, length_field)),                                             \
                0, nullptr, 0, nullptr}
#define TABLE_BYTES_COLUMN(number, Entry, field)                                                \
    TableColumn{number, ASN_OCTET_STR, ColumnStorage::Bytes, offsetof(Entry, field),            \
                sizeof(Entry::field), 0, 0, nullptr, 0, nullptr}
#define TABLE_OID_COLUMN(number, Entry, field, length_field)                                    \
    TableColumn{number, ASN_OBJECT_ID, ColumnStorage::ObjectId, offsetof(Entry, field),         \
                sizeof(Entry::field) / sizeof(oid),                                             \
                table_recipe_detail::length_field_offset<decltype(Entry::length_field)>(        \
                    offsetof(Entry, length_field)),                                             \
                0, nullptr, 0, nullptr}

constexpr TableColumn constant_integer_column(unsigned number, u_char type, long long value)
{
    return {number, type, ColumnStorage::ConstantInteger, 0, 0, 0, value, nullptr, 0, nullptr};
}

template <size_t N>
constexpr TableColumn constant_text_column(unsigned number, const char (&text)[N])
{
    return {number, ASN_OCTET_STR, ColumnStorage::ConstantText, 0, 0, 0, 0, text, N - 1, nullptr};
}

template <size_t N>
constexpr TableColumn constant_oid_column(unsigned number, const oid (&value)[N])
{
    return {number, ASN_OBJECT_ID, ColumnStorage::ConstantObjectId, 0, 0, 0, 0, value, N, nullptr};
}

constexpr TableColumn computed_column(unsigned number, u_char type, ComputeColumn compute)
{
    return {number, type, ColumnStorage::Computed, 0, 0, 0, 0, nullptr, 0, compute};
}

// Everything particular to one table that the recipe needs.
struct TableDefinition {
    const char* name;  // registration name; every message of the recipe carries it
    const oid* table_oid;
    size_t table_oid_length;
    // ASN types of the index parts, in order: integer types of one
    // sub-identifier each (INTEGER, Unsigned32).
    const u_char* index_types;
    size_t index_count;
    unsigned max_column;  // columns run from 1 to this
    const TableColumn* columns;
    size_t column_count;
    int cache_timeout;  // seconds
    int cache_flags;    // NETSNMP_CACHE_* as the table needs
    Netsnmp_Node_Handler* handler;
    NetsnmpCacheLoad* cache_load;
    NetsnmpCacheFree* cache_free;
    // The module's data-access load: fills the container; 0 or -1.
    int (*container_load)(netsnmp_container* container);
    // Registered read-write: a SET is accepted and changes nothing (the
    // column handler acts on GET only).
    bool accepts_set = false;
};

// The cache flag sets the tables use.
inline constexpr int kCacheRebuildEachLoad = NETSNMP_CACHE_DONT_INVALIDATE_ON_SET;  // 0x01
inline constexpr int kCacheKeptPreloaded =
    NETSNMP_CACHE_DONT_INVALIDATE_ON_SET | NETSNMP_CACHE_DONT_FREE_EXPIRED |
    NETSNMP_CACHE_DONT_AUTO_RELEASE | NETSNMP_CACHE_PRELOAD;  // 0x1D
inline constexpr int kCacheRowsSurviveLoads =
    kCacheKeptPreloaded | NETSNMP_CACHE_DONT_FREE_BEFORE_LOAD;  // 0x1F

// Registers the table with its own container ("<name>:table_container",
// named "<name> container") and its own cache; a preloaded table (0x1D,
// 0x1F) is loaded before it is registered. Every failure is logged with the
// table's name and releases what was made; 0 or -1.
int register_container_table(const TableDefinition& table);

// The getter variant's container and cache: made on first use and handed
// out again afterwards, so that the module's data access and the
// registration share them. One per table, beside its definition.
struct SharedTableStorage {
    const TableDefinition& table;
    netsnmp_container* (*make_container)();  // called until it gives one
    netsnmp_container* container = nullptr;
    netsnmp_cache* cache = nullptr;
};
netsnmp_container* shared_table_container(SharedTableStorage& storage);
netsnmp_cache* shared_table_cache(SharedTableStorage& storage);

// Registers the getter variant over the shared container and cache; the
// registration also refuses row creation. 0 or -1.
int register_shared_container_table(SharedTableStorage& storage);

// A sorted container from a factory name such as "swrun_table:binary_array",
// given its name; nullptr on failure.
netsnmp_container* create_table_container(const char* factory_name, const char* container_name);

// The table's cache over `container` (its magic pointer), with the table's
// time-out and flags; nullptr on failure.
netsnmp_cache* create_table_cache(const TableDefinition& table, netsnmp_container* container);

// The body of every <T>_handler: the cache check, then for each varbind
// the row lookup and the column's value. GET answers noSuchObject for an
// OID outside the columns or a column without a value, noSuchInstance for
// a row that is not there; GETNEXT and GETBULK go on column by column in
// index order and leave a varbind with nothing after it to the next
// subtree. A read-write table accepts a SET of an existing row's cell and
// changes nothing.
int serve_table_columns(const TableDefinition& table, netsnmp_agent_request_info* reqinfo,
                        netsnmp_request_info* requests);

// The table's cache counts as loaded now, as after a load of its own: a
// load made outside the cache (a periodic check's) serves the requests
// that follow until the cache's time-out, instead of being made again by
// the first of them.
void mark_table_cache_loaded(const TableDefinition& table);

// The bodies of every <T>_cache_load and <T>_cache_free.
int load_table_cache(const TableDefinition& table, netsnmp_cache* cache, void* magic);
void free_table_cache(const TableDefinition& table, netsnmp_cache* cache, void* magic);

// Defines <T>_handler, <T>_cache_load and <T>_cache_free over
// T##_definition, the table's TableDefinition (declare the three in the
// table's header as Netsnmp_Node_Handler, NetsnmpCacheLoad and
// NetsnmpCacheFree). Use it at namespace scope of the table's source file.
#define TABLE_RECIPE_FUNCTIONS(T)                                                             \
    int T##_handler(netsnmp_mib_handler* /*handler*/,                                         \
                    netsnmp_handler_registration* /*reginfo*/,                                \
                    netsnmp_agent_request_info* reqinfo, netsnmp_request_info* requests)      \
    {                                                                                         \
        return serve_table_columns(T##_definition, reqinfo, requests);                        \
    }                                                                                         \
    int T##_cache_load(netsnmp_cache* cache, void* magic)                                     \
    {                                                                                         \
        return load_table_cache(T##_definition, cache, magic);                                \
    }                                                                                         \
    void T##_cache_free(netsnmp_cache* cache, void* magic)                                    \
    {                                                                                         \
        free_table_cache(T##_definition, cache, magic);                                       \
    }

// Sets `var` to the value of `column` in `entry`.
void set_column_value(netsnmp_variable_list* var, const TableColumn& column, const void* entry);

// The column description of `number`, or nullptr.
const TableColumn* find_table_column(const TableDefinition& table, unsigned number);
