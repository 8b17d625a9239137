// The SCSI pass-through family shared by the SATA and SAS groups: unit
// serial numbers, ATA Device Statistics (power-on hours, temperatures,
// SSD wear), SMART status, firmware revision, SCT status and the LOG SENSE
// temperature pages, sent through the device seam (host/device.h) to a disk
// node ("/vmfs/devices/disks/..." or "/dev/sgN").
//
// Every reply is checked before a byte of it is read: the call must have
// reached the device, neither the host adapter nor the driver may report a
// failure, the status must be the one the command ends with, and only the
// bytes the device transferred (its residual taken off) and the sense
// bytes it wrote are decoded (scsi_commands.h). Anything else is unknown:
// a short reply, a CHECK CONDITION, a failing call never yield stale or
// foreign bytes.
//
// The functions take a descriptor their caller opened with
// host_device_open() and closes, except get_unit_sn, which opens and closes
// the path itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "host/device.h"
#include "tvxIde/data_access/scsi_commands.h"

inline constexpr uint8_t kScsiSenseBufferSize = 32;

// One command's reply once it has passed the checks above.
struct ScsiReply {
    bool completed;        // delivered, no host or driver failure, a sane residual
    bool good;             // completed with GOOD status
    bool check_condition;  // completed with CHECK CONDITION
    std::span<const uint8_t> data;   // the bytes transferred from the device
    std::span<const uint8_t> sense;  // the sense bytes written
};

// Sends one command and checks its reply. `data` is the transfer buffer
// (to the device, from it, or empty), `sense` receives the sense data; both
// are the caller's and are zeroed first.
ScsiReply send_scsi_command(int fd, std::span<const uint8_t> cdb, ScsiDirection direction,
                            std::span<uint8_t> data, std::span<uint8_t> sense,
                            uint32_t timeout_ms);

// The unit serial number of the disk at `path` (INQUIRY page 80h), leading
// and trailing blanks removed, into `destination` (cut to its size): 0, or
// 1 when the disk cannot be opened or gives none.
int get_unit_sn(const char* path, char* destination, size_t size);

// One page of the Device Statistics log: 0 with the page in `copy`, or -1
// (the copy then holds nothing of the reply).
int get_devstat_page(int fd, uint8_t page, AtaLogPage* copy);
// Power-on hours (General Statistics); -1 when unknown.
int64_t get_power_on_hours(int fd);
// The percentage-used endurance indicator (Solid State Device Statistics)
// in whole per cent; -1 when unknown.
int get_ssd_pct_used(int fd);

// SMART RETURN STATUS: kSmartPassed, kSmartThresholdExceeded, or
// kSmartStatusUnknown when the device did not answer with its registers.
int get_sata_health(int fd);

// The firmware revision from IDENTIFY DEVICE: 0, or -1 (revision empty).
int get_fw_rev(int fd, char (&revision)[kFirmwareRevisionLength + 1]);

// The SCT status (SMART READ LOG E0h): 0 with the response in `copy`, or -1.
int get_sct_status(int fd, AtaLogPage* copy);

// The Informational Exceptions page's temperature reading; -1 when unknown.
int get_ie_temperature(int fd);
// The Temperature log page: 0 with its copy, or -1.
int get_temp_log_page(int fd, ScsiLogPage* copy);
