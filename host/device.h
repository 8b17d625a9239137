// The one device API of the agent: character devices of the host (the
// management processor's channels, and later the storage pass-through nodes).
//
// Two back-ends are chosen per open. A path whose node under the host root is
// a unix socket is a virtual device served by the virtual host: one
// SOCK_SEQPACKET message per frame in each direction, so poll() readiness is
// real. Any other path is a real device, used with the real system calls.
// Unit tests may install an in-process fake that takes every open.
//
// All calls return -1 with errno set on failure, like the system calls.
#pragma once

#include <sys/types.h>

struct DeviceOps {
    int (*open)(const char* path, int flags);
    ssize_t (*write)(int fd, const void* data, size_t length);
    // The driver's read ioctl: fills `buffer` (at most `size` bytes) with one
    // frame and returns the frame's length.
    int (*read_frame)(int fd, unsigned long request, void* buffer, size_t size);
    // poll() on one descriptor; `revents` receives the returned events.
    int (*poll)(int fd, short events, int timeout_ms, short* revents);
    int (*close)(int fd);
};

// `path` is a host path ("/vmfs/devices/..."); it is mapped under the host root.
int host_device_open(const char* path, int flags);
ssize_t host_device_write(int fd, const void* data, size_t length);
int host_device_read_frame(int fd, unsigned long request, void* buffer, size_t size);
int host_device_poll(int fd, short events, int timeout_ms, short* revents);
int host_device_close(int fd);

// Installs an in-process device back-end for unit tests (nullptr removes it).
// While installed it serves every open.
void host_device_install_fake(const DeviceOps* ops);
