#include "tvxIde/data_access/ata_disk_health.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <fcntl.h>

#include <algorithm>

#include "host/device.h"
#include "tvxIde/data_access/scsi_passthrough.h"

namespace {

constexpr int64_t kFullEndurance = 100;  // per cent: the rated endurance is used up

}  // namespace

AtaDiskReadings read_ata_disk(const char* os_name, bool is_ssd)
{
    AtaDiskReadings readings{};
    readings.power_on_hours = kAtaValueUnknown;
    readings.percentage_used = kAtaValueUnknown;
    readings.smart_status = kSmartStatusUnknown;
    const int fd = host_device_open(os_name, O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return readings;
    readings.opened = true;
    readings.firmware_known = get_fw_rev(fd, readings.firmware) == 0;
    AtaLogPage sct;
    if (get_sct_status(fd, &sct) == 0) {
        readings.sct_known = true;
        readings.sct_temperature = sct_current_temperature(sct);
        readings.sct_max_operating = sct_max_operating_temperature(sct);
    }
    if (is_ssd) {
        readings.power_on_hours = get_power_on_hours(fd);
        readings.percentage_used = get_ssd_pct_used(fd);
    }
    readings.smart_status = get_sata_health(fd);
    host_device_close(fd);
    return readings;
}

uint32_t get_remaining_hours(int64_t power_on_hours, int64_t percentage_used)
{
    DEBUGMSGTL(("ide_ssd", "Remaining Hours initialized to [%d]. \n", -1));
    uint32_t remaining = kNotAvailable;
    if (power_on_hours > 0 && percentage_used > 0) {
        // Whole per cent: the hours used so far wore p per cent of the
        // endurance, so the rest lasts h * (100 - p) / p hours.
        const int64_t left = power_on_hours * std::max<int64_t>(kFullEndurance - percentage_used, 0) /
                             percentage_used;
        remaining = static_cast<uint32_t>(std::min<int64_t>(left, kNotAvailable - 1));
    }
    DEBUGMSGTL(("ide_ssd", "Remaining Hours calculated [%d]. \n", static_cast<int>(remaining)));
    return remaining;
}
