// The management processor's command channel: one short request, one reply,
// on a channel device opened for that exchange alone.
//
// It shares the channel devices, the read ioctl and the byte order with the
// "zqmpx:" transport, but frames its requests with an 8-byte header of its
// own:
//
//   0 total size   2 0xDEAD   4 command   6 zero   8 payload
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kMpxChannelHeaderSize = 8;
inline constexpr uint16_t kMpxChannelMark = 0xDEAD;
// A request whose header the caller has built itself.
inline constexpr uint16_t kMpxChannelPassThrough = 0xFF;

inline constexpr uint16_t kMpxCommandIpv4Settings = 0x0032;
inline constexpr uint16_t kMpxCommandIpv6Settings = 0x0120;

// Opens the lowest free channel device (0 first: the AgentX transport
// searches from 15 down); the descriptor, or -1 when none is free.
int mpx_channel_open();

// Fills the request's header (unless `command` is the pass-through), writes
// the request and reads one reply; `reply_size` bytes of it are copied to
// `reply` (zeros past what the device delivered). The read's result goes to
// `reply_length` when given. 0, or -1 when the write or the read fails.
int mpx_channel_exchange(int fd, uint16_t command, uint8_t* request, size_t request_size,
                         uint8_t* reply, size_t reply_size, int* reply_length);

// Closes the descriptor unless it is -1.
void mpx_channel_close(int fd);
