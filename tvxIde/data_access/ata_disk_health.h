// What one refresh reads from an ATA disk through its node: firmware
// revision, SCT status temperatures, SMART status and, for an SSD, power-on
// hours and wear; and the SSD's remaining-life estimate.
#pragma once

#include <cstdint>

#include "tvxIde/data_access/scsi_commands.h"

// Marks a power-on hours or wear value the disk did not give.
inline constexpr int64_t kAtaValueUnknown = -1;
// What the MIB serves for a value that is not available.
inline constexpr uint32_t kNotAvailable = 0xFFFFFFFF;

struct AtaDiskReadings {
    bool opened;  // false: nothing below was read
    bool firmware_known;
    char firmware[kFirmwareRevisionLength + 1];
    bool sct_known;
    int sct_temperature;        // current, degrees Celsius (0 when the device marks it invalid)
    int sct_max_operating;      // maximum operating temperature limit (0 when none)
    int64_t power_on_hours;     // SSD only; kAtaValueUnknown otherwise or when not read
    int64_t percentage_used;    // SSD only, whole per cent; kAtaValueUnknown likewise
    int smart_status;           // kSmartPassed, kSmartThresholdExceeded or kSmartStatusUnknown
};

// Opens `os_name` (read-only, non-blocking), reads what the disk gives and
// closes it again.
AtaDiskReadings read_ata_disk(const char* os_name, bool is_ssd);

// The hours an SSD has left at its past rate of wear: power-on hours h and
// the percentage-used indicator p in whole per cent give h * (100 - p) / p
// (0 once p reaches 100). kNotAvailable when either value is unknown or 0.
uint32_t get_remaining_hours(int64_t power_on_hours, int64_t percentage_used);
