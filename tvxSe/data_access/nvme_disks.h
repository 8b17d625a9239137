// The host's NVMe disks: one scan asks the NVMe driver for its adapters
// and, for each online one, asks its controller for identity, capacity,
// health and temperature threshold, then finds where it is. The records of
// the last scan and the disks' overall condition are kept here for the
// PCIe disk table and its scalar.
#pragma once

#include <cstdint>
#include <span>

#include "host/esxi/nvme_mgmt.h"

// Conditions of a disk record.
inline constexpr int64_t kNvmeDiskOffline = 0;

struct NvmeDiskRecord {
    // The row's index: the controller's PCI address, or, when no listing
    // gives it, an index of its own from its adapter number.
    uint32_t bus;
    uint32_t device;
    uint32_t function;
    char adapterName[256];
    char model[256];
    char serialNumber[256];
    char firmwareRevision[256];
    char location[256];
    uint64_t capacityMb;
    int64_t temperature;           // °C
    int64_t temperatureThreshold;  // °C, when known
    bool thresholdKnown;           // the Temperature Threshold feature was read
    // What this scan read of the controller: nothing when its interface did
    // not open; the fields of a part not read are cleared, not known.
    bool opened;
    bool identityRead;  // model, serial number, firmware revision
    bool capacityRead;
    bool healthRead;    // temperature, wear, power-on hours, percentage used
    int64_t condition;  // offline (0), ok (2) or degraded (3)
    int64_t wearStatus;
    int64_t powerOnHours;
    int64_t percentUsed;
};

// Keeps the firmware's slot and device records for the disks' locations
// (module start) and frees them (shutdown).
void pcie_disk_data_init();
void pcie_disk_data_deinit();

// Scans the disks: the number of adapters of this scan, or -1 when the
// driver's adapter list cannot be read (the last scan's records and the
// overall condition then stay as they were).
int get_nvme_disks();
// The records of the last scan, one per adapter in the driver's order.
std::span<const NvmeDiskRecord> nvme_disk_records();

// The worst condition of the online disks of the last scan (ok when none).
int pcie_disk_overall_condition();

// The condition of a disk from what its controller said: degraded when it
// is hotter than a known threshold, worn out, or reports a critical
// warning, and when its health could not be read at all.
int64_t nvme_disk_condition(const NvmeDiskRecord& record, bool critical_warning);

// The parts of a scan, for one opened adapter.
struct NvmeHandle;
void get_nvme_device_info(NvmeHandle* handle, NvmeDiskRecord* record);
// Returns whether the controller reported a critical warning.
bool get_nvme_device_log(NvmeHandle* handle, NvmeDiskRecord* record);
void get_nvme_device_temp_threshold(NvmeHandle* handle, NvmeDiskRecord* record);
