// Fixed-width integers in byte buffers, whatever the host's own byte order.
//
// Little-endian: the management processor's frames and replies, CSMI
// buffers, NVMe records. Big-endian: SCSI command blocks and their data
// (INQUIRY, LOG SENSE, READ CAPACITY), AgentX PDUs in network byte order.
// The pointer must have room for the whole integer.
#pragma once

#include <cstdint>

inline constexpr uint16_t get_le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

inline constexpr uint32_t get_le32(const uint8_t* p)
{
    return get_le16(p) | static_cast<uint32_t>(get_le16(p + 2)) << 16;
}

inline constexpr uint64_t get_le64(const uint8_t* p)
{
    return get_le32(p) | static_cast<uint64_t>(get_le32(p + 4)) << 32;
}

inline constexpr void put_le16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

inline constexpr void put_le32(uint8_t* p, uint32_t v)
{
    put_le16(p, static_cast<uint16_t>(v));
    put_le16(p + 2, static_cast<uint16_t>(v >> 16));
}

inline constexpr void put_le64(uint8_t* p, uint64_t v)
{
    put_le32(p, static_cast<uint32_t>(v));
    put_le32(p + 4, static_cast<uint32_t>(v >> 32));
}

inline constexpr uint16_t get_be16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

inline constexpr uint32_t get_be32(const uint8_t* p)
{
    return static_cast<uint32_t>(get_be16(p)) << 16 | get_be16(p + 2);
}

inline constexpr uint64_t get_be64(const uint8_t* p)
{
    return static_cast<uint64_t>(get_be32(p)) << 32 | get_be32(p + 4);
}

inline constexpr void put_be16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

inline constexpr void put_be32(uint8_t* p, uint32_t v)
{
    put_be16(p, static_cast<uint16_t>(v >> 16));
    put_be16(p + 2, static_cast<uint16_t>(v));
}
