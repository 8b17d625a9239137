// File systems of the host, one row per data line of ESXi's "df" (sizes in
// bytes): the data behind tvxHoFileSysTable.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstdint>
#include <string_view>

#include "common/table_rows.h"

struct FileSysEntry {
    RowIndex<1> row;
    int64_t index;              // 0 for the first data line, then 1, 2, ...
    char file_system[1024];     // first field
    char mount_point[1024];     // sixth field
    int64_t size_mb;            // second field (bytes) / 1048576
    int64_t used_mb;            // third field (bytes) / 1024 / 1024
    int64_t percent_used;       // fifth field without its "%"
    int64_t further_count;      // never filled: -1
    int64_t further_count_2;    // never filled: -1
};

// A new row with every number at -1.
FileSysEntry* netsnmp_filesys_entry_create(int64_t index);

// The six blank-separated fields of a df data line, uncut.
struct DfLine {
    std::string_view file_system, size, used, available, percent_used, mount_point;
};

// False when the line does not hold six fields; such a line gives no row.
bool split_df_line(std::string_view line, DfLine* fields);

// True for the heading of ESXi's df with sizes in bytes ("Filesystem Bytes
// Used Available Use% ..."); the rows of any other layout (df -h, sizes in
// kilobytes) would be misread.
bool is_byte_count_heading(std::string_view heading);

// Fills everything but the index, each field cut to its width.
void fill_filesys_entry(const DfLine& fields, FileSysEntry* entry);

// Runs "df" and inserts one row per data line; 0, or -1 when df cannot be
// started, prints another layout (no row, one log line) or a row cannot be
// allocated (the rows inserted so far stay).
int netsnmp_arch_filesys_table_container_load(netsnmp_container* container);

// The load on `container`, or on the table's own container when nullptr is
// given (which a failed load releases again). The container, or nullptr.
netsnmp_container* netsnmp_filesys_table_container_load(netsnmp_container* container);

// The table's container, created on the first call.
netsnmp_container* netsnmp_filesys_table_container();

// Empties the container, freeing every row.
void netsnmp_filesys_table_container_free_items(netsnmp_container* container);
