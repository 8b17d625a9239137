#include "tvxHost/libtvxhost/filesys.h"

#include <cstdio>

#include "common/host_lines.h"
#include "common/table_recipe.h"
#include "common/text_field.h"
#include "common/text_scan.h"
#include "host/command.h"
#include "tvxHost/libtvxhost/layout_refusal.h"

namespace {

constexpr size_t kDfLineMax = 3072;
// Widths of the df fields as the row keeps them.
constexpr size_t kNumberFieldWidth = 31;
constexpr size_t kPercentFieldWidth = 4;

netsnmp_container* g_filesys_container = nullptr;
LayoutRefusal g_df_layout("df");

std::string_view cut(std::string_view field, size_t width)
{
    return field.substr(0, width);
}

}  // namespace

FileSysEntry* netsnmp_filesys_entry_create(int64_t index)
{
    auto* entry = allocate_row_entry<FileSysEntry>();
    if (!entry)
        return nullptr;
    set_row_index(entry->row, {static_cast<oid>(index)});
    entry->index = index;
    entry->size_mb = entry->used_mb = entry->percent_used = -1;
    entry->further_count = entry->further_count_2 = -1;
    return entry;
}

bool split_df_line(std::string_view line, DfLine* fields)
{
    fields->file_system = next_word(line);
    fields->size = next_word(line);
    fields->used = next_word(line);
    fields->available = next_word(line);
    fields->percent_used = next_word(line);
    fields->mount_point = next_word(line);
    return !fields->mount_point.empty();
}

bool is_byte_count_heading(std::string_view heading)
{
    for (const std::string_view expected : {"Filesystem", "Bytes", "Used", "Available", "Use%"})
        if (next_word(heading) != expected)
            return false;
    return true;
}

void fill_filesys_entry(const DfLine& fields, FileSysEntry* entry)
{
    copy_text_field(entry->file_system, fields.file_system);
    copy_text_field(entry->mount_point, fields.mount_point);
    entry->size_mb = leading_decimal(cut(fields.size, kNumberFieldWidth)) / 1048576;
    entry->used_mb = leading_decimal(cut(fields.used, kNumberFieldWidth)) / 1024 / 1024;
    std::string_view percent = cut(fields.percent_used, kPercentFieldWidth);
    percent.remove_suffix(percent.empty() ? 0 : 1);  // the "%"
    entry->percent_used = leading_decimal(percent);
}

int netsnmp_arch_filesys_table_container_load(netsnmp_container* container)
{
    LineReader reader = LineReader::command("df", kDfLineMax);
    if (!reader.is_open()) {
        fprintf(stderr, "filesys_table: Unable to popen \n");
        return -1;
    }
    CutLines lines(reader, kDfLineMax);
    std::string_view line;
    if (lines.next(line)) {  // the heading
        if (!is_byte_count_heading(line)) {
            g_df_layout.refused();
            return -1;
        }
        g_df_layout.accepted();
    }

    int64_t row_number = -1;
    while (lines.next(line)) {
        DfLine fields;
        if (!split_df_line(line, &fields))
            continue;
        FileSysEntry* entry = netsnmp_filesys_entry_create(++row_number);
        if (!entry) {
            fprintf(stderr, "Unable to allocate an entry for filesys table !!\n");
            return -1;
        }
        fill_filesys_entry(fields, entry);
        insert_row_entry(container, entry);
    }
    DEBUGMSGTL(("filesys", "loaded %d entries for filesys info \n",
                static_cast<int>(CONTAINER_SIZE(container))));
    return 0;
}

netsnmp_container* netsnmp_filesys_table_container()
{
    if (!g_filesys_container)
        g_filesys_container = create_table_container("filesys_table:table_container",
                                                     "filesys_table:table_container");
    return g_filesys_container;
}

netsnmp_container* netsnmp_filesys_table_container_load(netsnmp_container* container)
{
    if (container) {
        netsnmp_arch_filesys_table_container_load(container);
        return container;
    }
    const bool created_here = g_filesys_container == nullptr;
    container = netsnmp_filesys_table_container();
    if (!container) {
        snmp_log(LOG_ERR, "no container specified/found for filesys table\n");
        return nullptr;
    }
    if (netsnmp_arch_filesys_table_container_load(container) != 0 && created_here) {
        netsnmp_filesys_table_container_free_items(container);
        CONTAINER_FREE(container);
        g_filesys_container = nullptr;
        return nullptr;
    }
    return container;
}

void netsnmp_filesys_table_container_free_items(netsnmp_container* container)
{
    empty_table_container(container);
}
