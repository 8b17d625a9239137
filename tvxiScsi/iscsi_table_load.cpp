#include "tvxiScsi/iscsi_table_load.h"

#include "common/table_rows.h"

namespace {

constexpr oid kLargestIndexPart = 0xFFFFFFFF;  // Unsigned32

struct LargestUnder {
    const oid* prefix;
    size_t prefix_length;
    oid largest = 0;
};

void note_last_part(void* row, void* context)
{
    auto& search = *static_cast<LargestUnder*>(context);
    const netsnmp_index& index = row_index_of(row);
    if (index.len != search.prefix_length + 1)
        return;
    for (size_t i = 0; i < search.prefix_length; ++i)
        if (index.oids[i] != search.prefix[i])
            return;
    if (index.oids[search.prefix_length] > search.largest)
        search.largest = index.oids[search.prefix_length];
}

}  // namespace

std::vector<void*> container_rows(netsnmp_container* container)
{
    std::vector<void*> rows;
    CONTAINER_FOR_EACH(
        container, [](void* row, void* list) { static_cast<std::vector<void*>*>(list)->push_back(row); },
        &rows);
    return rows;
}

oid free_last_index_part(netsnmp_container* container, const oid* prefix, size_t prefix_length,
                         oid wanted)
{
    std::vector<oid> index(prefix, prefix + prefix_length);
    index.push_back(wanted);
    if (!find_row_entry(container, index.data(), index.size()))
        return wanted;
    LargestUnder search{prefix, prefix_length};
    CONTAINER_FOR_EACH(container, note_last_part, &search);
    return search.largest < kLargestIndexPart ? search.largest + 1 : 0;
}

void remove_row_entry(netsnmp_container* container, void* entry)
{
    CONTAINER_REMOVE(container, entry);
    free_row_entry(entry);
}

void serve_empty_oid(netsnmp_variable_list* var, const void* /*entry*/)
{
    snmp_set_var_typed_value(var, ASN_OBJECT_ID, nullptr, 0);
}
