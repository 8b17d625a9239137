// In-process ATA disks behind the device seam's fakes: each answers the
// pass-through family's command blocks as a SCSI/ATA translation does
// (registers in descriptor sense for SMART RETURN STATUS), from a few
// facts a test sets, and any reply can be replaced by a scripted one (a
// short transfer, a CHECK CONDITION, a failing call) to drive the reply
// checks. Counts the round trips each disk sees.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// One reply as the seam would fill it.
struct ScriptedReply {
    int call_errno = 0;  // non-zero: the call fails with it
    uint8_t status = 0;
    uint16_t host_status = 0;
    uint16_t driver_status = 0;
    std::vector<uint8_t> sense;
    std::vector<uint8_t> data;
    bool residual_set = false;
    int32_t residual = 0;  // default: what did not arrive
};

// The commands of the family, as the fake tells them apart.
enum class FakeCommand {
    unit_serial, identify, smart_status, sct_status, devstat, ie_log, temperature_log, other
};

// Where the disk's node returns the registers of SMART RETURN STATUS.
enum class SenseLayout {
    esxi,        // an 18-byte fixed-format header, the ATA Status Return descriptor at byte 18
    descriptor,  // descriptor-format sense, the descriptor at byte 8 (Linux)
    fixed,       // fixed-format sense, the registers in its information fields
};

struct FakeAtaDisk {
    std::string serial = "S3Z1NB0K123456";
    std::string firmware = "RVT04B6Q";
    int64_t power_on_hours = 1000;
    int percentage_used = 50;       // < 0: no Solid State page
    int temperature = 31;
    int max_temperature = 70;
    bool threshold_exceeded = false;
    SenseLayout sense_layout = SenseLayout::esxi;
    bool opens = true;
    std::map<FakeCommand, ScriptedReply> scripted;
    int round_trips = 0;
    int opens_seen = 0;
};

// Serves `disk` at the host path `path` until remove_fake_disks().
void install_fake_disk(const std::string& path, FakeAtaDisk* disk);
void remove_fake_disks();

// The bytes a real device returns, for tests that script replies.
std::vector<uint8_t> identify_block(const std::string& firmware, bool with_checksum = true);
std::vector<uint8_t> devstat_page(uint8_t page, const std::map<size_t, uint64_t>& values);
std::vector<uint8_t> sct_status_block(uint8_t temperature, uint8_t max_operating);
// Descriptor sense (72h) with an ATA Status Return descriptor.
std::vector<uint8_t> ata_return_sense(uint8_t key, uint8_t lba_mid, uint8_t lba_high,
                                      uint8_t status = 0x50);
// Fixed sense (70h) of ATA PASS-THROUGH INFORMATION AVAILABLE with the registers.
std::vector<uint8_t> ata_return_fixed_sense(uint8_t key, uint8_t lba_mid, uint8_t lba_high,
                                            uint8_t status = 0x50);
// ESXi's: an 18-byte fixed header (ATA PASS-THROUGH INFORMATION AVAILABLE,
// empty information fields) followed by the ATA Status Return descriptor.
std::vector<uint8_t> ata_return_esxi_sense(uint8_t key, uint8_t lba_mid, uint8_t lba_high,
                                           uint8_t status = 0x50);
// The registers in `layout`.
std::vector<uint8_t> ata_return_sense_in(SenseLayout layout, uint8_t key, uint8_t lba_mid,
                                         uint8_t lba_high, uint8_t status = 0x50);
