// tvxFcaHostCntlrTable (tvxEnterprise.16.2.7.1): one row per port of every
// FC adapter, indexed by the port's 1-based position in the adapter table.
// Rows live until the agent stops; a row whose status changes sends trap
// 16028 (tvxFcaHostCntlrStatusChange), and every load rolls the rows up into
// the group's condition.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <cstdint>
#include <ctime>

#include "common/table_recipe.h"
#include "common/table_rows.h"
#include "tvxFca/data_access/tvxfca.h"

inline constexpr long kTvxFcaTrapStatusChange = 16028;
// The status of a port whose state the latest update could not read
// (other: the port state is not known); its condition is degraded.
inline constexpr int kFcaStatusNotRead = 1;
inline constexpr int kFcaCheckInterval = 120;  // seconds

struct tvxFcaHostCntlrEntry {
    RowIndex<1> row;
    int64_t index;
    int64_t slot;
    int64_t model;
    int64_t status;
    int64_t condition;  // also the overall condition (column 8)
    unsigned char wwn[16];   // the node WWN text; zero octets while unread
    char serialNumber[128];
    char hwLocation[32];     // "Slot N"
    unsigned char wwpn[16];  // the port WWN text
    char firmwareVersion[64];
    char optionRomVersion[64];
    char pciAddress[16];     // "dddd:bb:dd.f"
    int64_t previousStatus;  // at the previous load
};

extern const TableDefinition tvxFcaHostCntlrTable_definition;

void initialize_table_tvxFcaHostCntlrTable();
Netsnmp_Node_Handler tvxFcaHostCntlrTable_handler;
NetsnmpCacheLoad tvxFcaHostCntlrTable_cache_load;
NetsnmpCacheFree tvxFcaHostCntlrTable_cache_free;

tvxFcaHostCntlrEntry* tvxFcaHostCntlrTable_createEntry(netsnmp_container* container, oid index);

// The port-state translation of a load: a port that was down at the first
// load and has not been online since reads as unknown (1); once it has been
// online, a later drop shows as it is. Updates `previous` (-1 before the
// first load) and returns the state the row reports.
uint32_t translate_fc_port_state(uint32_t state, int32_t* previous);
// The row's status for a (translated) port state, and the condition for a status.
int fca_status_for_port_state(uint32_t state);
int fca_condition_for_status(int status);

// Every column of row `index` from its adapter-table entry; the entry's
// model name and translated port state are written back into it. A port
// whose state was not read shows kFcaStatusNotRead and degraded.
void fill_fcahc_entry(tvxFcaHostCntlrEntry* row, FcHbaEntry& entry, int index);

// The loader: updates the adapter table from the inventory that waits (or,
// without one, from one taken now), holding its mutex, and loads a row for
// every entry, sending each row's trap when its status changed. -1 when
// the mutex is held (a load nested in a trap's event pass: the rows stay as
// they are) or there is no adapter table; the group's condition is then
// degraded when the adapters go unwatched (fc_adapters_unwatched()).
int netsnmp_arch_fcahc_container_load(netsnmp_container* container);

// The main loop's periodic check: every 120 s it starts a refresh (the HBA
// child); at each of its turns it loads the inventory a refresh handed
// back, and the table's cache then counts as loaded. Returns 0.
extern time_t tvxFca_timeToScan;
int check_FcaHostCntlr_status();

// Stops watching a refresh's records (module shutdown, before tvxFca_deinit).
void shutdown_table_tvxFcaHostCntlrTable();
