// The ESXi disk name of every SAS drive: each controller's adapter in
// "localcli storage core adapter list" (found by its PCI address), then the
// paths of "localcli storage core path list" on that adapter, whose target
// identifier is the drive's SAS address, or whose disk answers with the
// drive's serial number.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/storage_listings.h"
#include "tvxScsi/data_access/sas_records.h"

// ---- line rules -----------------------------------------------------------------

// A path UID on a SAS adapter ("sas.<adapter>-sas.<target>-<device UID>"):
// the adapter identifier, the target's SAS address in upper case, and the
// device's name (up to a ":" or the end of the word).
struct SasPathUid {
    std::string adapter;
    std::string target_address;
    std::string device;
};
std::optional<SasPathUid> parse_sas_path_uid(std::string_view uid);

// ---- matching -------------------------------------------------------------------

// Gives each controller the UID of the SAS adapter (a UID that begins
// "sas.") at its PCI bus, device and function; an empty UID when the adapter
// list has none there.
void match_adapter_uids(std::vector<SasController>& controllers,
                        std::span<const StorageAdapterLine> adapters);
// Gives the drives the disk paths of the listed paths on their adapter.
// `read_serial` reads a disk's unit serial number (0 or 1, as get_unit_sn).
using DiskSerialReader = int (*)(const char* path, char* serial, size_t size);
void match_disk_paths(std::vector<SasController>& controllers, std::span<const StoragePath> paths,
                      DiskSerialReader read_serial);

// Takes both listings (their shared snapshots) and matches them (the
// engine's refresh).
void sas_match_os_names(std::vector<SasController>& controllers);
