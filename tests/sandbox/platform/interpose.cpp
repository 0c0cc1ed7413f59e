// The libc entry points the platform layer takes over: opens and stats of the
// board files and flash devices, writes, seeks and ioctls on flash devices.
#include "platform.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

using namespace sbx;

// The stat64 wrappers below cast struct stat64 pointers to struct stat, which works only while the
// two share one layout.
static_assert(sizeof(struct stat) == sizeof(struct stat64), "the platform layer is built for 64-bit hosts");

namespace {

// Names the access mode and four chosen flags for the journal; others are left out, so
// O_RDWR|O_SYNC|O_CLOEXEC reads "O_RDWR|O_SYNC".
std::string FlagsText(int flags)
{
    std::string s;
    switch (flags & O_ACCMODE) {
    case O_RDONLY: s = "O_RDONLY"; break;
    case O_WRONLY: s = "O_WRONLY"; break;
    default: s = "O_RDWR"; break;
    }
    // O_SYNC includes the O_DSYNC bit, so the whole mask is compared; a plain bit test would also
    // match O_DSYNC alone.
    if ((flags & O_SYNC) == O_SYNC) {
        s += "|O_SYNC";
    }
    if (flags & O_CREAT) {
        s += "|O_CREAT";
    }
    if (flags & O_TRUNC) {
        s += "|O_TRUNC";
    }
    if (flags & O_APPEND) {
        s += "|O_APPEND";
    }
    return s;
}

// The common end of the open and creat variants and of DoFopen for special paths. A path that
// MapProc maps is tried first, then a flash device; other paths reach the real openat unchanged.
int DoOpen(int dirfd, const char *path, int flags, mode_t mode)
{
    char buf[PATH_MAX];
    if (const char *mapped = MapProc(path, buf)) {
        bool writing = (flags & O_ACCMODE) != O_RDONLY;
        if (IsResetControl(path)) {
            // Every write to the reset control is kept, in order.
            if (writing) {
                // Without O_TRUNC earlier entries survive a reopen, and O_APPEND puts each write
                // after them: two opens that each write one line leave two lines.
                flags = (flags & ~O_TRUNC) | O_APPEND;
            }
        } else if (writing) {
            // The other mapped files are read-only to the program, whatever the permissions of the
            // file behind them.
            errno = EACCES;
            return -1;
        }
        // The caller's dirfd does not apply to the mapped name. With O_CREAT removed a missing
        // file fails with ENOENT instead of appearing empty, and the mode can be 0.
        return R().openat(AT_FDCWD, mapped, flags & ~(O_CREAT | O_EXCL), 0);
    }
    if (IsMtdPath(path)) {
        // A character device is neither created, truncated nor appended to;
        // synchronous writes only cost time on the backing file.
        int real = flags & ~(O_CREAT | O_EXCL | O_TRUNC | O_APPEND | O_SYNC);
        int fd = R().openat(AT_FDCWD, path, real, 0);
        // Journal may change errno, which both the journal text and the caller still need.
        int saved = errno;
        // The journal shows the flags the program asked for, not the reduced set used on the
        // backing file.
        Journal("%s open %s = %s", path, FlagsText(flags).c_str(), fd >= 0 ? "ok" : ErrName(saved));
        errno = saved;
        return fd;
    }
    return R().openat(dirfd, path, flags, mode);
}

// Reads the variadic mode only when the flags promise one, as fetching an argument that was not
// passed is undefined. O_TMPFILE shares a bit with O_DIRECTORY, hence the comparison with the full
// mask.
mode_t ModeArg(int flags, va_list ap)
{
    bool needsMode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
    return needsMode ? mode_t(va_arg(ap, unsigned)) : 0;
}

// Translates an fopen mode for DoOpen: "r+" gives O_RDWR, "wx" gives
// O_WRONLY|O_CREAT|O_TRUNC|O_EXCL. Letters such as b are ignored; an unknown first letter gives
// -1, which DoFopen turns into EINVAL.
int StreamFlags(const char *mode)
{
    int flags = 0;
    bool plus = strchr(mode, '+') != nullptr;
    switch (mode[0]) {
    case 'r': flags = plus ? O_RDWR : O_RDONLY; break;
    case 'w': flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
    case 'a': flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
    default: return -1;
    }
    if (strchr(mode, 'e')) {
        flags |= O_CLOEXEC;
    }
    if (strchr(mode, 'x')) {
        flags |= O_EXCL;
    }
    return flags;
}

// A stream on a flash device, so fwrite obeys the flash rules too.
struct MtdCookie {
    // Owned by the stream once MtdStream succeeds; CookieClose closes it.
    int fd;
    // Borrowed, so the configuration must outlive the stream.
    const MtdConf *conf;
};

// Reading has no flash rules to apply, so the result of read is handed to stdio as it is.
ssize_t CookieRead(void *c, char *buf, size_t n)
{
    return read(static_cast<MtdCookie *>(c)->fd, buf, n);
}

// A write hook of fopencookie must report failure as 0 and never as a negative count, hence the
// conversion at the end.
ssize_t CookieWrite(void *c, const char *buf, size_t n)
{
    auto *k = static_cast<MtdCookie *>(c);
    ssize_t r = MtdWrite(k->fd, *k->conf, buf, n, 0, true);
    return r < 0 ? 0 : r;
}

// The hook protocol wants 0 with the new absolute position stored in pos, or -1; on failure pos
// keeps its old value.
int CookieSeek(void *c, off64_t *pos, int whence)
{
    auto *k = static_cast<MtdCookie *>(c);
    off_t r = MtdSeek(k->fd, *k->conf, *pos, whence);
    if (r < 0) {
        return -1;
    }
    *pos = r;
    return 0;
}

// The cookie is freed even when close fails, since stdio does not call the hooks again after this.
int CookieClose(void *c)
{
    auto *k = static_cast<MtdCookie *>(c);
    int r = close(k->fd);
    delete k;
    return r;
}

// On failure only the cookie is freed. The descriptor stays open and remains the caller's, as with
// the real fdopen.
FILE *MtdStream(int fd, const MtdConf &conf, const char *mode)
{
    cookie_io_functions_t io{CookieRead, CookieWrite, CookieSeek, CookieClose};
    auto *k = new MtdCookie{fd, &conf};
    FILE *f = fopencookie(k, mode, io);
    if (f == nullptr) {
        delete k;
    }
    return f;
}

// Ordinary paths keep the real fopen. Mapped files and flash devices are opened through DoOpen
// first, so that its access rules and journal apply to streams too, and the descriptor is then
// wrapped.
FILE *DoFopen(const char *path, const char *mode)
{
    char buf[PATH_MAX];
    bool proc = MapProc(path, buf) != nullptr;
    if (!proc && !IsMtdPath(path)) {
        return R().fopen(path, mode);
    }
    int flags = StreamFlags(mode);
    if (flags < 0) {
        errno = EINVAL;
        return nullptr;
    }
    // The mode has no effect here, because DoOpen drops O_CREAT for both kinds of path that get
    // this far.
    int fd = DoOpen(AT_FDCWD, path, flags, 0666);
    if (fd < 0) {
        return nullptr;
    }
    // A mapped file becomes a normal stream; a flash device gets the cookie stream if MtdOf
    // recognises the descriptor.
    const MtdConf *conf = proc ? nullptr : MtdOf(fd);
    FILE *f = conf ? MtdStream(fd, *conf, mode) : R().fdopen(fd, mode);
    if (f == nullptr) {
        // Neither way of making the stream takes the descriptor on failure, so it is closed here,
        // with errno kept from being overwritten by close.
        int saved = errno;
        close(fd);
        errno = saved;
    }
    return f;
}

// Passes rc through and looks at st only after success, when its contents are defined. Files that
// MtdOf does not recognise keep their real values.
int FixStat(int rc, struct stat *st)
{
    if (rc == 0) {
        if (const MtdConf *c = MtdOf(*st)) {
            MtdFixStat(*c, st);
        }
    }
    return rc;
}

// Serves the path-based stat calls. A mapped name is looked up from AT_FDCWD, as the caller's
// dirfd belongs to the name it replaced.
int DoStatAt(int dirfd, const char *path, struct stat *st, int flags)
{
    char buf[PATH_MAX];
    const char *mapped = MapProc(path, buf);
    return FixStat(R().fstatat(mapped ? AT_FDCWD : dirfd, mapped ? mapped : path, st, flags), st);
}

} // namespace

extern "C" {

int open(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = ModeArg(flags, ap);
    va_end(ap);
    return DoOpen(AT_FDCWD, path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = ModeArg(flags, ap);
    va_end(ap);
    return DoOpen(AT_FDCWD, path, flags | O_LARGEFILE, mode);
}

int openat(int dirfd, const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = ModeArg(flags, ap);
    va_end(ap);
    return DoOpen(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = ModeArg(flags, ap);
    va_end(ap);
    return DoOpen(dirfd, path, flags | O_LARGEFILE, mode);
}

// The C library's fortified headers call these when open has no mode argument, so 0 is passed on.
int __open_2(const char *path, int flags) { return DoOpen(AT_FDCWD, path, flags, 0); }
int __open64_2(const char *path, int flags) { return DoOpen(AT_FDCWD, path, flags | O_LARGEFILE, 0); }
int __openat_2(int dirfd, const char *path, int flags) { return DoOpen(dirfd, path, flags, 0); }
int __openat64_2(int dirfd, const char *path, int flags) { return DoOpen(dirfd, path, flags | O_LARGEFILE, 0); }
int creat(const char *path, mode_t mode) { return DoOpen(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, mode); }
int creat64(const char *path, mode_t mode)
{
    return DoOpen(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC | O_LARGEFILE, mode);
}

FILE *fopen(const char *path, const char *mode) { return DoFopen(path, mode); }
FILE *fopen64(const char *path, const char *mode) { return DoFopen(path, mode); }

// Catches a flash descriptor that is wrapped in a stream later. Stdio's own writes do not pass
// through the write defined below, so a plain stream would escape the flash rules.
FILE *fdopen(int fd, const char *mode)
{
    if (const MtdConf *c = MtdOf(fd)) {
        return MtdStream(fd, *c, mode);
    }
    return R().fdopen(fd, mode);
}

// faccessat with flags 0 checks the real user and group IDs, just as access does.
int access(const char *path, int mode)
{
    char buf[PATH_MAX];
    const char *mapped = MapProc(path, buf);
    return R().faccessat(AT_FDCWD, mapped ? mapped : path, mode, 0);
}

int faccessat(int dirfd, const char *path, int mode, int flags)
{
    char buf[PATH_MAX];
    const char *mapped = MapProc(path, buf);
    return R().faccessat(mapped ? AT_FDCWD : dirfd, mapped ? mapped : path, mode, flags);
}

int stat(const char *path, struct stat *st) { return DoStatAt(AT_FDCWD, path, st, 0); }
int lstat(const char *path, struct stat *st) { return DoStatAt(AT_FDCWD, path, st, AT_SYMLINK_NOFOLLOW); }
int fstat(int fd, struct stat *st) { return FixStat(R().fstat(fd, st), st); }
int fstatat(int dirfd, const char *path, struct stat *st, int flags) { return DoStatAt(dirfd, path, st, flags); }

int stat64(const char *path, struct stat64 *st) { return stat(path, reinterpret_cast<struct stat *>(st)); }
int lstat64(const char *path, struct stat64 *st) { return lstat(path, reinterpret_cast<struct stat *>(st)); }
int fstat64(int fd, struct stat64 *st) { return fstat(fd, reinterpret_cast<struct stat *>(st)); }
int fstatat64(int dirfd, const char *path, struct stat64 *st, int flags)
{
    return DoStatAt(dirfd, path, reinterpret_cast<struct stat *>(st), flags);
}

// The versioned entry points of programs linked against older C libraries.
int __xstat(int, const char *path, struct stat *st) { return stat(path, st); }
// The leading int in this family is the version of the stat structure; it is ignored, as the
// layout is the same here.
int __xstat64(int, const char *path, struct stat64 *st) { return stat64(path, st); }
int __lxstat(int, const char *path, struct stat *st) { return lstat(path, st); }
int __lxstat64(int, const char *path, struct stat64 *st) { return lstat64(path, st); }
int __fxstat(int, int fd, struct stat *st) { return fstat(fd, st); }
int __fxstat64(int, int fd, struct stat64 *st) { return fstat64(fd, st); }
int __fxstatat(int, int dirfd, const char *path, struct stat *st, int flags)
{
    return fstatat(dirfd, path, st, flags);
}
int __fxstatat64(int, int dirfd, const char *path, struct stat64 *st, int flags)
{
    return fstatat64(dirfd, path, st, flags);
}

int statx(int dirfd, const char *path, int flags, unsigned mask, struct statx *stx)
{
    char buf[PATH_MAX];
    const char *mapped = MapProc(path, buf);
    int rc = R().statx(mapped ? AT_FDCWD : dirfd, mapped ? mapped : path, flags, mask, stx);
    if (rc == 0) {
        // MtdOf takes a struct stat, so the device and inode numbers are copied into a temporary
        // one to identify the file.
        struct stat st{};
        st.st_dev = makedev(stx->stx_dev_major, stx->stx_dev_minor);
        st.st_ino = stx->stx_ino;
        if (const MtdConf *c = MtdOf(st)) {
            // Keeps the permission bits and replaces the file type, so the backing file appears as
            // a character device.
            stx->stx_mode = uint16_t((stx->stx_mode & 07777) | S_IFCHR);
            stx->stx_rdev_major = 90;
            // Linux gives each MTD device two minors under major 90, the even one for read and
            // write: index 3 becomes minor 6.
            stx->stx_rdev_minor = unsigned(c->index) * 2;
            // A character device reports no length, so the size and blocks of the backing file are
            // hidden.
            stx->stx_size = 0;
            stx->stx_blocks = 0;
        }
    }
    return rc;
}

ssize_t write(int fd, const void *buf, size_t n)
{
    if (const MtdConf *c = MtdOf(fd)) {
        // The true flag selects the descriptor's current position and leaves the offset 0 unused;
        // pwrite passes its own offset with false.
        return MtdWrite(fd, *c, buf, n, 0, true);
    }
    return R().write(fd, buf, n);
}

ssize_t pwrite(int fd, const void *buf, size_t n, off_t off)
{
    if (const MtdConf *c = MtdOf(fd)) {
        return MtdWrite(fd, *c, buf, n, off, false);
    }
    return R().pwrite(fd, buf, n, off);
}

ssize_t pwrite64(int fd, const void *buf, size_t n, off64_t off) { return pwrite(fd, buf, n, off); }

ssize_t writev(int fd, const struct iovec *iov, int count)
{
    const MtdConf *c = MtdOf(fd);
    if (c == nullptr) {
        // RTLD_NEXT finds the definition after this one; calling writev by name would recurse. The
        // static keeps the lookup to the first call.
        static auto real = reinterpret_cast<ssize_t (*)(int, const struct iovec *, int)>(dlsym(RTLD_NEXT, "writev"));
        return real(fd, iov, count);
    }
    ssize_t total = 0;
    for (int i = 0; i < count; i++) {
        ssize_t r = MtdWrite(fd, *c, iov[i].iov_base, iov[i].iov_len, 0, true);
        if (r < 0) {
            // An error after some progress returns the bytes already written: if the second of two
            // 2048-byte buffers fails, the result is 2048, but if the first fails it is -1.
            return total > 0 ? total : r;
        }
        total += r;
        // Going on after a short write would put the next buffer where the rest of this one
        // belongs.
        if (size_t(r) < iov[i].iov_len) {
            break;
        }
    }
    return total;
}

off_t lseek(int fd, off_t off, int whence)
{
    if (const MtdConf *c = MtdOf(fd)) {
        return MtdSeek(fd, *c, off, whence);
    }
    return R().lseek(fd, off, whence);
}

off64_t lseek64(int fd, off64_t off, int whence) { return lseek(fd, off, whence); }

int ioctl(int fd, unsigned long req, ...)
{
    va_list ap;
    va_start(ap, req);
    // Taken as a pointer whatever the request, and handed on without being read here.
    void *arg = va_arg(ap, void *);
    va_end(ap);
    if (const MtdConf *c = MtdOf(fd)) {
        return MtdIoctl(fd, *c, req, arg);
    }
    return R().ioctl(fd, req, arg);
}

// Kernel-side copies into a character device are refused; tools fall back to
// read and write, which obey the flash rules.
ssize_t copy_file_range(int in, off64_t *inOff, int out, off64_t *outOff, size_t n, unsigned flags)
{
    // Only the destination matters; copying out of a flash device goes to the real call.
    if (MtdOf(out) != nullptr) {
        errno = EINVAL;
        return -1;
    }
    static auto real = reinterpret_cast<ssize_t (*)(int, off64_t *, int, off64_t *, size_t, unsigned)>(
        dlsym(RTLD_NEXT, "copy_file_range"));
    return real(in, inOff, out, outOff, n, flags);
}

ssize_t sendfile(int out, int in, off_t *off, size_t n)
{
    // The destination comes first in sendfile, unlike in copy_file_range.
    if (MtdOf(out) != nullptr) {
        errno = EINVAL;
        return -1;
    }
    static auto real = reinterpret_cast<ssize_t (*)(int, int, off_t *, size_t)>(dlsym(RTLD_NEXT, "sendfile"));
    return real(out, in, off, n);
}

ssize_t sendfile64(int out, int in, off64_t *off, size_t n) { return sendfile(out, in, off, n); }

} // extern "C"
