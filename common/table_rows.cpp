#include "common/table_rows.h"

int compare_row_indexes(const void* lhs, const void* rhs)
{
    const auto* left = static_cast<const netsnmp_index*>(lhs);
    const auto* right = static_cast<const netsnmp_index*>(rhs);
    const size_t common = left->len < right->len ? left->len : right->len;
    for (size_t i = 0; i < common; ++i)
        if (left->oids[i] != right->oids[i])
            return left->oids[i] < right->oids[i] ? -1 : 1;
    return left->len < right->len ? -1 : left->len > right->len ? 1 : 0;
}

void free_row_entry(void* entry)
{
    free(entry);
}

void empty_table_container(netsnmp_container* container)
{
    if (container)
        CONTAINER_CLEAR(container, [](void* entry, void*) { free_row_entry(entry); }, nullptr);
}

int insert_row_entry(netsnmp_container* container, void* entry)
{
    if (CONTAINER_INSERT(container, entry) != 0) {
        free_row_entry(entry);
        return -1;
    }
    return 0;
}

void* find_row_entry(netsnmp_container* container, const oid* index, size_t index_length)
{
    netsnmp_index key{index_length, const_cast<oid*>(index)};
    return CONTAINER_FIND(container, &key);
}
