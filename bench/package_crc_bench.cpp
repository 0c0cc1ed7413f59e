// Package CRC throughput (table-driven CRC-32/MPEG-2) beside zlib's crc32 over
// the same bytes, and the peak memory of one CRC check and one unpack of a
// 256 MiB package, each measured in a fresh process of its own. The last line
// is the ratio of our in-memory throughput to zlib's.
//
//   package_crc_bench [scratch-dir]      (default: the build tree's bench dir)
//   package_crc_bench --in-memory [MiB]  (in memory only, default 64 MiB; for qemu)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <zlib.h>

#include "median.h"
#include "package.h"
#include "raii.h"
#include "types.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t MIB = 1024 * 1024;
// This is the whole file, head included. The data area that is summed and unpacked is PACKAGE_SIZE
// - UPDATE_DATA_OFFSET, and every place that needs its length repeats that subtraction.
constexpr size_t PACKAGE_SIZE = 256 * MIB;
constexpr size_t CHUNK = 256 * 1024;

// On Linux ru_maxrss is in KiB and is a high-water mark: it does not fall when memory is freed.
// Two operations measured in one process would therefore hide each other, which is why
// MeasureInChild starts a process for each.
long PeakRssKiB()
{
    struct rusage stUsage {};
    getrusage(RUSAGE_SELF, &stUsage);
    return stUsage.ru_maxrss;
}

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// ulSeed is carried by reference, so a caller filling one chunk after another gets one continuous
// sequence, and the same starting seed gives the same bytes on every run.
void FillPseudoRandom(unsigned char *puc, size_t ulLen, uint32_t &ulSeed)
{
    for (size_t i = 0; i < ulLen; ++i) {
        // The unsigned product wraps modulo 2^32, which the generator relies on.
        ulSeed = ulSeed * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat quickly; the
        // lowest byte alone has a period of at most 256.
        puc[i] = static_cast<unsigned char>(ulSeed >> 24);
    }
}

// One record covering the whole data area, written in chunks.
bool WritePackage(const std::string &path)
{
    UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    if (!fd.Valid()) {
        return false;
    }
    // The zero fill covers everything before the data area, so whatever is not set below reads as
    // zero and the data written next starts exactly at UPDATE_DATA_OFFSET.
    std::vector<unsigned char> head(UPDATE_DATA_OFFSET, 0);
    snprintf(reinterpret_cast<char *>(head.data()), UPDATE_HEAD_SIZE, "BENCH$$V1.0$0");
    const uint32_t ulCount = 1;
    // memcpy puts the count in the host's byte order and needs no alignment at that offset.
    memcpy(&head[UPDATE_RECORD_COUNT_OFFSET], &ulCount, 4);
    UPDATE_FILE_STRUCT_S stRec {};
    snprintf(stRec.FileName, sizeof(stRec.FileName), "bench.img");
    stRec.FileLength = static_cast<uint32_t>(PACKAGE_SIZE - UPDATE_DATA_OFFSET);
    stRec.FileOffset = UPDATE_DATA_OFFSET;
    memcpy(&head[UPDATE_RECORD_TABLE_OFFSET], &stRec, sizeof(stRec));
    // A short write, as on a full disk, counts as failure here and in the loop below, so a
    // truncated package is not measured.
    if (write(fd.Get(), head.data(), head.size()) != static_cast<ssize_t>(head.size())) {
        return false;
    }
    std::vector<unsigned char> chunk(CHUNK);
    uint32_t ulSeed = 12345;
    for (size_t left = PACKAGE_SIZE - UPDATE_DATA_OFFSET; left > 0;) {
        // The last chunk is shorter when the data area is not a whole multiple of CHUNK.
        size_t n = left < CHUNK ? left : CHUNK;
        FillPseudoRandom(chunk.data(), n, ulSeed);
        if (write(fd.Get(), chunk.data(), n) != static_cast<ssize_t>(n)) {
            return false;
        }
        left -= n;
    }
    return true;
}

// Child modes: run one operation and print its peak memory.
int RunMeasure(const char *pszMode, const char *pszPackage, const char *pszOut)
{
    // The mode "none" matches neither branch and leaves 0 here, so it succeeds after doing no work
    // and gives the baseline of the process itself.
    int lRet = 0;
    if (strcmp(pszMode, "crc") == 0) {
        UniqueFd fd(open(pszPackage, O_RDONLY));
        uint32_t ulCrc = 0;
        lRet = UPDATE_CountFileCrc(fd.Get(), &ulCrc);
    } else if (strcmp(pszMode, "unpack") == 0) {
        lRet = UPDATE_UnpackFile(pszPackage, UPDATE_DATA_OFFSET, static_cast<uint32_t>(PACKAGE_SIZE - UPDATE_DATA_OFFSET),
                                 pszOut);
    }
    // The figure is printed even when the operation failed; the exit status is what makes the
    // parent discard it.
    printf("%ld\n", PeakRssKiB());
    return lRet == 0 ? 0 : 1;
}

// Runs this same program again in a --measure mode and reads the one number it prints through a
// pipe. Returns -1 when the child could not be started, printed nothing or failed, and main turns
// that into a failing exit status.
long MeasureInChild(const char *pszMode, const std::string &package, const std::string &out)
{
    int aFd[2];
    if (pipe(aFd) != 0) {
        return -1;
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(aFd[1], 1);
        close(aFd[0]);
        close(aFd[1]);
        execl("/proc/self/exe", "package_crc_bench", "--measure", pszMode, package.c_str(), out.c_str(),
              static_cast<char *>(nullptr));
        // _exit skips the stdio flush: fork copied any text still buffered in the parent, and a
        // plain exit would send it into the pipe as if it were the result.
        _exit(127);
    }
    // The parent has to drop its own write end first. Otherwise a child that dies without printing
    // would leave the read below waiting for an end of file that cannot come.
    close(aFd[1]);
    char szBuf[64] = {};
    // One read is enough for the single short line. The buffer is zeroed and one byte is held
    // back, so strtol finds a terminator.
    ssize_t n = read(aFd[0], szBuf, sizeof(szBuf) - 1);
    close(aFd[0]);
    int lStatus = 0;
    waitpid(pid, &lStatus, 0);
    // A failed fork ends here as well: with no writer left on the pipe, the read returns 0.
    if (n <= 0 || !WIFEXITED(lStatus) || WEXITSTATUS(lStatus) != 0) {
        return -1;
    }
    return strtol(szBuf, nullptr, 10);
}

// The clock also covers opening and reading the file, so these rates are not comparable with the
// in-memory ones.
void StreamRate(const char *pszName, const std::string &package, bool bZlib)
{
    auto start = std::chrono::steady_clock::now();
    uint32_t ulCrc = 0;
    if (bZlib) {
        UniqueFd fd(open(package.c_str(), O_RDONLY));
        lseek(fd.Get(), UPDATE_DATA_OFFSET, SEEK_SET);
        std::vector<unsigned char> buf(CHUNK);
        // With Z_NULL crc32 returns its starting value, which each later call takes and continues.
        uLong crc = crc32(0L, Z_NULL, 0);
        for (ssize_t n; (n = read(fd.Get(), buf.data(), buf.size())) > 0;) {
            crc = crc32(crc, buf.data(), static_cast<uInt>(n));
        }
        ulCrc = static_cast<uint32_t>(crc);
    } else {
        UniqueFd fd(open(package.c_str(), O_RDONLY));
        UPDATE_CountFileCrc(fd.Get(), &ulCrc);
    }
    double s = Seconds(start);
    printf("  %-34s %8.1f MiB/s   (crc %08x)\n", pszName, (PACKAGE_SIZE - UPDATE_DATA_OFFSET) / MIB / s, ulCrc);
}

// The byte-at-a-time recurrence, one look-up per byte, as the package CRC
// was computed before it went word-wise: the yardstick on the target.
uint32_t PacketCrcByByte(const unsigned char *puc, size_t ulLen, uint32_t ulCrc)
{
    for (size_t i = 0; i < ulLen; ++i) {
        // The top byte of the CRC, mixed with the input byte, picks the table entry, and the shift
        // then drops that byte. From 0xFFFFFFFF with input 0x00 the index is 0xFF and 0xFFFFFF00
        // is mixed with that entry. Both operands are below 256, so the index stays within 256
        // entries.
        ulCrc = (ulCrc << 8) ^ g_aulPacketCrcTable[(ulCrc >> 24) ^ puc[i]];
    }
    return ulCrc;
}

// Rounds alternate between the three forms over the same buffer, so a load
// from elsewhere falls on all of them alike; medians of the rounds.
double InMemory(size_t ulLen)
{
    // An odd count gives Median a true middle value: with 7 rounds it takes element 3 of the
    // sorted list.
    constexpr int ROUNDS = 7;
    std::vector<unsigned char> buf(ulLen);
    uint32_t ulSeed = 99;
    FillPseudoRandom(buf.data(), ulLen, ulSeed);
    std::vector<double> ours, bytewise, zlib;
    uint32_t ulOurs = 0, ulBytewise = 0;
    uLong ulZlib = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        auto start = std::chrono::steady_clock::now();
        // The byte-wise form below must start from the same 0xFFFFFFFF, since the two results are
        // compared at the end.
        ulOurs = CRC32_PacketUpdate(buf.data(), static_cast<uint32_t>(ulLen), 0xFFFFFFFFu);
        ours.push_back(ulLen / MIB / Seconds(start));
        start = std::chrono::steady_clock::now();
        ulZlib = crc32(crc32(0L, Z_NULL, 0), buf.data(), static_cast<uInt>(ulLen));
        zlib.push_back(ulLen / MIB / Seconds(start));
        start = std::chrono::steady_clock::now();
        ulBytewise = PacketCrcByByte(buf.data(), ulLen, 0xFFFFFFFFu);
        bytewise.push_back(ulLen / MIB / Seconds(start));
    }
    printf("in memory, %zu MiB, median of %d rounds:\n", ulLen / MIB, ROUNDS);
    printf("  %-34s %8.1f MiB/s   (crc %08x)\n", "CRC32_PacketUpdate", Median(ours), ulOurs);
    printf("  %-34s %8.1f MiB/s   (crc %08x)%s\n", "byte at a time", Median(bytewise), ulBytewise,
           ulBytewise == ulOurs ? "" : "  MISMATCH");
    printf("  %-34s %8.1f MiB/s   (crc %08lx)\n", "zlib crc32", Median(zlib), ulZlib);
    printf("  %-34s %8.2fx\n", "CRC32_PacketUpdate / byte at a time", Median(ours) / Median(bytewise));
    // A word-wise CRC that differs from the recurrence is no result.
    return ulBytewise == ulOurs ? Median(ours) / Median(zlib) : -1.0;
}

}  // namespace

int main(int argc, char **argv)
{
    // This is the command line MeasureInChild builds, with the package and output paths present in
    // every mode, so argc is 5 even for "none". It is tested first so that a child does not start
    // a benchmark of its own.
    if (argc == 5 && strcmp(argv[1], "--measure") == 0) {
        return RunMeasure(argv[2], argv[3], argv[4]);
    }
    if (argc >= 2 && strcmp(argv[1], "--in-memory") == 0) {
        size_t ulMiB = argc > 2 ? strtoul(argv[2], nullptr, 10) : 64;
        // A size of 0, or text that is not a number, falls back to 64 MiB.
        double dRatio = InMemory((ulMiB > 0 ? ulMiB : 64) * MIB);
        printf("\nCRC32_PacketUpdate / zlib crc32, in memory: %.2fx\n", dRatio);
        return dRatio > 0 ? 0 : 1;
    }
    fs::path base = argc > 1 ? fs::path(argv[1]) : fs::path(BENCH_SCRATCH_BASE);
    std::string tmpl = (base / "package_crc_bench.XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so tmpl holds the real directory name only
    // after this call.
    if (mkdtemp(tmpl.data()) == nullptr) {
        perror("mkdtemp");
        return 1;
    }
    const std::string dir = tmpl;
    const std::string package = dir + "/Program.bin";
    const std::string out = dir + "/unpacked.img";
    if (!WritePackage(package)) {
        fprintf(stderr, "cannot write %s\n", package.c_str());
        fs::remove_all(dir);
        return 1;
    }
    printf("package: %zu MiB in %s\n\n", PACKAGE_SIZE / MIB, dir.c_str());

    const double dRatio = InMemory(64 * MIB);
    // From the file (page cache warm after the write), 256 KiB reads.
    printf("\nfrom the package file, data area:\n");
    StreamRate("UPDATE_CountFileCrc", package, false);
    StreamRate("zlib crc32, same 256 KiB reads", package, true);

    printf("\npeak memory (ru_maxrss), fresh process each:\n");
    long lBase = MeasureInChild("none", package, out);
    long lCrc = MeasureInChild("crc", package, out);
    long lUnpack = MeasureInChild("unpack", package, out);
    printf("  %-34s %8ld KiB\n", "process baseline", lBase);
    printf("  %-34s %8ld KiB\n", "UPDATE_CountFileCrc, 256 MiB", lCrc);
    printf("  %-34s %8ld KiB\n", "UPDATE_UnpackFile, 256 MiB", lUnpack);
    // The size alone is compared, not the contents. It has to be read before remove_all deletes
    // the file.
    bool bUnpackOk = fs::exists(out) && fs::file_size(out) == PACKAGE_SIZE - UPDATE_DATA_OFFSET;
    printf("  unpacked size %s\n", bUnpackOk ? "correct" : "WRONG");

    fs::remove_all(dir);
    printf("\nCRC32_PacketUpdate / zlib crc32, in memory: %.2fx\n", dRatio);
    // A failed measurement is -1, and so is the ratio of mismatching CRCs; each makes the exit
    // status 1 after all figures are printed.
    return dRatio > 0 && lBase > 0 && lCrc > 0 && lUnpack > 0 && bUnpackOk ? 0 : 1;
}
