// What the NIC management library tells about one adapter: its driver,
// link, speed, duplex and MAC address, and its statistics.
#pragma once

#include <cstdint>

struct IfPhys;

struct EthtoolInfo {
    char driver[32];
    char version[32];
    char fw_version[32];
    char bus_info[32];
    uint8_t duplex;  // 1 full
    uint32_t speed;  // Mbit/s (100 GbE and beyond do not fit 16 bits)
    int32_t link_status;  // 1 up, 2 down
    uint8_t mac[6];
};

// The statistics record's counters whole: the interface tables' 32-bit
// counters keep their low 32 bits, ifXTable's 64-bit ones all of them.
struct NicStats {
    char name[20];
    uint64_t counters[22];
};

// Byte offsets of the statistics record's counters the store keeps.
inline constexpr unsigned kNicStatOffsets[] = {0x08, 0x10, 0x18, 0x28, 0x38,
                                               0x50, 0x58, 0x70, 0x88};

// Prepares a properties record (kNicPropertiesSize bytes) for `adapter`:
// one element per array, grown to what the adapter reports when that is
// not enough. 0, or -1 when memory runs out.
int initCommonMgmtProps(void* record, const char* adapter);
void deinitCommonMgmtProps(void* record);

// Driver information and properties into `pet_info`; 0, or the library's
// failure code.
int get_ethtool_info_native_common(const IfPhys* phys, EthtoolInfo* pet_info);

// Statistics into `pNicStats` (counters by kNicStatOffsets order);
// -1 when the library fails.
int vmw_get_stat_values_native_common(const IfPhys* phys, NicStats* pNicStats);
// The store's counters from a statistics reading.
void store_nic_statistics(IfPhys* phys, const NicStats& stats);

// Reads the properties record's facts; for the stand-in and its tests.
void read_properties_record(const void* record, EthtoolInfo* pet_info);
