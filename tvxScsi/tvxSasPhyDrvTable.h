// tvxSasPhyDrvTable (tvxEnterprise.5.5.2.1): one row per physical drive of
// every SAS controller, indexed by the controller's row (h) and the drive's
// object number on it (d). Rows survive between loads: a drive whose
// status changes sends trap 5022; a drive the engine has dropped (it showed
// missing for one refresh) leaves the table. Every load rolls the drives'
// conditions and the controllers' overall conditions up into the group.
// check_sasdrv_status forces an engine refresh and a load every 120 s while
// the main loop turns.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <cstdint>
#include <ctime>
#include <string_view>

#include "common/table_recipe.h"
#include "common/table_rows.h"

// The engine's records (tvxScsi/data_access/sas_records.h).
struct SasDrive;

inline constexpr long kTvxSasPhyDrvStatusChangeTrap = 5022;
inline constexpr int kSasDriveCheckInterval = 120;  // s

struct tvxSasPhyDrvEntry {
    RowIndex<2> row;
    int64_t hbaIndex;
    int64_t drvIndex;
    char locationString[81];
    char model[41];
    int64_t status;
    int64_t condition;
    char fwRev[9];
    int64_t capacity;  // MiB
    int64_t usedReallocs;
    char serialNumber[41];
    int64_t memberLogDrv;
    int64_t rotationalSpeed;
    char osName[256];
    int64_t placement;
    int64_t hotPlug;
    int64_t drvType;
    char sasAddress[17];
    int64_t mediaType;
    int64_t ssdWearStatus;
    int64_t powerOnHours;  // 4294967295 when not available
    int64_t ssdWearUsed;
    int64_t ssdRemainingHours;
    int64_t vendorState;
    int64_t vendorValue1;
    int64_t vendorValue2;
    int64_t currentTemperature;
    int64_t thresholdTemperature;
    char boxProduct[17];
    char boxRevision[8];
    char boxVendor[9];
    char boxSerialNumber[24];
    int64_t oldStatus;  // the status before the latest load
};

extern const TableDefinition tvxSasPhyDrvTable_definition;

// The periodic check's next turn, and whether the next drive load is the
// first since the engine started: drives it finds start from ok (a trap
// only when they are not), drives found later from other (always a trap).
extern time_t tvxScsi_timeToScan;
extern int tvxSasPhyDrv_firstLoad;
// After the engine's start-up: the first check in 120 s, the next load the first.
void start_sas_drive_checks();

void initialize_table_tvxSasPhyDrvTable();
Netsnmp_Node_Handler tvxSasPhyDrvTable_handler;
NetsnmpCacheLoad tvxSasPhyDrvTable_cache_load;
NetsnmpCacheFree tvxSasPhyDrvTable_cache_free;

tvxSasPhyDrvEntry* tvxSasPhyDrvTable_createEntry(netsnmp_container* container, oid hba, oid drive);

// Where a drive sits, from its location text: 2 internal when the port part
// after "Port " ends in I (Port 1I), 3 external (Port 2E), 1 otherwise.
int sas_drive_placement(std::string_view location);

// The columns a drive record gives (everything but the temperatures).
void fill_sasphydrv_columns(tvxSasPhyDrvEntry* row, const SasDrive& drive);
// Fills one row from its drive: the record's columns, then the temperatures
// read through the drive's OS node (0 when it cannot be read).
void load_Disk_Data(tvxSasPhyDrvEntry* row, const SasDrive& drive);

// The drive loader: refreshes the engine when due and loads a row for every
// drive of every controller row, sending trap 5022 for each status change,
// then rolls the drives and controllers up into the group. 1; 0 when the
// controller table is not registered; -1 when the engine is held by a load
// further up (a trap's event pass: the rows stay as they are).
int netsnmp_arch_sasphydrv_container_load(netsnmp_container* container);

// The main loop's step 1: every 120 s a forced engine refresh and a drive
// load. Returns 0.
int check_sasdrv_status();
