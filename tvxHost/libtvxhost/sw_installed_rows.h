// Rows of the installed-software tables, built from the installed-software
// list at every load of hrSWInstalledTable and tvxHoSwVer.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstdint>

#include "common/table_rows.h"

struct HrSWInstalledEntry {
    RowIndex<1> row;
    int64_t hrSWInstalledIndex;  // position in the list, from 1
    char hrSWInstalledName[64];  // first word of the component's name
    int64_t hrSWInstalledType;   // 3 deviceDriver, 4 application
    unsigned char hrSWInstalledDate[8];
};

HrSWInstalledEntry* hrSWInstalledTable_createEntry(netsnmp_container* container, int64_t index);
int hrSWInst(netsnmp_container* container);

struct SwVerEntry {
    RowIndex<1> row;
    int64_t tvxHoSwVerIndex;  // counts the components that pass the name filter
    int64_t tvxHoSwVerStatus;
    int64_t tvxHoSwVerType;
    char tvxHoSwVerName[256];
    char tvxHoSwVerDescription[512];  // the component's summary
    unsigned char tvxHoSwVerDate[8];
    char tvxHoSwVerLocation[256];
    char tvxHoSwVerVersion[256];
};

SwVerEntry* tvxHoSwVer_createEntry(netsnmp_container* container, int64_t index);
int tvxHoSwVerTbl(netsnmp_container* container);
