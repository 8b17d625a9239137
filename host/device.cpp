#include "host/device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "host/host_root.h"

namespace {

// ---- real devices -------------------------------------------------------

int real_open(const char* path, int flags)
{
    return ::open(path, flags | O_CLOEXEC);
}

ssize_t real_write(int fd, const void* data, size_t length)
{
    return ::write(fd, data, length);
}

int real_read_frame(int fd, unsigned long request, void* buffer, size_t /*size*/)
{
    return ::ioctl(fd, request, buffer);
}

int real_poll(int fd, short events, int timeout_ms, short* revents)
{
    pollfd p{fd, events, 0};
    const int rc = ::poll(&p, 1, timeout_ms);
    if (revents)
        *revents = p.revents;
    return rc;
}

int real_close(int fd)
{
    return ::close(fd);
}

const DeviceOps kRealDevices = {real_open, real_write, real_read_frame, real_poll, real_close};

// ---- virtual devices ----------------------------------------------------
//
// The virtual host listens on the device node. After connecting, it sends
// one 4-byte little-endian errno value: 0 when the open succeeded, EBUSY
// when another client holds the device, ENODEV when the device is gone.
// A connection the virtual host drops is a device that has disappeared.

constexpr int kOpenAnswerTimeoutMs = 5000;

int device_gone_errno(int error)
{
    return (error == EPIPE || error == ECONNRESET || error == ENOTCONN) ? ENODEV : error;
}

int virtual_open(const char* path, int /*flags*/)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (strlen(path) >= sizeof(address.sun_path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    strcpy(address.sun_path, path);
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        const int error = errno == ECONNREFUSED ? ENXIO : errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    pollfd p{fd, POLLIN, 0};
    uint8_t answer[4] = {};
    int error = ETIMEDOUT;
    if (::poll(&p, 1, kOpenAnswerTimeoutMs) == 1) {
        const ssize_t n = ::recv(fd, answer, sizeof(answer), 0);
        error = n == 4 ? static_cast<int>(answer[0] | answer[1] << 8 | answer[2] << 16 |
                                          static_cast<uint32_t>(answer[3]) << 24)
                       : ENODEV;
    }
    if (error != 0) {
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

ssize_t virtual_write(int fd, const void* data, size_t length)
{
    const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
    if (n < 0)
        errno = device_gone_errno(errno);
    return n;
}

int virtual_read_frame(int fd, unsigned long /*request*/, void* buffer, size_t size)
{
    const ssize_t n = ::recv(fd, buffer, size, MSG_DONTWAIT);
    if (n == 0) {
        errno = ENODEV;
        return -1;
    }
    if (n < 0)
        errno = device_gone_errno(errno);
    return static_cast<int>(n);
}

const DeviceOps kVirtualDevices = {virtual_open, virtual_write, virtual_read_frame, real_poll,
                                   real_close};

// ---- back-end selection -------------------------------------------------

const DeviceOps* g_fake_devices = nullptr;
std::map<int, const DeviceOps*> g_open_devices;

const DeviceOps* backend_for_path(const std::string& path)
{
    if (g_fake_devices)
        return g_fake_devices;
    struct stat st{};
    if (!host_root().empty() && ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
        return &kVirtualDevices;
    return &kRealDevices;
}

const DeviceOps* backend_for_fd(int fd)
{
    const auto it = g_open_devices.find(fd);
    if (it == g_open_devices.end()) {
        errno = EBADF;
        return nullptr;
    }
    return it->second;
}

}  // namespace

int host_device_open(const char* path, int flags)
{
    const std::string mapped = host_path(path);
    const DeviceOps* ops = backend_for_path(mapped);
    const int fd = ops->open(mapped.c_str(), flags);
    if (fd >= 0)
        g_open_devices[fd] = ops;
    return fd;
}

ssize_t host_device_write(int fd, const void* data, size_t length)
{
    const DeviceOps* ops = backend_for_fd(fd);
    return ops ? ops->write(fd, data, length) : -1;
}

int host_device_read_frame(int fd, unsigned long request, void* buffer, size_t size)
{
    const DeviceOps* ops = backend_for_fd(fd);
    return ops ? ops->read_frame(fd, request, buffer, size) : -1;
}

int host_device_poll(int fd, short events, int timeout_ms, short* revents)
{
    const DeviceOps* ops = backend_for_fd(fd);
    return ops ? ops->poll(fd, events, timeout_ms, revents) : -1;
}

int host_device_close(int fd)
{
    const DeviceOps* ops = backend_for_fd(fd);
    if (ops == nullptr)
        return -1;
    g_open_devices.erase(fd);
    return ops->close(fd);
}

void host_device_install_fake(const DeviceOps* ops)
{
    g_fake_devices = ops;
}
