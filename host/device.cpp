#include "host/device.h"

#include <fcntl.h>
#include <poll.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "host/host_root.h"
#include "host/stop.h"

static_assert(SG_IO == 0x2285, "SG_IO is the SCSI generic driver's request 0x2285");

namespace {

using Clock = std::chrono::steady_clock;

int elapsed_ms(Clock::time_point since)
{
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// sg's own defaults and results, also used by the virtual back-end.
constexpr uint32_t kDefaultScsiTimeoutMs = 60000;
constexpr uint16_t kHostStatusTimedOut = 0x03;  // DID_TIME_OUT

void finish_scsi_status(ScsiCommand* command)
{
    command->masked_status = static_cast<uint8_t>((command->status >> 1) & 0x7F);
    command->info = (command->status != 0 || command->host_status != 0 ||
                     command->driver_status != 0)
                        ? SG_INFO_CHECK
                        : SG_INFO_OK;
}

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

int real_ioctl(int fd, unsigned long request, void* buffer, size_t /*size*/)
{
    return ::ioctl(fd, request, buffer);
}

int sg_direction(ScsiDirection direction)
{
    switch (direction) {
    case ScsiDirection::to_device:
        return SG_DXFER_TO_DEV;
    case ScsiDirection::from_device:
        return SG_DXFER_FROM_DEV;
    case ScsiDirection::none:
        break;
    }
    return SG_DXFER_NONE;
}

int real_scsi_command(int fd, ScsiCommand* command)
{
    sg_io_hdr_t io{};
    io.interface_id = 'S';
    io.dxfer_direction = sg_direction(command->direction);
    io.cmd_len = command->cdb_length;
    io.mx_sb_len = command->max_sense_length;
    io.dxfer_len = command->data_length;
    io.dxferp = command->data;
    io.cmdp = const_cast<unsigned char*>(command->cdb);
    io.sbp = command->sense;
    io.timeout = command->timeout_ms;
    if (::ioctl(fd, SG_IO, &io) < 0)
        return -1;
    command->status = io.status;
    command->masked_status = io.masked_status;
    command->host_status = io.host_status;
    command->driver_status = io.driver_status;
    command->sense_written = std::min(io.sb_len_wr, command->max_sense_length);
    command->residual = io.resid;
    command->duration_ms = io.duration;
    command->info = io.info;
    return 0;
}

// poll() of one device, which a stop request cuts short: the wait then
// lasts no longer than the stop's grace (host/stop.h).
int real_poll(int fd, short events, int timeout_ms, short* revents)
{
    const Clock::time_point start = Clock::now();
    if (!host_stop_requested() && host_stop_fd() >= 0) {
        pollfd p[2] = {{fd, events, 0}, {host_stop_fd(), POLLIN, 0}};
        const int rc = ::poll(p, 2, timeout_ms);
        if (!host_stop_requested() || p[0].revents != 0) {
            if (revents)
                *revents = p[0].revents;
            return rc > 0 ? (p[0].revents != 0 ? 1 : 0) : rc;
        }
        if (timeout_ms >= 0)
            timeout_ms = std::max(0, timeout_ms - elapsed_ms(start));
    }
    pollfd p{fd, events, 0};
    const int rc = ::poll(&p, 1, host_stop_bounded_wait_ms(timeout_ms));
    if (revents)
        *revents = p.revents;
    return rc;
}

int real_close(int fd)
{
    return ::close(fd);
}

const DeviceOps kRealDevices = {real_open,         real_write, real_read_frame, real_ioctl,
                                real_scsi_command, real_poll,  real_close};

// ---- virtual devices ----------------------------------------------------
//
// The virtual host listens on the device node. After connecting, it sends
// one 4-byte little-endian errno value: 0 when the open succeeded, EBUSY
// when another client holds the device, ENODEV when the device is gone.
// A connection the virtual host drops is a device that has disappeared.
//
// A node's path may be longer than a socket address holds (ESXi disk names
// run long): the agent connects through a descriptor of the node itself,
// "/proc/self/fd/N", which always fits.

constexpr int kOpenAnswerTimeoutMs = 5000;
// A CSMI request carries a time-out of 60 s; no ioctl waits longer.
constexpr int kIoctlReplyTimeoutMs = 60000;

// Request and reply layouts (little-endian); every message starts with the
// request's tag, so a late reply to an abandoned request is recognised.
constexpr size_t kIoctlRequestHeader = 12;  // tag, request, size
constexpr size_t kIoctlReplyHeader = 16;    // tag, result, errno, length
constexpr size_t kScsiRequestHeader = 20;   // tag, request, direction, cdb and sense
                                            // lengths, 0, data length, time-out
constexpr size_t kScsiReplyHeader = 28;     // tag, result, errno, status, sense length,
                                            // host and driver status, 0, residual,
                                            // data length
constexpr size_t kMaxSenseLength = 255;

int device_gone_errno(int error)
{
    return (error == EPIPE || error == ECONNRESET || error == ENOTCONN) ? ENODEV : error;
}

int connect_to_node(const char* path)
{
    const int node = ::open(path, O_PATH | O_CLOEXEC);
    if (node < 0)
        return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof(address.sun_path), "/proc/self/fd/%d", node);
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    const bool connected =
        fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    const int error = connected ? 0 : (errno == ECONNREFUSED ? ENXIO : errno);
    ::close(node);
    if (!connected) {
        if (fd >= 0)
            ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

int virtual_open(const char* path, int /*flags*/)
{
    const int fd = connect_to_node(path);
    if (fd < 0)
        return -1;
    pollfd p{fd, POLLIN, 0};
    uint8_t answer[4] = {};
    int error = ETIMEDOUT;
    if (::poll(&p, 1, kOpenAnswerTimeoutMs) == 1) {
        const ssize_t n = ::recv(fd, answer, sizeof(answer), 0);
        error = n == 4 ? static_cast<int>(get_le32(answer)) : ENODEV;
    }
    if (error != 0) {
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Never blocks: a device side that has stopped reading gives EAGAIN.
ssize_t virtual_write(int fd, const void* data, size_t length)
{
    const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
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

uint32_t next_request_tag()
{
    static uint32_t tag = 0;
    return ++tag;
}

// Sends `request` and receives the reply carrying `tag` into `reply` (a
// longer reply is cut to the buffer); the reply's length, or -1 with
// ETIMEDOUT when none came in time.
ssize_t exchange(int fd, const std::vector<uint8_t>& request, uint32_t tag,
                 std::vector<uint8_t>* reply, int timeout_ms)
{
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) {
        errno = device_gone_errno(errno);
        return -1;
    }
    const Clock::time_point start = Clock::now();
    for (;;) {
        const int remaining = timeout_ms - elapsed_ms(start);
        short revents = 0;
        const int ready = remaining > 0 ? real_poll(fd, POLLIN, remaining, &revents) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return -1;
        if (ready == 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        const ssize_t n = ::recv(fd, reply->data(), reply->size(), MSG_DONTWAIT);
        if (n == 0) {
            errno = ENODEV;
            return -1;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n < 0) {
            errno = device_gone_errno(errno);
            return -1;
        }
        if (n >= 4 && get_le32(reply->data()) == tag)
            return n;
        // A reply to a request abandoned earlier: dropped.
    }
}

// The result and errno of a reply header; false (errno set) for a failed call.
bool reply_succeeded(const uint8_t* reply, int32_t* result)
{
    *result = static_cast<int32_t>(get_le32(reply + 4));
    if (*result >= 0)
        return true;
    const int error = static_cast<int>(get_le32(reply + 8));
    errno = error > 0 ? error : EIO;
    return false;
}

int virtual_ioctl(int fd, unsigned long request, void* buffer, size_t size)
{
    if (request > UINT32_MAX || size > UINT32_MAX - kIoctlReplyHeader) {
        errno = EINVAL;
        return -1;
    }
    const uint32_t tag = next_request_tag();
    std::vector<uint8_t> message(kIoctlRequestHeader + size);
    put_le32(&message[0], tag);
    put_le32(&message[4], static_cast<uint32_t>(request));
    put_le32(&message[8], static_cast<uint32_t>(size));
    if (size > 0)
        memcpy(&message[kIoctlRequestHeader], buffer, size);

    std::vector<uint8_t> reply(kIoctlReplyHeader + size);
    const ssize_t n = exchange(fd, message, tag, &reply, kIoctlReplyTimeoutMs);
    if (n < 0)
        return -1;
    if (static_cast<size_t>(n) < kIoctlReplyHeader) {
        errno = EIO;
        return -1;
    }
    const size_t length = std::min<size_t>({get_le32(&reply[12]),
                                            static_cast<size_t>(n) - kIoctlReplyHeader, size});
    if (length > 0)
        memcpy(buffer, &reply[kIoctlReplyHeader], length);
    int32_t result = 0;
    return reply_succeeded(reply.data(), &result) ? result : -1;
}

std::vector<uint8_t> scsi_request_message(const ScsiCommand& command, uint32_t tag)
{
    const size_t outgoing = command.direction == ScsiDirection::to_device ? command.data_length : 0;
    std::vector<uint8_t> message(kScsiRequestHeader + command.cdb_length + outgoing);
    put_le32(&message[0], tag);
    put_le32(&message[4], SG_IO);
    message[8] = static_cast<uint8_t>(command.direction);
    message[9] = command.cdb_length;
    message[10] = command.max_sense_length;
    put_le32(&message[12], command.data_length);
    put_le32(&message[16], command.timeout_ms);
    memcpy(&message[kScsiRequestHeader], command.cdb, command.cdb_length);
    if (outgoing > 0)
        memcpy(&message[kScsiRequestHeader + command.cdb_length], command.data, outgoing);
    return message;
}

// Copies the reply's status, sense and incoming data, never more than the
// command's buffers hold, whatever lengths the device side claims.
void take_scsi_reply(const uint8_t* reply, size_t length, ScsiCommand* command)
{
    command->status = reply[12];
    command->host_status = get_le16(reply + 14);
    command->driver_status = get_le16(reply + 16);
    const size_t sense_claimed = reply[13];
    const size_t sense_copied = std::min({sense_claimed, length - kScsiReplyHeader,
                                          static_cast<size_t>(command->max_sense_length)});
    if (sense_copied > 0)
        memcpy(command->sense, reply + kScsiReplyHeader, sense_copied);
    command->sense_written = static_cast<uint8_t>(sense_copied);

    const size_t data_offset = kScsiReplyHeader + sense_claimed;
    size_t data_copied = 0;
    if (command->direction == ScsiDirection::from_device && data_offset < length) {
        data_copied = std::min<size_t>({get_le32(reply + 24), length - data_offset,
                                        command->data_length});
        if (data_copied > 0)
            memcpy(command->data, reply + data_offset, data_copied);
    }
    // Data the device did not deliver was not transferred, whatever it says.
    const int64_t claimed = static_cast<int32_t>(get_le32(reply + 20));
    const int64_t missing = static_cast<int64_t>(command->data_length) -
                            static_cast<int64_t>(data_copied);
    command->residual = static_cast<int32_t>(
        command->direction == ScsiDirection::from_device
            ? missing
            : std::clamp<int64_t>(claimed, 0, command->data_length));
}

int virtual_scsi_command(int fd, ScsiCommand* command)
{
    if (command->data_length > INT32_MAX) {
        errno = EINVAL;
        return -1;
    }
    const uint32_t tag = next_request_tag();
    const size_t incoming =
        command->direction == ScsiDirection::from_device ? command->data_length : 0;
    std::vector<uint8_t> reply(kScsiReplyHeader + kMaxSenseLength + incoming);
    const uint32_t timeout_ms = command->timeout_ms ? command->timeout_ms : kDefaultScsiTimeoutMs;
    const Clock::time_point start = Clock::now();
    const ssize_t n = exchange(fd, scsi_request_message(*command, tag), tag, &reply,
                               static_cast<int>(std::min<uint32_t>(timeout_ms, INT32_MAX)));
    command->duration_ms = static_cast<uint32_t>(elapsed_ms(start));
    if (n < 0 && errno == ETIMEDOUT) {
        // As the SCSI generic driver ends a command the device never finished.
        command->host_status = kHostStatusTimedOut;
        command->residual = static_cast<int32_t>(command->data_length);
        finish_scsi_status(command);
        return 0;
    }
    if (n < 0)
        return -1;
    if (static_cast<size_t>(n) < kScsiReplyHeader) {
        errno = EIO;
        return -1;
    }
    int32_t result = 0;
    if (!reply_succeeded(reply.data(), &result))
        return -1;
    take_scsi_reply(reply.data(), static_cast<size_t>(n), command);
    finish_scsi_status(command);
    return 0;
}

const DeviceOps kVirtualDevices = {virtual_open,         virtual_write, virtual_read_frame,
                                   virtual_ioctl,        virtual_scsi_command,
                                   real_poll,            real_close};

// ---- back-end selection -------------------------------------------------

std::map<std::string, const DeviceOps*> g_fake_devices;
std::map<int, const DeviceOps*> g_open_devices;

bool is_virtual_node(const std::string& mapped_path)
{
    struct stat st{};
    return !host_root().empty() && ::stat(mapped_path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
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
    const DeviceOps* ops = nullptr;
    std::string opened = path;
    if (const auto fake = g_fake_devices.find(opened); fake != g_fake_devices.end()) {
        ops = fake->second;
    } else {
        opened = host_path(path);
        ops = is_virtual_node(opened) ? &kVirtualDevices : &kRealDevices;
    }
    const int fd = ops->open(opened.c_str(), flags);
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

int host_device_ioctl(int fd, unsigned long request, void* buffer, size_t size)
{
    const DeviceOps* ops = backend_for_fd(fd);
    if (ops == nullptr)
        return -1;
    if (request == SG_IO) {
        errno = EINVAL;
        return -1;
    }
    if (size > 0 && buffer == nullptr) {
        errno = EFAULT;
        return -1;
    }
    if (ops->ioctl == nullptr) {
        errno = ENOTTY;
        return -1;
    }
    return ops->ioctl(fd, request, buffer, size);
}

int host_device_scsi_command(int fd, ScsiCommand* command)
{
    const DeviceOps* ops = backend_for_fd(fd);
    if (ops == nullptr)
        return -1;
    if (command == nullptr || (command->data_length > 0 && command->data == nullptr) ||
        (command->max_sense_length > 0 && command->sense == nullptr)) {
        errno = EFAULT;
        return -1;
    }
    if (command->cdb == nullptr || command->cdb_length == 0) {
        errno = EINVAL;
        return -1;
    }
    if (ops->scsi_command == nullptr) {
        errno = ENOTTY;
        return -1;
    }
    command->status = command->masked_status = command->sense_written = 0;
    command->host_status = command->driver_status = 0;
    command->residual = 0;
    command->duration_ms = command->info = 0;
    return ops->scsi_command(fd, command);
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

void host_device_install_fake(const char* path, const DeviceOps* ops)
{
    if (ops)
        g_fake_devices[path] = ops;
    else
        g_fake_devices.erase(path);
}

void host_device_remove_fakes()
{
    g_fake_devices.clear();
}
