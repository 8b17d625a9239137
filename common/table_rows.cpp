#include "common/table_rows.h"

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
