// Asks an MTD character device a fixed set of questions with plain open,
// ioctl, read, write and lseek, and prints the answers as a transcript. Run on
// the kernel's devices in the test guest and on the sandbox's simulated ones
// with the same descriptions, the two transcripts must be the same.
//
// The probe erases and writes the device: point it only at a test device.
// Usage: mtd_conformance_probe DEVICE
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "raii.h"
#include "test_pattern.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Line(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void Line(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    putchar('\n');
}

// A call's result as the transcript shows it: the value, or -1 and errno.
std::string Result(long long value)
{
    char text[48];
    if (value < 0) {
        snprintf(text, sizeof text, "-1 errno %d", errno);
    } else {
        snprintf(text, sizeof text, "%lld", value);
    }
    return text;
}

class Probe {
public:
    Probe(int fd, const mtd_info_user &info) : m_fd(fd), m_info(info) {}

    long long BadBlock(long long offset)
    {
        errno = 0;
        return ioctl(m_fd, MEMGETBADBLOCK, &offset);
    }

    void Request(const char *name, unsigned long request, uint32_t start, uint32_t length)
    {
        erase_info_user req {start, length};
        errno = 0;
        int ret = ioctl(m_fd, request, &req);
        Line("%s 0x%x+0x%x: %s", name, start, length, Result(ret).c_str());
    }

    void Erase(uint32_t start, uint32_t length) { Request("MEMERASE", MEMERASE, start, length); }

    ssize_t Write(uint32_t offset, const Bytes &data)
    {
        errno = 0;
        ssize_t n = pwrite(m_fd, data.data(), data.size(), offset);
        Line("pwrite 0x%x+0x%zx: %s", offset, data.size(), Result(n).c_str());
        return n;
    }

    // Reads LENGTH bytes at OFFSET and says how they compare with EXPECTED
    // (the first differing offset), or with erased flash when EXPECTED is empty.
    void Check(const char *what, uint32_t offset, uint32_t length, const Bytes &expected = {})
    {
        Bytes data(length);
        errno = 0;
        ssize_t n = pread(m_fd, data.data(), length, offset);
        if (n != static_cast<ssize_t>(length)) {
            Line("read %s 0x%x+0x%x: %s", what, offset, length, Result(n).c_str());
            return;
        }
        for (uint32_t i = 0; i < length; ++i) {
            uint8_t want = expected.empty() ? 0xff : expected[i];
            if (data[i] != want) {
                Line("read %s 0x%x+0x%x: differs at 0x%x (0x%02x, expected 0x%02x)", what, offset, length,
                     i, data[i], want);
                return;
            }
        }
        Line("read %s 0x%x+0x%x: as expected", what, offset, length);
    }

    void Run()
    {
        const uint32_t es = m_info.erasesize;
        const uint32_t size = m_info.size;
        // A unit every device writes whole: a NAND page, at least 2 KiB.
        const uint32_t unit = m_info.writesize > 2048 ? m_info.writesize : 2048;

        std::vector<uint32_t> bad;
        for (uint32_t at = 0; at < size; at += es) {
            long long ret = BadBlock(at);
            if (ret != 0) {
                Line("MEMGETBADBLOCK 0x%x: %s", at, Result(ret).c_str());
            }
            if (ret > 0) {
                bad.push_back(at);
            }
        }
        Line("bad blocks: %zu", bad.size());
        uint32_t good = 0;
        while (good < size && std::find(bad.begin(), bad.end(), good) != bad.end()) {
            good += es;
        }
        for (long long at : {static_cast<long long>(good) + 0x800, static_cast<long long>(size),
                             static_cast<long long>(size) + es, -1LL}) {
            std::string ret = Result(BadBlock(at));
            if (at < 0) {
                Line("MEMGETBADBLOCK %lld: %s", at, ret.c_str());
            } else {
                Line("MEMGETBADBLOCK 0x%llx: %s", at, ret.c_str());
            }
        }
        if (!bad.empty()) {
            Line("MEMGETBADBLOCK bad+0x800: %s", Result(BadBlock(bad[0] + 0x800LL)).c_str());
        }

        // Erase requests: aligned, misaligned, short, empty, out of range.
        Erase(good, es);
        Erase(good + 0x800, es);
        Erase(good, es / 2);
        Erase(good, 0);
        Erase(size - es, 2 * es);
        Erase(size, es);
        Erase(size, 0);
        Erase(0, size);
        Request("MEMUNLOCK", MEMUNLOCK, good, es);
        Request("MEMUNLOCK", MEMUNLOCK, good, 0);
        Request("MEMUNLOCK", MEMUNLOCK, size, es);

        // Data: an erased block reads 0xff; what is written reads back; a
        // second write over it without an erase; writes that do not fit.
        Erase(good, es);
        Check("erased", good, es);
        Bytes first = TestPattern(2 * unit, 1);
        Write(good, first);
        Check("written", good, 2 * unit, first);
        Check("rest", good + 2 * unit, es - 2 * unit);
        Bytes second = TestPattern(unit, 2);
        Write(good, second);
        // NAND keeps both writes' zero bits, in its ECC too, so what reads
        // back is neither; RAM simply takes the second.
        Bytes after(unit);
        errno = 0;
        if (pread(m_fd, after.data(), unit, good) == static_cast<ssize_t>(unit)) {
            Line("rewrite reads back: %s", after == second ? "the second data" : "not the second data");
        }
        Write(good + 2 * unit + 100, TestPattern(100, 3));
        Write(good + 3 * unit, TestPattern(100, 4));
        Check("unaligned", good + 2 * unit, 2 * unit);
        Erase(good, es);
        Check("erased again", good, es);

        // The end of the device.
        Erase(size - es, es);
        Write(size - unit, TestPattern(2 * unit, 5));
        Write(size, TestPattern(unit, 6));
        errno = 0;
        Bytes tail(2 * unit);
        Line("pread end-0x%x+0x%x: %s", unit, 2 * unit,
             Result(pread(m_fd, tail.data(), tail.size(), size - unit)).c_str());
        Line("pread end: %s", Result(pread(m_fd, tail.data(), unit, size)).c_str());
        for (off_t at : {static_cast<off_t>(size), static_cast<off_t>(size) + 1}) {
            errno = 0;
            Line("lseek 0x%llx: %s", static_cast<long long>(at), Result(lseek(m_fd, at, SEEK_SET)).c_str());
        }
        errno = 0;
        Line("lseek end: %s", Result(lseek(m_fd, 0, SEEK_END)).c_str());
        Erase(size - es, es);

        // A bad block: its erase is refused; a range ending on it erases
        // the blocks before it first.
        for (uint32_t at : bad) {
            if (at == 0 || std::find(bad.begin(), bad.end(), at - es) != bad.end()) {
                continue;
            }
            Erase(at, es);
            Erase(at - es, es);
            Bytes data = TestPattern(unit, 7);
            Write(at - es, data);
            Erase(at - es, 2 * es);
            Check("before bad", at - es, es);
            // The driver does not refuse a write into a bad block.
            Write(at, TestPattern(unit, 8));
            break;
        }
    }

private:
    int m_fd;
    mtd_info_user m_info;
};

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s DEVICE\n", argv[0]);
        return 2;
    }
    UniqueFd fd(open(argv[1], O_RDWR));
    if (!fd.Valid()) {
        fprintf(stderr, "%s: %s\n", argv[1], strerror(errno));
        return 1;
    }
    struct stat st {};
    fstat(fd.Get(), &st);
    Line("character device: %s", S_ISCHR(st.st_mode) ? "yes" : "no");
    mtd_info_user info {};
    errno = 0;
    int ret = ioctl(fd.Get(), MEMGETINFO, &info);
    Line("MEMGETINFO: %s type %u flags 0x%x size 0x%x erasesize 0x%x writesize %u oobsize %u", Result(ret).c_str(),
         info.type, info.flags, info.size, info.erasesize, info.writesize, info.oobsize);
    if (ret != 0 || info.erasesize == 0 || info.size < 2 * info.erasesize) {
        return 1;
    }
    Probe(fd.Get(), info).Run();
    return 0;
}
