// The one device API of the agent: character devices of the host (the
// management processor's channels, the storage controllers' control devices,
// disk and SCSI generic nodes).
//
// Two back-ends are chosen per open. A path whose node under the host root is
// a unix socket is a virtual device served by the virtual host: one
// SOCK_SEQPACKET message per frame in each direction, so poll() readiness is
// real, and one request message and one reply message per ioctl or SCSI
// command (docs/ARCHITECTURE.md, "Virtual devices"). Any other path is a real
// device, used with the real system calls. Unit tests may install in-process
// fakes, each serving one path.
//
// All calls return -1 with errno set on failure, like the system calls.
#pragma once

#include <sys/types.h>

#include <cstdint>

enum class ScsiDirection : uint8_t {
    none = 0,
    to_device = 1,
    from_device = 2,
};

// One SCSI command for host_device_scsi_command(). The caller fills the
// first part and owns every buffer; the call fills the second part.
struct ScsiCommand {
    const uint8_t* cdb;        // command block
    uint8_t cdb_length;
    ScsiDirection direction;
    void* data;                // data_length bytes: sent, or filled by the device
    uint32_t data_length;
    uint8_t* sense;            // room for max_sense_length bytes
    uint8_t max_sense_length;
    uint32_t timeout_ms;

    uint8_t status;            // the SCSI status byte (0 good, 2 check condition)
    uint8_t masked_status;     // status >> 1, as the SCSI generic driver reports it
    uint16_t host_status;      // the host adapter's result (3: the command timed out)
    uint16_t driver_status;    // the driver's result (8: sense data is valid)
    uint8_t sense_written;     // sense bytes written, never above max_sense_length
    int32_t residual;          // data_length less the bytes actually transferred
    uint32_t duration_ms;
    uint32_t info;             // bit 0 set when status, host or driver status is not 0
};

struct DeviceOps {
    int (*open)(const char* path, int flags);
    ssize_t (*write)(int fd, const void* data, size_t length);
    // The driver's read ioctl: fills `buffer` (at most `size` bytes) with one
    // frame and returns the frame's length.
    int (*read_frame)(int fd, unsigned long request, void* buffer, size_t size);
    // A request/response ioctl over one flat buffer (nullptr: ENOTTY).
    int (*ioctl)(int fd, unsigned long request, void* buffer, size_t size);
    // One SCSI command (nullptr: ENOTTY).
    int (*scsi_command)(int fd, ScsiCommand* command);
    // poll() on one descriptor; `revents` receives the returned events.
    int (*poll)(int fd, short events, int timeout_ms, short* revents);
    int (*close)(int fd);
};

// `path` is a host path ("/vmfs/devices/..."); it is mapped under the host
// root. Paths of any length work, also beyond a unix socket address.
int host_device_open(const char* path, int flags);
// A virtual device's write never blocks: EAGAIN when its side has not read
// what it was sent (poll for POLLOUT).
ssize_t host_device_write(int fd, const void* data, size_t length);
int host_device_read_frame(int fd, unsigned long request, void* buffer, size_t size);
int host_device_poll(int fd, short events, int timeout_ms, short* revents);
int host_device_close(int fd);

// A control-device ioctl whose argument is one flat buffer of `size` bytes,
// request and reply in one (CSMI requests, an adapter-information request,
// SG_GET_SCSI_ID). `size` must be the whole buffer the request code implies:
// a real device writes as much as its request says, a virtual one at most
// `size` bytes. Returns the ioctl's result. SG_IO is refused (EINVAL): SCSI
// commands go through host_device_scsi_command().
int host_device_ioctl(int fd, unsigned long request, void* buffer, size_t size);

// Sends one SCSI command (SG_IO on a real device) and waits for it to end.
// 0 when the command was carried to the device, whatever its status; the
// status fields of `command` say how it ended. -1 with errno when it could
// not be sent (EINVAL: no command block; EFAULT: a length without a buffer).
int host_device_scsi_command(int fd, ScsiCommand* command);

// Installs an in-process device back-end for unit tests that serves opens of
// the host path `path` (nullptr `ops` removes it). Descriptors a fake hands
// out must not collide with real ones the test also uses.
void host_device_install_fake(const char* path, const DeviceOps* ops);
void host_device_remove_fakes();
