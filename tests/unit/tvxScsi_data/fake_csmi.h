// In-process CSMI controllers behind the device seam's fakes: each answers
// the requests of the engine from a few facts a test sets (its identity,
// the drives on its phys, its RAID sets), as a driver does: a request the
// controller does not take answers a non-zero return code. A drive answers
// the SCSI commands the scan sends through SSP and, when it is a SATA
// drive, the ATA commands through STP. Counts every request.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tvxScsi/data_access/sas_records.h"

struct FakeDrive {
    SasAddress address{};
    uint8_t phy = 0;
    bool sata = false;
    bool present = true;
    std::string vendor = "ZQ";
    std::string product = "EG000600JWJNH";
    std::string revision = "HPD3";
    std::string serial;
    uint64_t last_lba = 2097151;
    uint32_t block_length = 512;
    uint16_t rpm = 10000;
    uint8_t ie_asc = 0;  // 5Dh: failure predicted
    bool ssd = false;
    uint16_t usage_hours = 0;  // the wear log, on an SSD
    uint16_t wear_used = 0;
};

struct FakeRaidEntry {
    size_t drive;  // position in the controller's drives
    uint8_t status = 0;
    uint8_t usage = 1;
};

struct FakeController {
    uint32_t board_id = 0x7C051F2E;
    uint8_t pci_bus = 0x3B;
    uint32_t status_word = 1;
    std::vector<FakeDrive> drives;
    bool raid_supported = true;
    uint32_t raid_max_drives = 8;
    std::vector<std::vector<FakeRaidEntry>> raid_sets;
    // Overrides that a broken driver could answer with.
    int phy_count = -1;        // >= 0: the phy count reported
    int raid_drive_count = -1; // >= 0: the drive count of every set
    // The SCSI host number of its adapter information; the target ID of
    // its first RAID set's volume (its drives' target IDs are their phys).
    uint16_t host_number = 2;
    uint8_t volume_target = 100;
    std::map<uint32_t, int> requests;  // request code -> how often
    std::map<uint8_t, int> scsi_commands;  // operation code -> how often
};

// A SCSI generic node: the address SG_GET_SCSI_ID gives.
struct FakeScsiGenericNode {
    int host;
    int target;
    int type = 0;
};

// Serves the controllers on `device` by controller number until
// remove_fake_controllers().
void install_fake_controllers(const std::string& device, std::vector<FakeController>* controllers);
// Serves "/dev/sgN" for each node (the host root must list them).
void install_fake_scsi_generic_nodes(const std::vector<FakeScsiGenericNode>* nodes);
void remove_fake_controllers();
