// The controllers: how many the PCI inventory holds, which of them answer
// on the LSI MPT control devices, and what each says about itself.
#pragma once

#include <string>
#include <vector>

#include "tvxScsi/data_access/sas_records.h"

// The control devices: controllers listed in "/proc/mpt" answer on the
// first, the rest on the second.
inline constexpr const char* kMptControlDevice = "/dev/mptctl_sas";
inline constexpr const char* kMpt2ControlDevice = "/dev/mpt2ctl";
inline constexpr const char* kMptProcDirectory = "/proc/mpt";

// The PCI functions of base class mass storage whose subclass is SCSI or SAS.
int count_sas_hosts();

// Where the controller at each enumeration position answers.
struct ControllerAddress {
    std::string device;
    uint32_t controller_number;
};
// The addresses of positions 0 .. host_count - 1: the "iocN" entries of
// /proc/mpt (in name order) on the first control device, then controller
// numbers 0, 1, ... on the second. `ioc_names` are the entry names.
std::vector<ControllerAddress> controller_addresses(const std::vector<std::string>& ioc_names,
                                                    int host_count);

// Opens and probes every position once; the controllers that answer, by
// position. At most `limit` are kept; the rest are closed and logged.
std::vector<SasController> sas_enumerate_controllers(int host_count, size_t limit);

// Re-reads the controller's identity, status and slot, resets its
// conditions and clears the marks of the previous scan.
void sas_scan_controller_identity(SasController& controller);
