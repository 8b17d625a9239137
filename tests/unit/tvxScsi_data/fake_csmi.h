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
    bool worn_out = false;     // the wear log's worn-out flag
    uint8_t peripheral = 0x00;  // 01h: a tape
    int expander = -1;  // >= 0: on phy `expander_phy` of that expander, not on a controller phy
    uint8_t expander_phy = 0;
    uint8_t bay = 0;  // its bay in that expander's enclosure, 0 for none
};

// An expander on controller phy `phy` (the controller numbers that phy's
// port after it), or behind phy `parent_phy` of expander `parent`. It
// answers SMP only when a request leaves the controller on the phy and port
// its chain hangs on (or any port), as a real route does. With an
// enclosure, its virtual phy leads to an SES target that maps the bays.
struct FakeExpander {
    SasAddress address{};
    uint8_t phy = 0;
    int parent = -1;
    uint8_t parent_phy = 0;
    uint8_t phy_count = 24;
    bool enclosure = false;
    SasAddress enclosure_address{};
    uint8_t bays = 12;
    bool per_bay_state = true;
    std::map<uint8_t, uint8_t> slot_codes;  // bay -> element status code (default 1, or 5 empty)
    int additional_page_length = -1;  // >= 0: what page 0Ah's length field claims
    int additional_page_cut = -1;     // >= 0: the bytes of page 0Ah that come
    int smp_requests = 0;
    int refused_smp_requests = 0;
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
    std::vector<FakeExpander> expanders;
    std::vector<std::string> connector_names;  // by phy; empty: not supported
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
