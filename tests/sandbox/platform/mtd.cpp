// Simulated MTD character devices: the requests and write rules of the Linux
// MTD character driver, over a plain backing file.
#include "platform.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <map>
#include <sys/ioctl.h>
#include <mtd/mtd-user.h>
#include <mutex>
#include <unistd.h>

namespace sbx {

namespace {

// Each entry point gets a descriptor with the MtdConf of its device, checks the request against
// that geometry and the configured faults, and works on the backing file through the real calls in
// R(). Errors come back the libc way, as -1 with errno set, and MtdWrite and MtdIoctl also report
// to the journal. The counters live in process memory, so fault thresholds start from zero again
// after an exec. The mutex guards them together with the read, combine and write-back of a
// programmed range.
std::mutex g_lock;
std::map<int, int64_t> g_written; // bytes written per device by this process
std::map<int, int64_t> g_failed;  // writes failed per device by this process

constexpr size_t kChunk = 65536;
// The kernel's internal ENOTSUPP, which its NAND layer lets through to user
// space for lock requests.
constexpr int kKernelENOTSUPP = 524;

// Lets a caller set errno and return in one expression; the -1 widens unchanged to ssize_t and
// off_t.
int Fail(int err)
{
    errno = err;
    return -1;
}

// Erased flash reads as all ones, the state from which MtdWrite can clear bits. 150000 bytes go
// out as 65536, 65536 and 18928. After a failure, part of the range may already be filled.
bool FillErased(int fd, uint64_t start, uint64_t len)
{
    static const std::vector<unsigned char> ff(kChunk, 0xFF);
    while (len > 0) {
        size_t n = size_t(std::min<uint64_t>(len, kChunk));
        if (R().pwrite(fd, ff.data(), n, off_t(start)) != ssize_t(n)) {
            return false;
        }
        start += n;
        len -= n;
    }
    return true;
}

int Erase(int fd, const MtdConf &c, uint64_t start, uint64_t len)
{
    // Comparing len with the space left avoids start + len, which could wrap for 64-bit requests.
    // With size 0x100000 and start 0xF0000, a length of 0x20000 exceeds the remaining 0x10000.
    if (start >= c.size || len > c.size - start) {
        return Fail(EINVAL);
    }
    if (len == 0) {
        return 0;
    }
    // The zero test must come first, as the remainders would divide by it.
    if (c.eraseSize == 0 || start % c.eraseSize != 0 || len % c.eraseSize != 0) {
        return Fail(EINVAL);
    }
    // Start 0x40000 and length 0x40000 with blocks of 0x20000 cover blocks 2 and 3. The loop stops
    // at the first bad or failing block, and those before it stay erased.
    for (uint64_t b = start / c.eraseSize; b < (start + len) / c.eraseSize; b++) {
        if (int64_t(b) == c.eraseFailAtBlock || (c.nand && c.IsBad(uint32_t(b)))) {
            return Fail(EIO);
        }
        if (!FillErased(fd, b * c.eraseSize, c.eraseSize)) {
            return Fail(EIO);
        }
    }
    return 0;
}

// As the MTD core: a driver without the request answers EOPNOTSUPP before
// any range check; then the range, an empty range, and the driver's answer.
int LockRange(const MtdConf &c, unsigned long req, uint64_t start, uint64_t len)
{
    if (c.ram || (c.nand && req == MEMISLOCKED)) {
        return Fail(EOPNOTSUPP);
    }
    if (start >= c.size || len > c.size - start) {
        return Fail(EINVAL);
    }
    if (len == 0) {
        return 0;
    }
    // On NOR the request succeeds but no lock state is kept: later writes aren't affected, and
    // MEMISLOCKED answers 0.
    return c.nand ? Fail(kKernelENOTSUPP) : 0;
}

int BadBlock(const MtdConf &c, int64_t off)
{
    if (c.badBlockQueryUnsupported) {
        return Fail(EOPNOTSUPP);
    }
    if (off < 0 || uint64_t(off) >= c.size || c.eraseSize == 0) {
        return Fail(EINVAL);
    }
    // A NOR or RAM driver has no bad-block query and the core answers "good".
    if (!c.nand && c.badBlocks.empty()) {
        return 0;
    }
    // Any offset inside a block will do: 0x50000 with blocks of 0x20000 asks about block 2.
    return c.IsBad(uint32_t(uint64_t(off) / c.eraseSize)) ? 1 : 0;
}

// Reads the errno left by the failed step, so nothing that might change it may run in between.
const char *Result(int rc, char *buf, size_t size)
{
    if (rc < 0) {
        snprintf(buf, size, "-1 %s", ErrName(errno));
    } else {
        snprintf(buf, size, "%d", rc);
    }
    return buf;
}

} // namespace

// With atPos it acts as write() and uses the descriptor's position, otherwise as pwrite() at off.
// The data goes out through pwrite in both cases, so the position is moved by hand at the end, and
// only after success; a failed write leaves it in place.
ssize_t MtdWrite(int fd, const MtdConf &c, const void *buf, size_t len, off_t off, bool atPos)
{
    if (atPos) {
        off = R().lseek(fd, 0, SEEK_CUR);
    }
    // The exits below go through this, so refused writes are journaled as well as successful ones.
    auto done = [&](ssize_t rc) {
        int saved = errno;
        Journal("/dev/mtd%d write offset=0x%llx length=%zu = %zd%s%s", c.index, (unsigned long long)off, len,
                rc, rc < 0 ? " " : "", rc < 0 ? ErrName(saved) : "");
        errno = saved;
        return rc;
    };
    if (c.notMtd) {
        return done(atPos ? R().write(fd, buf, len) : R().pwrite(fd, buf, len, off));
    }
    if ((fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) {
        return done(Fail(EBADF));
    }
    if (len == 0) {
        return done(0);
    }
    if (off < 0 || uint64_t(off) >= c.size) {
        return done(Fail(ENOSPC));
    }
    // A write across the end is cut short: at 0xFF0 of a 0x1000-byte device, 0x20 bytes become
    // 0x10. The NAND alignment test then looks at the shortened length.
    size_t n = size_t(std::min<uint64_t>(len, c.size - uint64_t(off)));
    if (c.nand && (uint64_t(off) % c.writeSize != 0 || n % c.writeSize != 0)) {
        return done(Fail(EINVAL));
    }
    std::lock_guard<std::mutex> guard(g_lock);
    int64_t &written = g_written[c.index];
    int64_t &failed = g_failed[c.index];
    // A passing fault: once its writes have failed, the device takes writes again.
    bool passed = c.writeFailCount >= 0 && failed >= c.writeFailCount;
    // With a limit of 100 bytes, a first write of 60 passes, a second is cut to 40 and a third
    // fails with EIO. If writeFailCount is 1, the fourth goes through in full; if negative,
    // failures go on. A negative limit turns the fault off.
    if (c.writeFailAfterBytes >= 0 && !passed) {
        if (written >= c.writeFailAfterBytes) {
            failed++;
            return done(Fail(EIO));
        }
        n = size_t(std::min<int64_t>(int64_t(n), c.writeFailAfterBytes - written));
    }
    // Flash programming only clears bits; RAM takes the bytes as they are. The old cells are read through a
    // descriptor of our own: the caller's may be write-only.
    std::string node = "/dev/mtd" + std::to_string(c.index);
    int rd = R().openat(AT_FDCWD, node.c_str(), O_RDONLY | O_CLOEXEC);
    if (rd < 0) {
        return done(Fail(EIO));
    }
    const unsigned char *src = static_cast<const unsigned char *>(buf);
    std::vector<unsigned char> cell(std::min(n, kChunk));
    for (size_t pos = 0; pos < n;) {
        size_t k = std::min(n - pos, kChunk);
        off_t at = off + off_t(pos);
        if (pread(rd, cell.data(), k, at) != ssize_t(k)) {
            close(rd);
            return done(Fail(EIO));
        }
        for (size_t i = 0; i < k; i++) {
            // Without an erase in between, 0x3C written over 0xF0 leaves 0x30.
            cell[i] = c.ram ? src[pos + i] : cell[i] & src[pos + i];
        }
        // The write still reports success, so only reading back reveals the changed bit. It is
        // inverted in each write that covers the offset.
        if (c.flipBitAtOffset >= at && c.flipBitAtOffset < at + off_t(k)) {
            cell[size_t(c.flipBitAtOffset - at)] ^= 0x01;
        }
        if (R().pwrite(fd, cell.data(), k, at) != ssize_t(k)) {
            close(rd);
            return done(Fail(EIO));
        }
        pos += k;
    }
    close(rd);
    written += int64_t(n);
    if (atPos) {
        R().lseek(fd, off + off_t(n), SEEK_SET);
    }
    return done(ssize_t(n));
}

// Turns the request into an absolute offset and checks that. The end itself is allowed, though a
// write there gets ENOSPC. SEEK_END counts from the configured size, not from the backing file's
// length.
off_t MtdSeek(int fd, const MtdConf &c, off_t off, int whence)
{
    if (c.notMtd) {
        return R().lseek(fd, off, whence);
    }
    switch (whence) {
    case SEEK_SET:
        break;
    case SEEK_CUR:
        off += R().lseek(fd, 0, SEEK_CUR);
        break;
    case SEEK_END:
        off += off_t(c.size);
        break;
    default:
        return Fail(EINVAL);
    }
    if (off < 0 || uint64_t(off) > c.size) {
        return Fail(EINVAL);
    }
    return R().lseek(fd, off, SEEK_SET);
}

int MtdIoctl(int fd, const MtdConf &c, unsigned long req, void *arg)
{
    char res[32];
    if (c.notMtd) {
        errno = ENOTTY;
        Journal("/dev/mtd%d ioctl 0x%lx = -1 ENOTTY", c.index, req);
        return -1;
    }
    if (arg == nullptr && req != MEMGETREGIONCOUNT) {
        Journal("/dev/mtd%d ioctl 0x%lx = -1 EFAULT", c.index, req);
        return Fail(EFAULT);
    }
    // As the driver: only queries are allowed on a descriptor not open for writing.
    static constexpr unsigned long kQueries[] = {MEMGETINFO, MEMGETREGIONCOUNT, MEMISLOCKED, MEMGETBADBLOCK};
    bool query = std::find(std::begin(kQueries), std::end(kQueries), req) != std::end(kQueries);
    int accmode = fcntl(fd, F_GETFL) & O_ACCMODE;
    // Comes before the switch, so an unknown request on a read-only descriptor gets EPERM rather
    // than ENOTTY.
    if (!query && accmode == O_RDONLY) {
        Journal("/dev/mtd%d ioctl 0x%lx = -1 EPERM", c.index, req);
        return Fail(EPERM);
    }
    int rc;
    switch (req) {
    case MEMGETINFO: {
        mtd_info_user info{};
        info.type = c.nand ? MTD_NANDFLASH : c.ram ? MTD_RAM : MTD_NORFLASH;
        info.flags = c.nand ? MTD_CAP_NANDFLASH : c.ram ? MTD_CAP_RAM : MTD_CAP_NORFLASH;
        info.size = c.size;
        info.erasesize = c.eraseSize;
        info.writesize = c.writeSize;
        info.oobsize = c.oobSize;
        memcpy(arg, &info, sizeof(info));
        Journal("/dev/mtd%d MEMGETINFO = 0 type=%u flags=0x%x size=0x%x erasesize=0x%x writesize=0x%x oobsize=%u",
                c.index, unsigned(info.type), info.flags, info.size, info.erasesize, info.writesize, info.oobsize);
        return 0;
    }
    case MEMERASE: {
        erase_info_user e;
        memcpy(&e, arg, sizeof(e));
        // The 32-bit fields widen here, so both erase requests share the same checks.
        rc = Erase(fd, c, e.start, e.length);
        Journal("/dev/mtd%d MEMERASE start=0x%x length=0x%x = %s", c.index, e.start, e.length,
                Result(rc, res, sizeof(res)));
        return rc;
    }
    case MEMERASE64: {
        erase_info_user64 e;
        memcpy(&e, arg, sizeof(e));
        rc = Erase(fd, c, e.start, e.length);
        Journal("/dev/mtd%d MEMERASE64 start=0x%llx length=0x%llx = %s", c.index, (unsigned long long)e.start,
                (unsigned long long)e.length, Result(rc, res, sizeof(res)));
        return rc;
    }
    case MEMUNLOCK:
    case MEMLOCK:
    case MEMISLOCKED: {
        erase_info_user e;
        memcpy(&e, arg, sizeof(e));
        rc = LockRange(c, req, e.start, e.length);
        const char *name = req == MEMUNLOCK ? "MEMUNLOCK" : req == MEMLOCK ? "MEMLOCK" : "MEMISLOCKED";
        Journal("/dev/mtd%d %s start=0x%x length=0x%x = %s", c.index, name, e.start, e.length,
                Result(rc, res, sizeof(res)));
        return rc;
    }
    case MEMGETBADBLOCK: {
        int64_t off;
        memcpy(&off, arg, sizeof(off));
        rc = BadBlock(c, off);
        Journal("/dev/mtd%d MEMGETBADBLOCK offset=0x%llx = %s", c.index, (unsigned long long)off,
                Result(rc, res, sizeof(res)));
        return rc;
    }
    case MEMGETREGIONCOUNT: {
        if (arg == nullptr) {
            return Fail(EFAULT);
        }
        // No regions means that one erase size holds for the whole device.
        int zero = 0;
        memcpy(arg, &zero, sizeof(zero));
        Journal("/dev/mtd%d MEMGETREGIONCOUNT = 0", c.index);
        return 0;
    }
    default:
        Journal("/dev/mtd%d ioctl 0x%lx = -1 ENOTTY", c.index, req);
        return Fail(ENOTTY);
    }
}

} // namespace sbx
