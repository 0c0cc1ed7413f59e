// Sandbox stand-in for the platform's NAND writer:
//   nandwrite -p|-o DEV -g OFF -l LEN -m FILE
// Copies LEN bytes of FILE from offset OFF into the MTD partition DEV, page
// by page from the partition's start, skipping bad erase blocks and refusing
// any page that is not fully erased. -p and -o are recorded and act alike.
// Runs are journalled like the other stand-ins (see README.md).
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "raii.h"

namespace {

// A run passes fixed gates before it touches the device: the journal line, a forced exit status,
// the option checks, then the hold. After that, one loop advances two counters, the device
// position and the number of input bytes used, which drift apart when a bad block is passed over
// or the last page is padded. The journal and the control files share one directory and take their
// names from this constant. A failure at run time exits with 1, a wrong command line with 2, and a
// forced status is returned as given.
constexpr const char *kTool = "nandwrite";

std::string ToolsDir()
{
    const char *psz = getenv("SANDBOX_TOOLS_DIR");
    return (psz != nullptr && *psz != '\0') ? psz : "/var/sandbox-tools";
}

std::string EscapeArg(std::string_view arg)
{
    std::string out;
    for (char c : arg) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case ' ': out += "\\ "; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        default: out += c; break;
        }
    }
    return out;
}

// One journal line per run, the same format the shell stand-ins write.
bool RecordRun(int argc, char **argv)
{
    std::string dir = ToolsDir();
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        return false;
    }
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) {
            line += ' ';
        }
        line += EscapeArg(argv[i]);
    }
    line += '\n';
    FILE *pst = fopen((dir + "/" + kTool + ".log").c_str(), "a");
    if (pst == nullptr) {
        return false;
    }
    bool ok = fputs(line.c_str(), pst) >= 0;
    // fclose stands first so that the stream is closed even after a failed fputs; its result also
    // reveals buffered text that could not be flushed.
    return fclose(pst) == 0 && ok;
}

// The exit status the test asked for ("STATUS" or "N:STATUS"), or -1.
int ToldToFail()
{
    std::string ctl = ToolsDir() + "/" + kTool + ".fail";
    FILE *pst = fopen(ctl.c_str(), "r");
    if (pst == nullptr) {
        return -1;
    }
    char szSpec[64] = {};
    bool read = fgets(szSpec, sizeof(szSpec), pst) != nullptr;
    fclose(pst);
    if (!read) {
        return -1;
    }
    const char *pszColon = strchr(szSpec, ':');
    if (pszColon == nullptr) {
        // Without a colon the control file stays in place, so later runs end with the same status
        // until the file is removed.
        return atoi(szSpec);
    }
    // strtol stops at the colon. With "2:5" the first run rewrites the file to "1:5" and returns
    // 5, the second deletes it and returns 5, and the third finds no file and goes ahead.
    long count = strtol(szSpec, nullptr, 10);
    int status = atoi(pszColon + 1);
    if (count <= 1) {
        unlink(ctl.c_str());
    } else if (FILE *pstOut = fopen(ctl.c_str(), "w"); pstOut != nullptr) {
        fprintf(pstOut, "%ld:%d\n", count - 1, status);
        fclose(pstOut);
    }
    return count >= 1 ? status : -1;
}

// A test holds the run that writes one partition: while <tool>.hold names
// that device, the run announces itself in <tool>.held and waits, in real
// time (test time scales only the sleeps), until the hold file is gone.
bool HoldWhileTold(const char *pszDev)
{
    const std::string hold = ToolsDir() + "/" + kTool + ".hold";
    FILE *pst = fopen(hold.c_str(), "r");
    if (pst == nullptr) {
        return true;
    }
    char szHeld[256] = {};
    bool read = fgets(szHeld, sizeof(szHeld), pst) != nullptr;
    fclose(pst);
    szHeld[strcspn(szHeld, "\n")] = '\0';
    if (!read || strcmp(szHeld, pszDev) != 0) {
        return true;
    }
    // Written before the wait begins, so a test that sees this file knows the run has not yet
    // opened the input or the device.
    const std::string held = ToolsDir() + "/" + kTool + ".held";
    if (FILE *pstHeld = fopen(held.c_str(), "w"); pstHeld != nullptr) {
        fprintf(pstHeld, "%d\n", static_cast<int>(getpid()));
        fclose(pstHeld);
    }
    timespec start {};
    clock_gettime(CLOCK_MONOTONIC, &start);
    // The limit compares whole seconds, so a run that started at second 100 gives up at second
    // 161.
    while (access(hold.c_str(), F_OK) == 0) {
        timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec > 60) {
            return false;
        }
        (void)poll(nullptr, 0, 5);
    }
    return true;
}

// The format must hold exactly one %s. An err of 0 leaves out the system's error text, for
// failures that errno does not describe.
int Fail(const char *pszFmt, const char *pszArg, int err = 0)
{
    fprintf(stderr, "%s: ", kTool);
    fprintf(stderr, pszFmt, pszArg);
    if (err != 0) {
        fprintf(stderr, " (%s)", strerror(err));
    }
    fputc('\n', stderr);
    return 1;
}

// Base 0 accepts decimal, 0x hex and octal with a leading 0. A leading minus is refused because
// strtoull would turn it into a huge positive number. On failure the value is left unchanged.
bool ParseNumber(const char *psz, uint64_t &value)
{
    if (psz == nullptr || *psz == '\0' || *psz == '-') {
        return false;
    }
    char *pszEnd = nullptr;
    errno = 0;
    unsigned long long v = strtoull(psz, &pszEnd, 0);
    if (errno != 0 || *pszEnd != '\0') {
        return false;
    }
    value = v;
    return true;
}

// Moves len bytes with read or write, going on after short transfers.
template <typename Io>
bool Transfer(size_t len, Io io)
{
    // io receives the bytes already moved and the bytes still missing. A return of 0, such as end
    // of file, counts as failure, since repeating the call could loop forever.
    size_t done = 0;
    while (done < len) {
        ssize_t n = io(done, len - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool ReadAt(int fd, uint64_t pos, unsigned char *pBuf, size_t len)
{
    return lseek(fd, static_cast<off_t>(pos), SEEK_SET) >= 0 &&
           Transfer(len, [&](size_t done, size_t rest) { return read(fd, pBuf + done, rest); });
}

// The seek is needed even right after ReadAt on the same page, because that read left the shared
// file position at the page's end.
bool WriteAt(int fd, uint64_t pos, const unsigned char *pBuf, size_t len)
{
    return lseek(fd, static_cast<off_t>(pos), SEEK_SET) >= 0 &&
           Transfer(len, [&](size_t done, size_t rest) { return write(fd, pBuf + done, rest); });
}

int Usage()
{
    fprintf(stderr, "Usage: %s -p|-o DEV -g OFF -l LEN -m FILE\n", kTool);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (!RecordRun(argc, argv)) {
        return Fail("cannot write the journal in %s", ToolsDir().c_str(), errno);
    }
    // Checked before the options are parsed, so a forced failure takes effect, and uses up one of
    // its counted runs, whatever the arguments are.
    if (int status = ToldToFail(); status >= 0) {
        fprintf(stderr, "%s: failing as told (status %d)\n", kTool, status);
        return status;
    }

    const char *pszDev = nullptr;
    const char *pszFile = nullptr;
    uint64_t fileOffset = 0;
    uint64_t length = 0;
    bool haveOffset = false;
    bool haveLength = false;
    int opt;
    while ((opt = getopt(argc, argv, "p:o:g:l:m:")) != -1) {
        switch (opt) {
        case 'p':
        case 'o':
            if (pszDev != nullptr) {
                return Usage();
            }
            pszDev = optarg;
            break;
        case 'g':
            haveOffset = ParseNumber(optarg, fileOffset);
            if (!haveOffset) {
                return Usage();
            }
            break;
        case 'l':
            haveLength = ParseNumber(optarg, length);
            if (!haveLength) {
                return Usage();
            }
            break;
        case 'm':
            pszFile = optarg;
            break;
        default:
            return Usage();
        }
    }
    if (optind != argc || pszDev == nullptr || pszFile == nullptr || !haveOffset || !haveLength) {
        return Usage();
    }

    if (!HoldWhileTold(pszDev)) {
        return Fail("held on %s and never released", pszDev);
    }

    UniqueFd input(open(pszFile, O_RDONLY));
    if (!input.Valid()) {
        return Fail("cannot open %s", pszFile, errno);
    }
    struct stat st {};
    if (fstat(input.Get(), &st) != 0) {
        return Fail("cannot stat %s", pszFile, errno);
    }
    // Subtracting instead of adding keeps a huge length from wrapping the sum, and the first test
    // keeps the subtraction from going below zero. For a file of 100 bytes and offset 40, a length
    // of 61 is refused.
    if (fileOffset > static_cast<uint64_t>(st.st_size) || length > static_cast<uint64_t>(st.st_size) - fileOffset) {
        return Fail("%s is shorter than the range to write", pszFile);
    }

    UniqueFd dev(open(pszDev, O_RDWR));
    if (!dev.Valid()) {
        return Fail("cannot open %s", pszDev, errno);
    }
    mtd_info_user info {};
    if (ioctl(dev.Get(), MEMGETINFO, &info) != 0) {
        return Fail("%s is not an MTD device", pszDev, errno);
    }
    // A page size of 0 would make the modulo below invalid and the copy loop unable to advance, so
    // it becomes 1.
    const uint64_t pageSize = info.writesize != 0 ? info.writesize : 1;
    const uint64_t blockSize = info.erasesize;
    // Pages must divide the block evenly; otherwise the position could step over a block start and
    // miss its bad-block check.
    if (blockSize == 0 || blockSize % pageSize != 0) {
        return Fail("%s reports an unusable erase or page size", pszDev);
    }

    std::vector<unsigned char> page(pageSize);
    std::vector<unsigned char> onFlash(pageSize);
    bool badBlockQuery = true;
    uint64_t pos = 0;
    uint64_t written = 0;
    // One seek is enough for the input: the loop reads it in sequence, and skipped blocks do not
    // consume any of it.
    if (lseek(input.Get(), static_cast<off_t>(fileOffset), SEEK_SET) < 0) {
        return Fail("cannot seek in %s", pszFile, errno);
    }
    while (written < length) {
        // Each new erase block is checked first; a bad one is passed over whole.
        while (badBlockQuery && pos % blockSize == 0 && pos < info.size) {
            loff_t blockStart = static_cast<loff_t>(pos);
            int bad = ioctl(dev.Get(), MEMGETBADBLOCK, &blockStart);
            // A device without this query is treated as having no bad blocks, and it is not asked
            // again.
            if (bad < 0 && errno == EOPNOTSUPP) {
                badBlockQuery = false;
                break;
            }
            if (bad < 0) {
                return Fail("cannot query the bad blocks of %s", pszDev, errno);
            }
            if (bad == 0) {
                break;
            }
            printf("Bad block at 0x%08llx, skipping\n", static_cast<unsigned long long>(pos));
            // Only the device position moves, so the data resumes in the next good block. The loop
            // then checks that block too, which handles several bad ones in a row.
            pos += blockSize;
        }
        // Also ends the run when bad blocks at the end have carried the position up to the device
        // size.
        if (pos + pageSize > info.size) {
            return Fail("not enough good space in %s for the data", pszDev);
        }

        size_t chunk = static_cast<size_t>(std::min<uint64_t>(pageSize, length - written));
        // The last page is filled up with 0xFF and written whole. With 2048-byte pages, 5000 bytes
        // go out as 2048, 2048 and 904, the last followed by 1144 bytes of 0xFF.
        memset(page.data(), 0xFF, page.size());
        if (!Transfer(chunk, [&](size_t done, size_t rest) { return read(input.Get(), page.data() + done, rest); })) {
            return Fail("cannot read %s", pszFile, errno);
        }

        // The erased check is made page by page just before writing, so a refusal leaves the
        // earlier pages written.
        if (!ReadAt(dev.Get(), pos, onFlash.data(), onFlash.size())) {
            return Fail("cannot read back %s", pszDev, errno);
        }
        for (unsigned char b : onFlash) {
            if (b != 0xFF) {
                fprintf(stderr, "%s: page at 0x%08llx of %s is not erased\n", kTool,
                        static_cast<unsigned long long>(pos), pszDev);
                return 1;
            }
        }
        if (!WriteAt(dev.Get(), pos, page.data(), page.size())) {
            return Fail("write to %s failed", pszDev, errno);
        }
        pos += pageSize;
        written += chunk;
    }
    return 0;
}
