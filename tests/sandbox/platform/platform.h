// The sandbox's platform layer, preloaded into every process inside: board
// files under /proc, simulated MTD character devices, scaled sleeps.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace sbx {

// Where the test's prepared files live inside the sandbox.
const char *Dir();

// The libc functions we wrap, looked up once.
struct Real {
    int (*openat)(int, const char *, int, ...);
    FILE *(*fopen)(const char *, const char *);
    FILE *(*fdopen)(int, const char *);
    ssize_t (*write)(int, const void *, size_t);
    ssize_t (*pwrite)(int, const void *, size_t, off_t);
    off_t (*lseek)(int, off_t, int);
    int (*ioctl)(int, unsigned long, ...);
    int (*fstat)(int, struct stat *);
    int (*fstatat)(int, const char *, struct stat *, int);
    int (*statx)(int, const char *, int, unsigned, struct statx *);
    int (*faccessat)(int, const char *, int, int);
    int (*nanosleep)(const struct timespec *, struct timespec *);
    int (*clock_nanosleep)(clockid_t, int, const struct timespec *, struct timespec *);
};
const Real &R();

// /proc board files: the prepared file's path, or nullptr for any other path.
// buf holds at least PATH_MAX bytes.
const char *MapProc(const char *path, char *buf);
bool IsResetControl(const char *path);
bool IsMtdPath(const char *path);

// One simulated flash device, as its description file says.
struct MtdConf {
    int index = -1;
    bool nand = false;
    bool ram = false;  // as the kernel's mtdram: writes replace bytes, no locking
    uint32_t size = 0, eraseSize = 0, writeSize = 1, oobSize = 0;
    std::vector<uint32_t> badBlocks;
    bool badBlockQueryUnsupported = false;
    int64_t eraseFailAtBlock = -1;
    int64_t writeFailAfterBytes = -1;
    int64_t writeFailCount = -1;  // writes failing once the limit is reached; -1: all
    int64_t flipBitAtOffset = -1;
    bool notMtd = false;
    bool IsBad(uint32_t block) const;
};

// The device behind a descriptor, or nullptr when it is not a simulated one.
const MtdConf *MtdOf(int fd);
// The same for a stat result.
const MtdConf *MtdOf(const struct stat &st);
void MtdFixStat(const MtdConf &c, struct stat *st);

ssize_t MtdWrite(int fd, const MtdConf &c, const void *buf, size_t len, off_t off, bool atPos);
off_t MtdSeek(int fd, const MtdConf &c, off_t off, int whence);
int MtdIoctl(int fd, const MtdConf &c, unsigned long req, void *arg);

// One line appended to the MTD journal.
void Journal(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
const char *ErrName(int err);

} // namespace sbx
