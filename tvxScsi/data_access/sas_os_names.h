// The ESXi disk name of every SAS drive: each controller's adapter in
// "localcli storage core adapter list" (found by its PCI address), then the
// paths of "localcli storage core path list" on that adapter, whose target
// identifier is the drive's SAS address, or whose disk answers with the
// drive's serial number.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tvxScsi/data_access/sas_records.h"

// ---- line rules -----------------------------------------------------------------

// One SAS adapter line of the adapter list: its PCI address (the text in
// parentheses, "(0000:3b:00.0)", hexadecimal as the host prints it) and its
// UID (the first word that begins "sas.").
struct SasAdapterLine {
    uint32_t bus;
    uint32_t device;
    uint32_t function;
    std::string uid;
};
std::optional<SasAdapterLine> parse_sas_adapter_line(std::string_view line);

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

// Gives each controller the UID of its adapter line (an empty UID when no
// line has its PCI address).
void match_adapter_uids(std::vector<SasController>& controllers,
                        const std::vector<std::string>& adapter_lines);
// Gives the drives the disk paths of the listed paths on their adapter.
// `read_serial` reads a disk's unit serial number (0 or 1, as get_unit_sn).
using DiskSerialReader = int (*)(const char* path, char* serial, size_t size);
void match_disk_paths(std::vector<SasController>& controllers,
                      const std::vector<std::string>& path_lines, DiskSerialReader read_serial);

// Runs both listings and matches them (the engine's refresh).
void sas_match_os_names(std::vector<SasController>& controllers);
