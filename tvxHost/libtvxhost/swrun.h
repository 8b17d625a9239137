// Running user worlds of the host from ESXi's "ps -cCu": the data behind
// hrSWRunTable and tvxHoSwRunning, which read the same snapshot of the
// listing when their loads come within its sharing window.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/table_rows.h"

// One accepted ps line.
struct PsWorld {
    int64_t world_id;        // first number, under the "WID" heading
    std::string_view name;   // first word of the world name
    std::string_view path;   // command up to its first blank
    std::string_view parameters;
};

// The command column offset from the header: where its "Command" heading
// starts. False when the header does not name the columns the loads read,
// "WID", "CID", "World Name" and "Command" in that order (the output is not
// what the loads expect).
bool parse_ps_header(std::string_view header, size_t* command_offset);

// False for a line that gives no row: no "%d %d %s" at its start, a second
// number of 0, or an empty name. The views point into `line`.
bool parse_ps_line(std::string_view line, size_t command_offset, PsWorld* world);

struct HrSWRunEntry {
    RowIndex<1> row;
    int64_t hrSWRunIndex;  // the world ID
    char hrSWRunName[65];
    size_t hrSWRunName_len;
    char hrSWRunPath[128];
    size_t hrSWRunPath_len;
    char hrSWRunParameters[128];
    size_t hrSWRunParameters_len;
    int64_t hrSWRunType;
    int64_t hrSWRunStatus;
};

HrSWRunEntry* hrSWRunTable_createEntry(netsnmp_container* container, int64_t world_id);
int netsnmp_arch_hrSWRun_container_load(netsnmp_container* container);

struct SwRunningEntry {
    RowIndex<1> row;
    int64_t index;          // position in the filtered output, from 1
    char name[65];
    char world_id_text[24];  // the world ID in decimal
};

SwRunningEntry* netsnmp_swrun_entry_create(int64_t index);
int netsnmp_arch_swrun_container_load(netsnmp_container* container);
void netsnmp_swrun_table_container_free_items(netsnmp_container* container);
