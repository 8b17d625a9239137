// tvxSasHbaTable (tvxEnterprise.5.5.1.1): one row per SAS controller of the
// engine, indexed by its 1-based position in pHbaList. The rows are built
// anew at every load of an expired cache; the controller list itself does
// not change after start-up.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <cstdint>

#include "common/table_recipe.h"
#include "common/table_rows.h"

// The engine's records (tvxScsi/data_access/sas_records.h).
struct SasController;

inline constexpr unsigned kSasHbaHwLocationColumn = 2;

struct tvxSasHbaEntry {
    RowIndex<1> row;
    int64_t index;
    char hwLocation[128];
    int64_t model;
    int64_t status;
    int64_t condition;
    int64_t overallCondition;
    char serialNumber[81];
    char fwVersion[17];
    char biosVersion[17];
    char pciAddress[16];  // "0000:bb:dd.f"
};

extern const TableDefinition tvxSasHbaTable_definition;

void initialize_table_tvxSasHbaTable();
Netsnmp_Node_Handler tvxSasHbaTable_handler;
NetsnmpCacheLoad tvxSasHbaTable_cache_load;
NetsnmpCacheFree tvxSasHbaTable_cache_free;

tvxSasHbaEntry* tvxSasHbaTable_createEntry(netsnmp_container* container, oid index);

// Every column of row `index` from its controller.
void fill_sashba_entry(tvxSasHbaEntry* row, const SasController& controller, int index);

// The controller loader: a row per controller of pHbaList (the engine
// refreshed first when due). -1 when the engine is held by a load further
// up (a trap's event pass) or there are no controllers.
int netsnmp_arch_sashba_container_load(netsnmp_container* container);

// The table's container (nullptr before registration).
netsnmp_container* sashba_container();
