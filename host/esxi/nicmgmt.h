// The NIC management call of ESXi's user-world library (libnicmgmt).
//
// Only the commands, record offsets and results the agent relies on are
// declared. On Linux the stand-in in this folder answers from the virtual
// host's adapter records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

inline constexpr int NICMGMT_GET_PROPERTIES = 1;
inline constexpr int NICMGMT_GET_STATISTICS = 6;
inline constexpr int NICMGMT_GET_DRIVER_INFO = 10;

// Properties record: texts (zero-terminated within their field), the speed
// in Mbit/s, and three array descriptors of 64-byte elements. The
// descriptors are packed, so they are read and written with memcpy.
inline constexpr size_t kNicPropLinkState = 512;     // "Up" when the link is up
inline constexpr size_t kNicPropDuplex = 768;        // "Full" for full duplex
inline constexpr size_t kNicPropMacAddress = 1024;   // "xx:xx:xx:xx:xx:xx"
inline constexpr size_t kNicPropDescription = 1536;
inline constexpr size_t kNicPropSpeed = 2312;        // 32-bit integer
inline constexpr size_t kNicPropSupportedPorts = 2345;
inline constexpr size_t kNicPropAdvertisedModes = 2361;
inline constexpr size_t kNicPropWakeOn = 2377;
inline constexpr size_t kNicPropertiesSize = 2400;
inline constexpr size_t kNicPropArrayElementSize = 64;

// Where each text field of the properties record ends.
inline constexpr size_t kNicPropLinkStateSize = kNicPropDuplex - kNicPropLinkState;
inline constexpr size_t kNicPropDuplexSize = kNicPropMacAddress - kNicPropDuplex;
inline constexpr size_t kNicPropMacAddressSize = kNicPropDescription - kNicPropMacAddress;
inline constexpr size_t kNicPropDescriptionSize = kNicPropSpeed - kNicPropDescription;

struct NicMgmtArray {
    uint64_t numFilled;  // in: elements the array has room for; out: elements filled or needed
    void* elements;      // numFilled * 64 bytes
};

inline NicMgmtArray nicmgmt_array(const void* record, size_t offset)
{
    NicMgmtArray array;
    memcpy(&array.numFilled, static_cast<const char*>(record) + offset, sizeof(array.numFilled));
    memcpy(&array.elements, static_cast<const char*>(record) + offset + sizeof(uint64_t),
           sizeof(array.elements));
    return array;
}

inline void set_nicmgmt_array(void* record, size_t offset, const NicMgmtArray& array)
{
    memcpy(static_cast<char*>(record) + offset, &array.numFilled, sizeof(array.numFilled));
    memcpy(static_cast<char*>(record) + offset + sizeof(uint64_t), &array.elements,
           sizeof(array.elements));
}

// Statistics record: 64-bit counters at fixed byte offsets.
inline constexpr size_t kNicStatisticsSize = 0x100;

// Driver information record: three texts of 128 bytes.
inline constexpr size_t kNicDriverName = 0x00;
inline constexpr size_t kNicFirmwareVersion = 0x80;
inline constexpr size_t kNicDriverVersion = 0x100;
inline constexpr size_t kNicDriverTextSize = 0x80;
inline constexpr size_t kNicDriverInfoSize = 0x180;

// 0 on success; otherwise an error code, the record partly filled at most.
// A C function of the library, so a build for a real host links libnicmgmt.
extern "C" int NicMgmtCall(int command, const char* adapter, void* buffer);
