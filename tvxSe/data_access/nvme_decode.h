// What the agent reads from the NVMe structures its controllers return:
// Identify Controller (serial number, model, firmware revision), Identify
// Namespace (the size in the namespace's LBA format), the SMART / Health
// Information log, and the Temperature Threshold feature. The layouts are
// the standard's, taken from libnvme's types.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kNvmeIdentifySize = 4096;
inline constexpr size_t kNvmeSmartLogSize = 512;
inline constexpr int kKelvinToCelsius = 273;

struct NvmeControllerIdentity {
    char serialNumber[21];      // the text without its blank padding
    char model[41];             // the same
    char firmwareRevision[9];   // up to a zero byte
};
void decode_identify_controller(const uint8_t (&data)[kNvmeIdentifySize],
                                NvmeControllerIdentity* identity);

// The namespace's size in MiB: its size in logical blocks times the data
// size of the LBA format in use; 0 when that format is not one the
// namespace lists or its data size is not a valid one.
uint64_t namespace_capacity_mib(const uint8_t (&data)[kNvmeIdentifySize]);

struct NvmeHealth {
    bool criticalWarning;  // any bit of the critical warning set
    int64_t temperature;   // composite temperature, °C
    int64_t powerOnHours;  // the counter's low 32 bits
    int64_t percentUsed;
};
void decode_smart_log(const uint8_t (&data)[kNvmeSmartLogSize], NvmeHealth* health);

// The over-temperature threshold in °C from the feature's result.
int64_t temperature_threshold_celsius(uint32_t result);

// The wear status for the percentage of rated endurance used: 2 up to 94,
// 4 from 95, 5 from 98, 6 (worn out) from 100; 0 for a disk whose health
// has never been read.
inline constexpr int64_t kWearNotRead = 0;
inline constexpr int64_t kWearOk = 2;
inline constexpr int64_t kWearUsed95Percent = 4;
inline constexpr int64_t kWearUsed98Percent = 5;
inline constexpr int64_t kWearWornOut = 6;
int64_t nvme_wear_status(int64_t percent_used);
