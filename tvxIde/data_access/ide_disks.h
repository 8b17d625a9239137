// The SATA disk table: one record per local ATA disk on the SATA
// controller in the last scan, read from the host's storage listings, with
// each disk's unit serial number and the state of its SATA path.
//
// A disk is the controller's when one of its paths goes through one of the
// controller's adapters (the adapter list places them at the controller's
// PCI address); a SATA drive behind another controller (a SAS HBA) is that
// controller's group's, not a row here.
//
// A disk's index follows the disk, not its place in the listing: the first
// scan numbers the disks 1, 2, ... in listing order; a disk seen again
// keeps its number, a disk never seen before takes the next unused one. So
// a disk that goes away and another that takes its place are two disks.
// Disks are told apart by their device UID (their devfs path when the
// listing gives no UID).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pci_inventory.h"
#include "storage/storage_listings.h"

struct SataDiskRecord {
    int32_t controllerIndex;  // 0-based: the one SATA controller, 0
    int32_t diskIndex;        // 1-based, kept by the disk's identity
    int32_t size;             // "Size:" of the device list (MB)
    char diskOSName[256];     // devfs path
    char serialNumber[64];    // unit serial number, blanks removed; empty when unread
    char model[256];          // "Model:", its padding left out
    char revision[16];        // first word of "Revision:"
    char dstate[16];          // the SATA path's state; empty when its block names none
    int32_t isSsd;
    int32_t reserved;
    char identity[256];       // what diskIndex follows
    int32_t returned;         // 1: known from an earlier scan, missing from the one before
};

// Rescans: finds the SATA controller (getSataHosts), takes the device list,
// the path list and the adapter list (the shared snapshots of the storage
// listings), and reads the serial number of every disk of the controller.
// Returns the disk count (0 without a controller), or kSataScanUnread when a
// listing is unread (its command did not run or failed): the table then
// stays as the last complete scan left it, since what was missing says
// nothing about the disks.
inline constexpr int kSataScanUnread = -1;
int get_ide_data();

// ---- one scan's listings, read ---------------------------------------------------

// The device, path and adapter lists as the scan's line rules read them.
struct SataScanListings {
    std::vector<AtaDiskListing> disks;
    std::vector<StoragePath> paths;
    std::vector<StorageAdapterLine> adapters;
};
SataScanListings read_sata_scan_listings(const std::vector<std::string>& device_lines,
                                         const std::vector<std::string>& path_lines,
                                         const std::vector<std::string>& adapter_lines);

// The records of the disks whose path goes through `controller`'s adapters,
// in listing order, each with its index (kept by its identity across
// scans) and whether it has come back since `previous` (the scan before);
// the serial numbers are not read here.
std::vector<SataDiskRecord> sata_disk_records(const SataScanListings& listings,
                                              const PciDeviceInfo& controller,
                                              const std::vector<SataDiskRecord>& previous);

// The records of the last complete scan, in listing order.
const std::vector<SataDiskRecord>& sata_disk_table();
int get_SATA_disk_count();

// Forgets the controller, the table and every disk's index.
void tvxIde_deinit();
