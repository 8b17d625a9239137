/* Linked into every program and library built with the ESXi toolchain
 * (tools/esxi-toolchain/prepare builds it, cmake/esxi-toolchain.cmake adds
 * it to every link), before zig's own startup archives.
 *
 * Up to glibc 2.32 the stat and mknod families were no exports of libc.so:
 * a static stub of glibc's (libc_nonshared.a) forwarded stat() to the
 * versioned __xstat(). zig 0.11's stubs for such targets make the system
 * call themselves and set an errno of their own, so a failed stat() reads
 * as errno 0 to its caller (libc++'s std::filesystem then takes a missing
 * path for an existing one). These forward as glibc's stubs did, so the C
 * library sets the caller's errno. Weak: a program's own definition (a
 * test library that interposes on fstat) still wins, and a definition of
 * any strength keeps zig's archive member out. A shared library built with
 * the toolchain exports them like its other functions; they do what the C
 * library's own do.
 *
 * The records are only passed through, so no header declares them here.
 * x86_64 only. */

#include <errno.h>

#define FORWARDER __attribute__((weak))

struct stat;
typedef unsigned int mode_bits;      /* mode_t */
typedef unsigned long device_number; /* dev_t */

enum {
    STAT_VERSION = 1,   /* _STAT_VER_LINUX on x86_64 */
    MKNOD_VERSION = 0,  /* _MKNOD_VER_LINUX */
};

extern int __xstat(int, const char *, struct stat *);
extern int __lxstat(int, const char *, struct stat *);
extern int __fxstat(int, int, struct stat *);
extern int __fxstatat(int, int, const char *, struct stat *, int);
extern int __xmknod(int, const char *, mode_bits, device_number *);
extern int __xmknodat(int, int, const char *, mode_bits, device_number *);

FORWARDER int stat(const char *path, struct stat *buf)
{
    return __xstat(STAT_VERSION, path, buf);
}

FORWARDER int lstat(const char *path, struct stat *buf)
{
    return __lxstat(STAT_VERSION, path, buf);
}

FORWARDER int fstat(int fd, struct stat *buf)
{
    return __fxstat(STAT_VERSION, fd, buf);
}

FORWARDER int fstatat(int dirfd, const char *path, struct stat *buf, int flags)
{
    return __fxstatat(STAT_VERSION, dirfd, path, buf, flags);
}

/* On x86_64 the 64-bit names take the same record, as in glibc itself. */
#define SAME_AS(name) __attribute__((weak, alias(#name)))
int stat64(const char *, struct stat *) SAME_AS(stat);
int lstat64(const char *, struct stat *) SAME_AS(lstat);
int fstat64(int, struct stat *) SAME_AS(fstat);
int fstatat64(int, const char *, struct stat *, int) SAME_AS(fstatat);

FORWARDER int mknod(const char *path, mode_bits mode, device_number dev)
{
    return __xmknod(MKNOD_VERSION, path, mode, &dev);
}

FORWARDER int mknodat(int dirfd, const char *path, mode_bits mode, device_number dev)
{
    return __xmknodat(MKNOD_VERSION, dirfd, path, mode, &dev);
}

#if __GLIBC_MINOR__ < 16
/* aligned_alloc came with glibc 2.16; libc++ allocates over-aligned objects
 * with it. posix_memalign takes no alignment below a pointer's. */
extern int posix_memalign(void **, __SIZE_TYPE__, __SIZE_TYPE__);

FORWARDER void *aligned_alloc(__SIZE_TYPE__ alignment, __SIZE_TYPE__ size)
{
    void *memory;
    if (alignment < sizeof(void *))
        alignment = sizeof(void *);
    int error = posix_memalign(&memory, alignment, size);
    if (error != 0) {
        errno = error;
        return 0;
    }
    return memory;
}
#endif
