// tvxIdeAtaDiskTable (tvxEnterprise.14.2.4.1): one row per ATA disk of the
// SATA controller, indexed by controller (1) and the disk's index. Every
// refresh reads each disk through its node; a status change sends trap
// 14004. A disk the host no longer lists shows failed for one refresh, with
// its trap, and its row leaves at the next. check_ide_drv_status refreshes
// every 60 s while the main loop turns; requests alone at most every 300 s.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <cstdint>
#include <ctime>

#include "common/table_recipe.h"
#include "common/table_rows.h"
#include "tvxIde/data_access/ata_disk_health.h"
#include "tvxIde/data_access/ide_disks.h"

inline constexpr long kTvxIdeAtaDiskStatusTrap = 14004;
inline constexpr int kIdeDiskCheckInterval = 60;    // s, the periodic check
inline constexpr int kIdeDiskRefreshInterval = 300;  // s, between rescans through requests

// Media types and SSD wear states as the disk table serves them.
inline constexpr int kMediaNotSsd = 2;
inline constexpr int kMediaSsd = 3;
inline constexpr int kWearOther = 1;
inline constexpr int kWearOk = 2;
inline constexpr int kWearUsed95Percent = 4;
inline constexpr int kWearUsed98Percent = 5;
inline constexpr int kWearWornOut = 6;

struct tvxIdeAtaDiskEntry {
    RowIndex<2> row;
    int64_t controllerIndex;
    int64_t diskIndex;
    char model[41];
    char fwRev[9];
    char serialNumber[41];
    int64_t status;
    int64_t condition;
    int64_t capacity;
    int64_t smartEnabled;  // 2 when the last SMART status query answered, else 1
    int64_t column12;      // disk index + 4
    char osName[256];
    int64_t mediaType;
    int64_t ssdWearStatus;
    int64_t powerOnHours;
    int64_t ssdPercentUsed;
    int64_t ssdRemainingHours;
    int64_t currentTemperature;
    int64_t thresholdTemperature;
    int64_t column25;
    int64_t column26;
    int64_t previousStatus;  // the status before this refresh
    bool departed;           // the host no longer lists the disk: the row leaves at the next refresh
    bool reportStatus;       // this refresh sends the status even if it did not change
};

extern const TableDefinition tvxIdeAtaDiskTable_definition;
extern time_t tvxIde_timeToScan;

void initialize_table_tvxIdeAtaDiskTable();
Netsnmp_Node_Handler tvxIdeAtaDiskTable_handler;
NetsnmpCacheLoad tvxIdeAtaDiskTable_cache_load;
NetsnmpCacheFree tvxIdeAtaDiskTable_cache_free;

// A new row for `disk` (controller index c): its identity columns as the
// listing gave them, status and condition ok.
tvxIdeAtaDiskEntry* tvxIdeAtaDiskTable_createEntry(netsnmp_container* container, oid controller,
                                                   const SataDiskRecord& disk);

// One refresh of a row: what the disk's node gave (`readings`), or, when
// it could not be opened or gave no SMART status, its path state `dstate`.
void refresh_idedisk_entry(tvxIdeAtaDiskEntry* entry, const AtaDiskReadings& readings,
                           const char* dstate);

// The SSD wear state of a percentage-used indicator (kAtaValueUnknown: other).
int ssd_wear_status(int64_t percentage_used);

// The disk loader: rescans when forced or when the refresh interval has
// passed, refreshes every disk's row, reports the disks that left, and
// rolls the rows up into the group. -1 when the scan found no disks, or
// could not read the listings (then the rows and the group's condition
// stay as they are).
int netsnmp_arch_idedisk_container_load(netsnmp_container* container);

// The periodic check: every 60 s, a forced disk load.
int check_ide_drv_status();
