/*
 * Test-side LD_PRELOAD library: lets an unmodified SCSI client (smartctl,
 * sg_inq, sg_sat_identify) use a virtual host's disk node as if it were a
 * SCSI generic device.
 *
 * A path that names a unix socket is a virtual device node: open() connects
 * to it (through /proc/self/fd/N, so paths of any length work) and waits
 * for the node's 4-byte errno answer. On such a descriptor, ioctl(SG_IO)
 * carries the sg_io_hdr as one SCSI command message and copies the reply
 * back into the caller's header and buffers; fstat() reports a SCSI generic
 * character device, SG_GET_VERSION_NUM a version 3 driver. Everything else
 * goes to the C library untouched. The message layouts are the virtual
 * host's (docs/ARCHITECTURE.md, "Virtual devices").
 *
 * Sense data reaches the client byte for byte as the node returns it: an
 * ATA disk's node answers ATA PASS-THROUGH in ESXi's sense layout unless
 * its model says otherwise (a fixed-format header, the ATA Status Return
 * descriptor at byte 18). smartctl 7.3 does not find the registers there:
 * it reports them missing, takes its health verdict from the SMART
 * attributes against their thresholds, and exits with bit 2 set, as it
 * would on such a host. In the descriptor and fixed layouts it reads the
 * registers themselves (tests/integration/test_ide.py checks both).
 *
 * Never linked into the agent: it is the carrier of the check that the
 * virtual disks behave like real ones to clients that are not ours.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <scsi/sg.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#define SHIM_EXPORT __attribute__((visibility("default")))
#define MAX_FDS 1024
#define SCSI_REQUEST_HEADER 20
#define SCSI_REPLY_HEADER 28
#define MAX_SENSE 255
#define SG_MAJOR 21
#define SG_VERSION 30536

static unsigned char g_virtual[MAX_FDS];
static uint32_t g_tag;

static void put32(unsigned char *p, uint32_t v)
{
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

static uint32_t get32(const unsigned char *p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

static uint16_t get16(const unsigned char *p)
{
    return (uint16_t)(p[0] | p[1] << 8);
}

static int is_virtual(int fd)
{
    return fd >= 0 && fd < MAX_FDS && g_virtual[fd];
}

static int is_socket_path(const char *path)
{
    struct stat st;
    return path && stat(path, &st) == 0 && S_ISSOCK(st.st_mode);
}

/* Connects to the node and takes its open answer: the descriptor, or -1. */
static int open_virtual(const char *path)
{
    int (*real_open)(const char *, int, ...) = dlsym(RTLD_NEXT, "open");
    int node = real_open(path, O_PATH | O_CLOEXEC);
    if (node < 0)
        return -1;
    struct sockaddr_un address = {.sun_family = AF_UNIX};
    snprintf(address.sun_path, sizeof(address.sun_path), "/proc/self/fd/%d", node);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    int error = 0;
    if (fd < 0 || connect(fd, (struct sockaddr *)&address, sizeof(address)) != 0)
        error = errno == ECONNREFUSED ? ENXIO : errno;
    close(node);
    unsigned char answer[4];
    struct pollfd p = {fd, POLLIN, 0};
    if (!error && (poll(&p, 1, 5000) != 1 || recv(fd, answer, 4, 0) != 4))
        error = ENODEV;
    if (!error)
        error = (int)get32(answer);
    if (error) {
        if (fd >= 0)
            close(fd);
        errno = error;
        return -1;
    }
    if (fd >= MAX_FDS) {
        close(fd);
        errno = EMFILE;
        return -1;
    }
    g_virtual[fd] = 1;
    return fd;
}

static int direction_of(int dxfer_direction)
{
    switch (dxfer_direction) {
    case SG_DXFER_TO_DEV:
        return 1;
    case SG_DXFER_FROM_DEV:
    case SG_DXFER_TO_FROM_DEV:
        return 2;
    default:
        return 0;
    }
}

static long elapsed_ms(const struct timespec *since)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - since->tv_sec) * 1000 + (now.tv_nsec - since->tv_nsec) / 1000000;
}

/* One SG_IO as one request and one reply message. */
static int virtual_sg_io(int fd, sg_io_hdr_t *io)
{
    if (io->interface_id != 'S' || io->iovec_count != 0 || io->cmd_len == 0) {
        errno = EINVAL;
        return -1;
    }
    const int direction = direction_of(io->dxfer_direction);
    const size_t outgoing = direction == 1 ? io->dxfer_len : 0;
    const size_t incoming = direction == 2 ? io->dxfer_len : 0;
    unsigned char request[SCSI_REQUEST_HEADER + 255 + 65536];
    unsigned char reply[SCSI_REPLY_HEADER + MAX_SENSE + 65536];
    if (outgoing > 65536 || incoming > 65536) {
        errno = EINVAL;
        return -1;
    }
    const uint32_t tag = ++g_tag;
    put32(request, tag);
    put32(request + 4, SG_IO);
    request[8] = (unsigned char)direction;
    request[9] = io->cmd_len;
    request[10] = io->mx_sb_len;
    request[11] = 0;
    put32(request + 12, io->dxfer_len);
    put32(request + 16, io->timeout);
    memcpy(request + SCSI_REQUEST_HEADER, io->cmdp, io->cmd_len);
    if (outgoing)
        memcpy(request + SCSI_REQUEST_HEADER + io->cmd_len, io->dxferp, outgoing);

    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    if (send(fd, request, SCSI_REQUEST_HEADER + io->cmd_len + outgoing, MSG_NOSIGNAL) < 0)
        return -1;
    const int timeout = io->timeout ? (int)io->timeout : 60000;
    ssize_t n;
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        const long left = timeout - elapsed_ms(&start);
        if (left <= 0 || poll(&p, 1, (int)left) != 1) {
            io->status = io->masked_status = 0;
            io->host_status = 3; /* timed out */
            io->driver_status = 0;
            io->resid = (int)io->dxfer_len;
            io->sb_len_wr = 0;
            io->info = SG_INFO_CHECK;
            return 0;
        }
        n = recv(fd, reply, sizeof(reply), 0);
        if (n <= 0) {
            errno = n == 0 ? ENODEV : errno;
            return -1;
        }
        if (n >= 4 && get32(reply) == tag)
            break;
    }
    if ((size_t)n < SCSI_REPLY_HEADER) {
        errno = EIO;
        return -1;
    }
    if ((int32_t)get32(reply + 4) < 0) {
        errno = (int)get32(reply + 8);
        return -1;
    }
    const size_t sense_claimed = reply[13];
    size_t sense = sense_claimed < (size_t)n - SCSI_REPLY_HEADER ? sense_claimed
                                                                 : (size_t)n - SCSI_REPLY_HEADER;
    if (sense > io->mx_sb_len)
        sense = io->mx_sb_len;
    if (sense)
        memcpy(io->sbp, reply + SCSI_REPLY_HEADER, sense);
    size_t data = 0;
    const size_t data_at = SCSI_REPLY_HEADER + sense_claimed;
    if (incoming && data_at < (size_t)n) {
        data = get32(reply + 24);
        if (data > (size_t)n - data_at)
            data = (size_t)n - data_at;
        if (data > incoming)
            data = incoming;
        memcpy(io->dxferp, reply + data_at, data);
    }
    io->status = reply[12];
    io->masked_status = (reply[12] >> 1) & 0x7F;
    io->host_status = get16(reply + 14);
    io->driver_status = get16(reply + 16);
    io->sb_len_wr = (unsigned char)sense;
    io->resid = incoming ? (int)(incoming - data) : (int)get32(reply + 20);
    io->duration = (unsigned int)elapsed_ms(&start);
    io->info = (io->status || io->host_status || io->driver_status) ? SG_INFO_CHECK : SG_INFO_OK;
    return 0;
}

static void fake_sg_stat(int fd, struct stat *st)
{
    memset(st, 0, sizeof(*st));
    st->st_mode = S_IFCHR | 0660;
    st->st_rdev = makedev(SG_MAJOR, (unsigned)fd & 0xFF);
    st->st_blksize = 4096;
}

/* ---- the C library's entry points ------------------------------------------ */

static int open_with(const char *symbol, const char *path, int flags, mode_t mode)
{
    if (is_socket_path(path))
        return open_virtual(path);
    int (*real)(const char *, int, ...) = dlsym(RTLD_NEXT, symbol);
    return real(path, flags, mode);
}

SHIM_EXPORT int open(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
    va_end(args);
    return open_with("open", path, flags, mode);
}

SHIM_EXPORT int open64(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
    va_end(args);
    return open_with("open64", path, flags, mode);
}

SHIM_EXPORT int __open_2(const char *path, int flags)
{
    return open_with("open", path, flags, 0);
}

SHIM_EXPORT int __open64_2(const char *path, int flags)
{
    return open_with("open64", path, flags, 0);
}

SHIM_EXPORT int ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void *argument = va_arg(args, void *);
    va_end(args);
    if (!is_virtual(fd)) {
        int (*real)(int, unsigned long, ...) = dlsym(RTLD_NEXT, "ioctl");
        return real(fd, request, argument);
    }
    switch (request) {
    case SG_IO:
        return virtual_sg_io(fd, argument);
    case SG_GET_VERSION_NUM:
        *(int *)argument = SG_VERSION;
        return 0;
    case SG_SET_TIMEOUT:
    case SG_GET_TIMEOUT:
        return 0;
    default:
        errno = ENOTTY;
        return -1;
    }
}

SHIM_EXPORT int close(int fd)
{
    if (is_virtual(fd))
        g_virtual[fd] = 0;
    int (*real)(int) = dlsym(RTLD_NEXT, "close");
    return real(fd);
}

SHIM_EXPORT int fstat(int fd, struct stat *st)
{
    if (is_virtual(fd)) {
        fake_sg_stat(fd, st);
        return 0;
    }
    int (*real)(int, struct stat *) = dlsym(RTLD_NEXT, "fstat");
    return real(fd, st);
}

SHIM_EXPORT int fstat64(int fd, struct stat64 *st)
{
    if (is_virtual(fd)) {
        fake_sg_stat(fd, (struct stat *)st);
        return 0;
    }
    int (*real)(int, struct stat64 *) = dlsym(RTLD_NEXT, "fstat64");
    return real(fd, st);
}
