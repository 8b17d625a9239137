// The three storage listings of the host as the SATA scan reads them:
// "localcli storage core device list" (the local ATA disks; every device's
// block for the microSD monitor), "localcli
// storage core path list" (each disk's SATA path and its state) and the
// SATA lines of "localcli storage core adapter list". The line rules are
// functions over lines, so that unit tests drive them with text alone.
//
// A device block starts with the device's UID at column 0, followed by
// indented "Key: value" lines; a path block likewise starts with the path's
// UID ("<adapter id>-<target id>-<device UID>").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// ---- line rules -----------------------------------------------------------

// The word after "Key:" on an indented "   Key: value" line (the line
// starts with the key after its blanks), or nothing.
std::optional<std::string_view> keyed_word(std::string_view line, std::string_view key);
// The decimal number after "Key:", or nothing.
std::optional<int64_t> keyed_decimal(std::string_view line, std::string_view key);
// The whole value after "Key:", blanks around it and the line end left
// out, for values with blanks in them ("   Model: TwinCard Type 01").
std::optional<std::string_view> keyed_text(std::string_view line, std::string_view key);

// A device list line naming a local ATA disk ("   Display Name: Local ATA
// Disk (t10.ATA_____...)").
bool is_ata_disk_line(std::string_view line);
// The UID in parentheses on that line: the text after the first "(" up to
// the first blank, without a trailing ")" or ":". Nothing when the line has
// no "(" or nothing follows it.
std::optional<std::string_view> parenthesised_uid(std::string_view line);

// A line at column 0 that is not empty: the start of a block.
bool starts_block(std::string_view line);

// ---- the device list --------------------------------------------------------

// One local ATA disk of the device list.
struct AtaDiskListing {
    std::string dev_uid;      // from the display name; may be empty
    int32_t size = 0;         // "Size:" (MB)
    std::string devfs_path;   // "Devfs Path:"
    std::string model;        // first word of "Model:"
    std::string revision;     // first word of "Revision:"
    bool is_ssd = false;      // "Is SSD:" says true
};

// Reads the disk blocks of the device list, line by line: a disk starts at
// its "Local ATA Disk" line and ends at its "Is SSD:" line; a block that
// ends before (the next device, the end of the output) keeps what was read
// and is no SSD.
class AtaDeviceListScanner {
public:
    void feed(std::string_view line);
    // The disks in listing order, once the output has ended.
    std::vector<AtaDiskListing> finish();

private:
    void close_disk();

    std::vector<AtaDiskListing> disks_;
    std::optional<AtaDiskListing> open_;
};

// Every device block of the device list with the fields that tell a
// device apart: its UID line starts the block, the keys are read wherever
// they stand in it.
struct StorageDeviceListing {
    std::string uid;           // the block's first line
    std::string display_name;  // "Display Name:" (the whole value)
    int32_t size = 0;          // "Size:" (MB)
    std::string devfs_path;    // "Devfs Path:"
    std::string vendor;        // first word of "Vendor:"
    std::string model;         // the whole value of "Model:"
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

// A device whose display name says USB ("Local USB Direct-Access (mpx...)").
bool is_usb_listing(const StorageDeviceListing& device);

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

// The SATA path of `dev_uid`: the first path whose UID is on a "sata."
// adapter and ends in "-<dev_uid>". Nothing when there is none.
const StoragePath* find_sata_path(const std::vector<StoragePath>& paths,
                                  std::string_view dev_uid);

// ---- the adapter list ---------------------------------------------------------

// The PCI address in parentheses in the fifth field of the first adapter
// line that names `adapter` ("vmhba0  vmw_ahci  link-n/a  sata.vmhba0
// (0000:00:17.0) ..."); empty when no line names it or the field is not
// in parentheses.
std::string adapter_pci_text(const std::vector<std::string>& adapter_lines,
                             std::string_view adapter);
