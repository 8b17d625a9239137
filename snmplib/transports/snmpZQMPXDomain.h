// The "zqmpx:" transport domain: AgentX to the master agent in the
// management processor, carried in frames over the management-processor
// driver's channel devices.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstdint>

// Frame layout shared with the management processor (little-endian).
inline constexpr size_t kMpxFrameHeaderSize = 16;
inline constexpr size_t kMpxMaxPayload = 1472;
inline constexpr size_t kMpxMaxFrame = kMpxFrameHeaderSize + kMpxMaxPayload;
inline constexpr size_t kMpxControlSize = 12;
inline constexpr size_t kMpxReadScratchSize = 4096;
inline constexpr unsigned long kMpxReadIoctl = 0x100;

inline constexpr uint16_t MPX_CMD_REPLY = 0x8000;
inline constexpr uint16_t SNMP_HELLO = 0x0093;
inline constexpr uint16_t MPX_CMD_AGENTX = 0x0094;
inline constexpr uint16_t MPX_CMD_VRQ_LOG = 0x0095;
inline constexpr uint16_t SNMP_HELLO_HELLO = 1;
inline constexpr uint16_t SNMP_HELLO_BYE = 2;

// The library integer slot that holds the word sent in the HELLO request.
// It must be one the library never reads: slot 16 is the library's global
// maximum response size (NETSNMP_DS_LIB_MSG_SEND_MAX), and a 4 there would
// cut every response to 484 bytes. The last integer slot is unused.
inline constexpr int kHelloParamSlot = NETSNMP_DS_LIB_MAX_INT_ID - 1;

inline constexpr char kMpxDevicePathPrefix[] = "/vmfs/devices/char/vmkdriver/zqmpx-d0ccb";
inline constexpr int kMpxDeviceCount = 16;

struct mpx_transport_data {
    uint16_t send_sequence;
    uint16_t reserved;
    int32_t device_index;
};
static_assert(sizeof(mpx_transport_data) == 8);

// Registers the domain; called before init_snmp opens the AgentX session.
void netsnmp_mpx_ctor();

netsnmp_transport* netsnmp_mpx_transport(const char* address, int local, const char* default_target);
int netsnmp_mpx_recv(netsnmp_transport* t, void* buffer, int size, void** opaque, int* olength);
int netsnmp_mpx_send(netsnmp_transport* t, const void* pdu, int length, void** opaque, int* olength);
int netsnmp_mpx_close(netsnmp_transport* t);
int netsnmp_mpx_accept(netsnmp_transport* t);
char* netsnmp_mpx_fmtaddr(netsnmp_transport* t, const void* data, int length);

// One read of the device (the driver's read ioctl into a zeroed 4096-byte
// scratch buffer); copies the first `length` bytes to `destination`.
int mpx_device_read(int fd, void* destination, size_t length);

// After ENODEV the management processor is resetting: log it and pause.
void mpx_check_reset(int error);
