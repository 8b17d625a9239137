// tvxSePcieDiskTable (tvxEnterprise.1.2.23.1): one row per NVMe controller
// seen online since the agent started, keyed by its PCI address; rows live
// until the agent stops and keep their last values while their controller
// is offline. A controller that cannot be read keeps what it said last and
// shows degraded. The table's load sends the disk traps: 1017 when a
// disk's condition changes, 1015 and 1016 when its temperature crosses its
// threshold one way or the other, 1018 when its wear status changes.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <cstdint>
#include <ctime>

#include "common/table_recipe.h"
#include "common/table_rows.h"
#include "tvxSe/data_access/nvme_disks.h"

inline constexpr long kTvxSePcieDiskTrapTempFailed = 1015;
inline constexpr long kTvxSePcieDiskTrapTempOk = 1016;
inline constexpr long kTvxSePcieDiskTrapConditionChange = 1017;
inline constexpr long kTvxSePcieDiskTrapWearStatusChange = 1018;

// The threshold column of a disk whose threshold is not known.
inline constexpr int64_t kPcieDiskThresholdUnknown = -1;

// The disks are scanned again at most every 120 s, unless the periodic
// check forces it.
inline constexpr int kPcieDiskRefreshSeconds = 120;
inline constexpr int kPcieDiskScanSeconds = 120;
extern int forceRefreshNVMe;
extern time_t tvxSePcieDisk_timeToRefresh;
extern time_t tvxSePcieDisk_timeToScan;

struct tvxSePcieDiskEntry {
    RowIndex<3> row;  // bus, device, function
    int64_t bus;
    int64_t device;
    int64_t function;
    char model[256];
    char fwVersion[256];
    char serialNumber[256];
    int64_t capacityMb;
    int64_t condition;
    int64_t temperature;
    int64_t temperatureThreshold;
    char location[256];
    char adapterName[256];
    int64_t wearStatus;
    int64_t powerOnHours;
    int64_t percentUsed;
    int64_t thresholdKnown;  // without a threshold no temperature crosses it
    // The temperature last compared with a known threshold, and its value at
    // the previous load: a disk that crossed its threshold while the
    // threshold could not be read is reported once it can be again.
    int64_t comparedTemperature;
    int64_t previousCondition;
    int64_t previousTemperature;
    int64_t previousWearStatus;
};

extern const TableDefinition tvxSePcieDiskTable_definition;

void initialize_table_tvxSePcieDiskTable();
Netsnmp_Node_Handler tvxSePcieDiskTable_handler;
NetsnmpCacheLoad tvxSePcieDiskTable_cache_load;
NetsnmpCacheFree tvxSePcieDiskTable_cache_free;

tvxSePcieDiskEntry* tvxSePcieDiskTable_createEntry(netsnmp_container* container, oid bus,
                                                   oid device, oid function);
// Takes in what the scan read of the disk; what it could not read stays as
// the row had it.
void fill_pcie_disk_entry(tvxSePcieDiskEntry* entry, const NvmeDiskRecord& record);

// The trap a wear status change sends: 1018 when the status differs from
// the one before (ok for a disk not read before), 0 otherwise and for a
// disk still not read.
long pcie_disk_wear_status_trap(const tvxSePcieDiskEntry& row, int64_t previous);

// The trap a temperature change sends, if any: 1015 when the disk rose
// above its threshold, 1016 when it came back to it or below, 0 otherwise
// (and always without a known threshold). The row's compared temperature
// is this load's, `previous_temperature` the one before: a temperature
// that was not read with a known threshold crosses nothing.
long pcie_disk_temperature_trap(const tvxSePcieDiskEntry& row, int64_t previous_temperature);

// Scans the disks when the refresh time has come or a scan is forced, and
// brings the rows of the online controllers up to date; always 0.
int netsnmp_arch_pcie_disk_container_load(netsnmp_container* container);

// The main loop's NVMe step: every 120 s a forced load of the table.
int check_nvme_status();
