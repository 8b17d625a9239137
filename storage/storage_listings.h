// The host's three storage listings and their line rules: "localcli
// storage core device list" (every device's block: the local ATA disks,
// the microSD device's LUNs), "localcli storage core path list" (each
// disk's paths and their states) and "localcli storage core adapter list"
// (the adapters, their link states, UIDs and PCI addresses). The SATA, SAS,
// FC, NVMe and microSD modules read them, through the shared listing
// snapshots (common/listing_snapshots.h). The line rules are functions over
// lines, so that unit tests drive them with text alone.
//
// A device block starts with the device's UID alone on its line, followed
// by "Key: value" lines; a path block likewise starts with the path's UID
// ("<adapter id>-<target id>-<device UID>"). ESXi releases differ in the
// indentation of the UID lines, and key lines move about between releases:
// a block is found by its UID line, indented or not, its fields by their
// keys, wherever they stand in it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/host_lines.h"

inline constexpr char kStorageDeviceListCommand[] = "localcli storage core device list";
inline constexpr char kStoragePathListCommand[] = "localcli storage core path list";
inline constexpr char kStorageAdapterListCommand[] = "localcli storage core adapter list";

// ---- line rules -----------------------------------------------------------

// The word after "Key:" on a "   Key: value" line (the line starts with
// the key after its blanks, if any), or nothing.
std::optional<std::string_view> keyed_word(std::string_view line, std::string_view key);
// The decimal number after "Key:", or nothing.
std::optional<int64_t> keyed_decimal(std::string_view line, std::string_view key);
// The whole value after "Key:", blanks around it and the line end left
// out, for values with blanks in them ("   Model: TwinCard Type 01").
std::optional<std::string_view> keyed_text(std::string_view line, std::string_view key);

// A display name of a local ATA disk ("Local ATA Disk (t10.ATA_____...)").
bool is_ata_disk_name(std::string_view display_name);
// The UID in parentheses in a display name: the text after the first "("
// up to the first blank, without a trailing ")" or ":". Nothing when there
// is no "(" or nothing follows it.
std::optional<std::string_view> parenthesised_uid(std::string_view display_name);

// A line that starts a block: a UID alone on its line (one word, not a
// "Key:"), indented or not.
bool starts_block(std::string_view line);

// ---- the device list --------------------------------------------------------

// Every device block of the device list with the fields that tell a
// device apart.
struct StorageDeviceListing {
    std::string uid;           // the block's first line
    std::string display_name;  // "Display Name:" (the whole value)
    int32_t size = 0;          // "Size:" (MB)
    std::string devfs_path;    // "Devfs Path:"
    std::string vendor;        // first word of "Vendor:"
    std::string model;         // the whole value of "Model:", its padding left out
    std::string revision;      // first word of "Revision:"
    bool is_ssd = false;       // "Is SSD:" says true
    std::string boot_device;   // first word of "Is Boot Device:"; empty when not listed
};

class DeviceListScanner {
public:
    void feed(std::string_view line);
    // The devices in listing order, once the output has ended.
    std::vector<StorageDeviceListing> finish() { return std::move(devices_); }

private:
    std::vector<StorageDeviceListing> devices_;
};

// The device blocks of a device list's lines.
std::vector<StorageDeviceListing> scan_device_list(std::span<const std::string> lines);

// A device whose display name says USB ("Local USB Direct-Access (mpx...)").
bool is_usb_listing(const StorageDeviceListing& device);

// One local ATA disk of the device list.
struct AtaDiskListing {
    std::string dev_uid;      // from the display name's parentheses, else the block's UID
    int32_t size = 0;
    std::string devfs_path;
    std::string model;
    std::string revision;
    bool is_ssd = false;
};

// The local ATA disks ("Local ATA Disk (...)" display names) among the
// devices, in listing order.
std::vector<AtaDiskListing> ata_disk_listings(const std::vector<StorageDeviceListing>& devices);

// ---- the path list ----------------------------------------------------------

struct StoragePath {
    std::string uid;      // the block's first line
    std::string adapter;  // "Adapter:" (vmhbaN)
    std::string state;    // "State:" (active, dead ...)
};

class PathListScanner {
public:
    void feed(std::string_view line);
    std::vector<StoragePath> finish() { return std::move(paths_); }

private:
    std::vector<StoragePath> paths_;
};

// The path blocks of a path list's lines.
std::vector<StoragePath> scan_path_list(std::span<const std::string> lines);

// The adapter identifier a path UID starts with, up to its first "-"
// ("sata.vmhba0" of "sata.vmhba0-sata.0:1-t10.ATA_____...").
std::string_view path_adapter_identifier(std::string_view path_uid);

// The path of `dev_uid` (its UID ends in "-<dev_uid>") through one of the
// SATA controller's adapters, `controller_adapters` (their UIDs); while
// no adapter of the controller is known, through any "sata." adapter.
// Nothing when there is none.
const StoragePath* find_sata_path(const std::vector<StoragePath>& paths, std::string_view dev_uid,
                                  const std::vector<std::string>& controller_adapters);

// ---- the adapter list ---------------------------------------------------------

// A line of the adapter list with the PCI function it names ("vmhba0
// vmw_ahci  link-n/a  sata.vmhba0  (0000:00:17.0) Intel ...").
struct StorageAdapterLine {
    std::string name;      // the first word (vmhbaN)
    std::string uid;       // the fourth word (the UID column)
    std::string pci_text;  // the address in the first parentheses
    uint32_t segment = 0, bus = 0, device = 0, function = 0;  // that address, read as hexadecimal
};
// Nothing for a line without a whole "(domain:bus:device.function)".
std::optional<StorageAdapterLine> parse_storage_adapter_line(std::string_view line);

// The lines of an adapter list that name a PCI function, in listing order.
std::vector<StorageAdapterLine> scan_adapter_list(std::span<const std::string> lines);

// The UIDs of the adapters that the adapter lines place at the PCI function
// segment:bus:device.function.
std::vector<std::string> adapter_uids_at(const std::vector<StorageAdapterLine>& adapters,
                                         uint32_t segment, uint32_t bus, uint32_t device,
                                         uint32_t function);
