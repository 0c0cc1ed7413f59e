// Exercises an MTD character device and prints a plain transcript, one line
// per call, so the simulated devices can be compared with the kernel's.
//
//   mtd_probe [-r] DEVICE OP...      (-r: open read-only)
//   OP: stat | info | erase:START:LEN | erase64:START:LEN | lock:START:LEN |
//       unlock:START:LEN | bad:OFFSET | scanbad | seek:OFFSET |
//       write:OFFSET:BYTE:LEN | read:OFFSET:LEN | regions
// Numbers take C notation (0x...). Errors print as their errno names.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "errno_name.h"

namespace {

const char *ErrName(int e)
{
    return SandboxErrnoName(e);
}

// Ends the line its caller began with the call and its arguments. A negative rc prints as -1 with
// the name in errno, so the failing call's errno must survive until here.
void Result(long long rc)
{
    if (rc < 0) {
        printf(" = -1 %s\n", ErrName(errno));
    } else {
        printf(" = %lld\n", rc);
    }
}

// Reads one number after each colon, so erase:0x20000:0x1000 gives {131072, 4096}. Base 0 accepts
// hex, octal and decimal, and text that is no number counts as 0. A wrong count exits with status
// 2, so callers index the result without checking.
std::vector<unsigned long long> Numbers(const std::string &op, size_t want)
{
    std::vector<unsigned long long> v;
    size_t pos = op.find(':');
    while (pos != std::string::npos) {
        v.push_back(strtoull(op.c_str() + pos + 1, nullptr, 0));
        pos = op.find(':', pos + 1);
    }
    if (v.size() != want) {
        fprintf(stderr, "mtd_probe: %s needs %zu numbers\n", op.c_str(), want);
        exit(2);
    }
    return v;
}

// Runs of equal bytes: "ff*16 00*2".
std::string Runs(const unsigned char *p, size_t n)
{
    std::string s;
    // i marks the start of a run and j the first byte past it; with n at 0 the result is an empty
    // string.
    for (size_t i = 0; i < n;) {
        size_t j = i;
        while (j < n && p[j] == p[i]) {
            j++;
        }
        // The longest piece is a space, two hex digits, a star and 20 decimal digits, 24
        // characters plus the terminator.
        char buf[32];
        snprintf(buf, sizeof(buf), "%s%02x*%zu", s.empty() ? "" : " ", p[i], j - i);
        s += buf;
        i = j;
    }
    return s;
}

} // namespace

int main(int argc, char **argv)
{
    // The option counts only as the first argument. Shifting argv past it leaves DEVICE at argv[1]
    // and the operations from argv[2] in both cases.
    bool readOnly = argc > 1 && strcmp(argv[1], "-r") == 0;
    if (readOnly) {
        argv++;
        argc--;
    }
    if (argc < 2) {
        fprintf(stderr, "usage: mtd_probe [-r] DEVICE OP...\n");
        return 2;
    }
    // Without this, a transcript sent to a pipe or file would be held back and could appear after
    // a later message on stderr.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const char *dev = argv[1];
    int fd = open(dev, readOnly ? O_RDONLY : O_RDWR);
    printf("open %s %s", dev, readOnly ? "O_RDONLY" : "O_RDWR");
    // Success prints as 0, not as the descriptor, whose number may differ between runs.
    Result(fd < 0 ? -1 : 0);
    if (fd < 0) {
        return 1;
    }
    // Kept across operations; erasesize 0 means that no MEMGETINFO has filled it yet.
    mtd_info_user info{};
    for (int i = 2; i < argc; i++) {
        std::string op = argv[i];
        std::string name = op.substr(0, op.find(':'));
        // Keeps an error left by an earlier operation out of this one's result.
        errno = 0;
        if (name == "stat") {
            struct stat st;
            int rc = fstat(fd, &st);
            // After a failure st holds nothing usable, so no type is printed.
            printf("fstat %s", rc == 0 ? (S_ISCHR(st.st_mode) ? "chr" : S_ISREG(st.st_mode) ? "reg" : "other") : "");
            Result(rc);
        } else if (name == "info") {
            int rc = ioctl(fd, MEMGETINFO, &info);
            printf("MEMGETINFO");
            if (rc == 0) {
                printf(" type=%u flags=0x%x size=0x%x erasesize=0x%x writesize=0x%x oobsize=%u", unsigned(info.type),
                       info.flags, info.size, info.erasesize, info.writesize, info.oobsize);
            }
            Result(rc);
        } else if (name == "erase" || name == "lock" || name == "unlock") {
            auto v = Numbers(op, 2);
            // The three requests share a structure with 32-bit start and length; offsets from 4
            // GiB up need erase64.
            erase_info_user e{uint32_t(v[0]), uint32_t(v[1])};
            unsigned long req = name == "erase" ? MEMERASE : name == "lock" ? MEMLOCK : MEMUNLOCK;
            int rc = ioctl(fd, req, &e);
            printf("%s 0x%llx 0x%llx", name == "erase" ? "MEMERASE" : name == "lock" ? "MEMLOCK" : "MEMUNLOCK", v[0],
                   v[1]);
            Result(rc);
        } else if (name == "erase64") {
            auto v = Numbers(op, 2);
            erase_info_user64 e{v[0], v[1]};
            int rc = ioctl(fd, MEMERASE64, &e);
            printf("MEMERASE64 0x%llx 0x%llx", v[0], v[1]);
            Result(rc);
        } else if (name == "bad") {
            auto v = Numbers(op, 1);
            loff_t off = loff_t(v[0]);
            // The return value is itself the answer: 1 for a bad block, 0 for a good one, negative
            // for an error.
            int rc = ioctl(fd, MEMGETBADBLOCK, &off);
            printf("MEMGETBADBLOCK 0x%llx", v[0]);
            Result(rc);
        } else if (name == "scanbad") {
            // The walk needs the size and erasesize, so they are fetched unless an earlier info or
            // scanbad already did so.
            if (info.erasesize == 0 && ioctl(fd, MEMGETINFO, &info) != 0) {
                printf("scanbad");
                Result(-1);
                continue;
            }
            printf("scanbad");
            int bad = 0;
            // Asks once per eraseblock: size 0x100000 with erasesize 0x20000 gives eight queries,
            // the last at 0xe0000.
            for (uint32_t off = 0; off < info.size; off += info.erasesize) {
                loff_t o = off;
                int rc = ioctl(fd, MEMGETBADBLOCK, &o);
                // The first error ends the scan and is printed with its offset; the count of bad
                // blocks found so far still closes the line.
                if (rc < 0) {
                    printf(" 0x%x:%s", off, ErrName(errno));
                    break;
                }
                if (rc > 0) {
                    printf(" 0x%x", off);
                    bad++;
                }
            }
            printf(" = %d\n", bad);
        } else if (name == "regions") {
            int count = -1;
            int rc = ioctl(fd, MEMGETREGIONCOUNT, &count);
            printf("MEMGETREGIONCOUNT %d", rc == 0 ? count : -1);
            Result(rc);
        } else if (name == "seek") {
            auto v = Numbers(op, 1);
            off_t rc = lseek(fd, off_t(v[0]), SEEK_SET);
            printf("lseek 0x%llx", v[0]);
            Result(rc);
        } else if (name == "write") {
            auto v = Numbers(op, 3);
            std::vector<unsigned char> buf(v[2], static_cast<unsigned char>(v[1]));
            off_t pos = lseek(fd, off_t(v[0]), SEEK_SET);
            // A failed seek skips the write, leaving lseek's errno for Result to print.
            ssize_t rc = pos < 0 ? -1 : write(fd, buf.data(), buf.size());
            printf("write 0x%llx 0x%02llx*%llu", v[0], v[1], v[2]);
            Result(rc);
        } else if (name == "read") {
            auto v = Numbers(op, 2);
            std::vector<unsigned char> buf(v[1]);
            off_t pos = lseek(fd, off_t(v[0]), SEEK_SET);
            ssize_t rc = pos < 0 ? -1 : read(fd, buf.data(), buf.size());
            printf("read 0x%llx %llu", v[0], v[1]);
            // Only the rc bytes actually read are shown, so the zero fill of buf never appears
            // after a short read.
            if (rc >= 0) {
                printf(" %s", Runs(buf.data(), size_t(rc)).c_str());
            }
            Result(rc);
        } else {
            // Names are checked as they are reached, so the operations before an unknown one have
            // already run.
            fprintf(stderr, "mtd_probe: unknown operation %s\n", op.c_str());
            return 2;
        }
    }
    // Failed operations show only in the transcript; the exit status is 0 once the device opened
    // and the arguments were well formed.
    close(fd);
    return 0;
}
