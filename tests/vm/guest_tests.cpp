// The flash applets on the kernel's own MTD drivers. Runs only inside the
// test guest, whose devices modules.txt describes:
//   mtd0  NAND, no bad block            mtd1  NAND, bad block at 0xa0000
//   mtd2  NAND, a page at 0x22000 reads back garbage, the page at 0x80000
//         fails every program
//   mtd3  NAND 122 MiB, bad block at 0x7700000
//   mtd4  mtdram, 2 MiB in 64 KiB erase blocks
// Each test prepares the blocks it looks at with its own erases and writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

#include "paths.h"
#include "process.h"
#include "raii.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kNandBlock = 0x20000;
constexpr uint32_t kRamBlock = 0x10000;
constexpr uint32_t kSmallSize = 0x200000;

ProcessResult RunUpdate(std::vector<std::string> args)
{
    args.insert(args.begin(), TestExePath());
    return RunProcess(args);
}

Bytes TestPattern(size_t size, uint32_t seed)
{
    Bytes data(size);
    uint32_t x = seed * 2654435761u + 1;  // xorshift32 never leaves 0
    for (uint8_t &b : data) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return data;
}

UniqueFd OpenDevice(const std::string &dev)
{
    UniqueFd fd(open(dev.c_str(), O_RDWR | O_CLOEXEC));
    EXPECT_TRUE(fd.Valid()) << dev << ": " << strerror(errno);
    return fd;
}

mtd_info_user Info(const std::string &dev)
{
    mtd_info_user info {};
    UniqueFd fd = OpenDevice(dev);
    EXPECT_EQ(ioctl(fd.Get(), MEMGETINFO, &info), 0) << dev << ": " << strerror(errno);
    return info;
}

void Erase(const std::string &dev, uint32_t start, uint32_t length)
{
    mtd_info_user info = Info(dev);
    UniqueFd fd = OpenDevice(dev);
    for (uint32_t at = start; at < start + length; at += info.erasesize) {
        erase_info_user req {at, info.erasesize};
        ASSERT_EQ(ioctl(fd.Get(), MEMERASE, &req), 0) << dev << " @" << std::hex << at << ": "
                                                      << strerror(errno);
    }
}

void WriteAt(const std::string &dev, uint32_t offset, const Bytes &data)
{
    UniqueFd fd = OpenDevice(dev);
    ASSERT_EQ(pwrite(fd.Get(), data.data(), data.size(), offset), static_cast<ssize_t>(data.size()))
        << dev << " @" << std::hex << offset << ": " << strerror(errno);
}

Bytes ReadAt(const std::string &dev, uint32_t offset, uint32_t length)
{
    Bytes data(length);
    UniqueFd fd = OpenDevice(dev);
    ssize_t n = pread(fd.Get(), data.data(), length, offset);
    EXPECT_EQ(n, static_cast<ssize_t>(length)) << dev << " @" << std::hex << offset << ": "
                                               << strerror(errno);
    return data;
}

// Offset of the first byte that is not 0xff, or -1.
long FirstNotErased(const Bytes &data)
{
    for (size_t i = 0; i < data.size(); ++i) {
        if (data[i] != 0xff) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

// Erases and fills every block from START for LENGTH bytes with a pattern
// whose first page is all zero bits, so an erase or a write shows.
void Fill(const std::string &dev, uint32_t start, uint32_t length, uint32_t seed)
{
    Erase(dev, start, length);
    Bytes data = TestPattern(length, seed);
    std::fill(data.begin(), data.begin() + 2048, 0);
    WriteAt(dev, start, data);
}

// In the guest's own RAM /tmp: the build tree is read-only in the guest.
class TempFile {
public:
    explicit TempFile(const Bytes &data)
    {
        m_path = "/tmp/vm_guest_XXXXXX";
        int fd = mkstemp(m_path.data());
        EXPECT_GE(fd, 0) << strerror(errno);
        UniqueFd owner(fd);
        EXPECT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    }
    ~TempFile() { unlink(m_path.c_str()); }
    const std::string &Path() const { return m_path; }

private:
    std::string m_path;
};

std::string EraseAllLine(uint32_t eraseSize, uint32_t start, uint32_t size)
{
    char line[128];
    snprintf(line, sizeof line, "\rErasing %u Kibyte @ %x - %2u%% complete.", eraseSize >> 10,
             start, static_cast<unsigned>(uint64_t {start} * 100 / size));
    return line;
}

// flash_eraseall's whole standard output for a device of SIZE bytes with
// the bad blocks BAD (device offsets).
std::string EraseAllOutput(uint32_t eraseSize, uint32_t size, const std::vector<uint32_t> &bad)
{
    std::string out;
    for (uint32_t at = 0; at < size; at += eraseSize) {
        if (std::find(bad.begin(), bad.end(), at) != bad.end()) {
            char skip[64];
            snprintf(skip, sizeof skip, "update: \nSkipping bad block at 0x%08x\n", at);
            out += skip;
        } else {
            out += EraseAllLine(eraseSize, at, size);
        }
    }
    return out + EraseAllLine(eraseSize, size, size) + "\n";
}

struct EraseAllCase {
    const char *dev;
    uint32_t eraseSize;
    uint32_t size;
    std::vector<uint32_t> bad;
    std::vector<uint32_t> filled;  // blocks written before the run
};

void PrintTo(const EraseAllCase &c, std::ostream *os) { *os << c.dev; }

class EraseAllOnDevice : public testing::TestWithParam<EraseAllCase> {};

TEST_P(EraseAllOnDevice, ErasesEveryGoodBlockAndSkipsBadOnes)
{
    const EraseAllCase &c = GetParam();
    for (uint32_t block : c.filled) {
        Fill(c.dev, block, c.eraseSize, block);
    }
    ProcessResult r = RunUpdate({"flash_eraseall", c.dev});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, EraseAllOutput(c.eraseSize, c.size, c.bad));
    for (uint32_t block : c.filled) {
        EXPECT_EQ(FirstNotErased(ReadAt(c.dev, block, c.eraseSize)), -1)
            << "block at 0x" << std::hex << block;
    }
}

INSTANTIATE_TEST_SUITE_P(
    RealDrivers, EraseAllOnDevice,
    testing::Values(EraseAllCase {"/dev/mtd0", kNandBlock, kSmallSize, {}, {0, 0x60000, 0x1e0000}},
                    EraseAllCase {"/dev/mtd1", kNandBlock, kSmallSize, {0xa0000}, {0x80000, 0xc0000}},
                    EraseAllCase {"/dev/mtd3", kNandBlock, 0x7a00000, {0x7700000},
                                  {0x76e0000, 0x7720000, 0x79e0000}},
                    EraseAllCase {"/dev/mtd4", kRamBlock, kSmallSize, {}, {0, 0x70000, 0x1f0000}}),
    [](const testing::TestParamInfo<EraseAllCase> &info) {
        return std::string(info.param.dev + 5);
    });

struct CopyCase {
    const char *dev;
    uint32_t eraseSize;
    uint32_t fileSize;
    uint32_t fileOffset;  // -g, with -l when nonzero
    uint32_t length;
    uint32_t flashOffset;
};

void PrintTo(const CopyCase &c, std::ostream *os)
{
    *os << c.dev << " file " << c.fileSize << " -g " << c.fileOffset << " -l " << c.length << " -o 0x"
        << std::hex << c.flashOffset;
}

class FlashcpOnDevice : public testing::TestWithParam<CopyCase> {};

TEST_P(FlashcpOnDevice, CopiesTheRangeIntoErasedBlocksAndLeavesTheRestAlone)
{
    const CopyCase &c = GetParam();
    uint32_t length = c.length != 0 ? c.length : c.fileSize;
    uint32_t blocks = (length + c.eraseSize - 1) / c.eraseSize;
    uint32_t end = c.flashOffset + blocks * c.eraseSize;
    // The block before and after the range keep their data; the range's
    // blocks hold old data that the applet must erase first.
    Fill(c.dev, c.flashOffset - c.eraseSize, end - c.flashOffset + 2 * c.eraseSize, c.flashOffset);
    Bytes before = ReadAt(c.dev, c.flashOffset - c.eraseSize, c.eraseSize);
    Bytes after = ReadAt(c.dev, end, c.eraseSize);

    Bytes data = TestPattern(c.fileSize, c.fileSize);
    TempFile file(data);
    std::vector<std::string> args {"flashcp"};
    if (c.length != 0) {
        args.insert(args.end(), {"-g", std::to_string(c.fileOffset), "-l", std::to_string(c.length)});
    }
    char offset[32];
    snprintf(offset, sizeof offset, "%#x", c.flashOffset);
    args.insert(args.end(), {"-o", offset, file.Path(), c.dev});
    ProcessResult r = RunUpdate(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string lastErase = "\rErasing block: " + std::to_string(blocks) + "/" + std::to_string(blocks) +
                            " (100%) \n";
    EXPECT_NE(r.out.find(lastErase), std::string::npos) << r.out;

    Bytes range = ReadAt(c.dev, c.flashOffset, length);
    Bytes expected(data.begin() + c.fileOffset, data.begin() + c.fileOffset + length);
    EXPECT_TRUE(range == expected) << "the range differs from the file's bytes";
    EXPECT_EQ(FirstNotErased(ReadAt(c.dev, c.flashOffset + length, end - c.flashOffset - length)), -1);
    EXPECT_TRUE(ReadAt(c.dev, c.flashOffset - c.eraseSize, c.eraseSize) == before);
    EXPECT_TRUE(ReadAt(c.dev, end, c.eraseSize) == after);
}

INSTANTIATE_TEST_SUITE_P(
    RealDrivers, FlashcpOnDevice,
    testing::Values(
        // Whole file, whole pages, the last chunk shorter than the others.
        CopyCase {"/dev/mtd0", kNandBlock, 307200, 0, 0, 0x40000},
        // A range of the file, on the good blocks of the NAND with a bad block.
        CopyCase {"/dev/mtd1", kNandBlock, 200000, 4096, 131072, 0x20000},
        CopyCase {"/dev/mtd4", kRamBlock, 100000, 0, 0, 0x30000},
        // Odd offset and length: RAM takes any byte.
        CopyCase {"/dev/mtd4", kRamBlock, 100000, 100, 70001, 0x100000}),
    [](const testing::TestParamInfo<CopyCase> &info) {
        return std::string(info.param.dev + 5) + "_" + std::to_string(info.index);
    });

struct FailCase {
    const char *name;
    const char *dev;
    uint32_t fileSize;
    uint32_t flashOffset;
    const char *message;
    uint32_t untouched;  // a block whose content the failed run must keep
    uint32_t erased;     // a block the run erased before failing (or ~0u)
};

void PrintTo(const FailCase &c, std::ostream *os) { *os << c.name; }

class FlashcpFailure : public testing::TestWithParam<FailCase> {};

TEST_P(FlashcpFailure, ReportsTheDriversRefusalAndEndsWithStatusOne)
{
    const FailCase &c = GetParam();
    uint32_t eraseSize = Info(c.dev).erasesize;
    Fill(c.dev, c.untouched, eraseSize, c.untouched);
    if (c.erased != ~0u) {
        Fill(c.dev, c.erased, eraseSize, c.erased);
    }
    Bytes untouched = ReadAt(c.dev, c.untouched, eraseSize);

    TempFile file(TestPattern(c.fileSize, 7));
    char offset[32];
    snprintf(offset, sizeof offset, "%#x", c.flashOffset);
    ProcessResult r = RunUpdate({"flashcp", "-o", offset, file.Path(), c.dev});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.message);
    EXPECT_TRUE(ReadAt(c.dev, c.untouched, eraseSize) == untouched);
    if (c.erased != ~0u) {
        EXPECT_EQ(FirstNotErased(ReadAt(c.dev, c.erased, eraseSize)), -1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    RealDrivers, FlashcpFailure,
    testing::Values(
        FailCase {"BadBlockInRange", "/dev/mtd1", 300000, 0x80000,
                  "update: erase error at 0xa0000 on /dev/mtd1 (error Input/output error)\n", 0xc0000,
                  0x80000},
        FailCase {"NandOffsetInsideBlock", "/dev/mtd0", 4096, 0x800,
                  "update: erase error at 0x800 on /dev/mtd0 (error Invalid argument)\n", 0, ~0u},
        FailCase {"RamOffsetInsideBlock", "/dev/mtd4", 4096, 0x10100,
                  "update: erase error at 0x10100 on /dev/mtd4 (error Invalid argument)\n", 0x10000, ~0u},
        FailCase {"NandRangePastEnd", "/dev/mtd0", 0x40000, 0x1e0000,
                  "update: erase error at 0x200000 on /dev/mtd0 (error Invalid argument)\n", 0x1c0000,
                  0x1e0000},
        FailCase {"RamOffsetPastEnd", "/dev/mtd4", 4096, 0x200000,
                  "update: erase error at 0x200000 on /dev/mtd4 (error Invalid argument)\n", 0x1f0000, ~0u},
        // NAND takes only whole pages: the last chunk, 5088 bytes, is refused.
        FailCase {"NandPartialPage", "/dev/mtd0", 300000, 0x40000,
                  "update: write error at 0x48000 on /dev/mtd0, write returned -1 (error Invalid argument)\n",
                  0xa0000, ~0u},
        // The page at 0x22000 (the range's second chunk) reads back garbage.
        FailCase {"ReadBackDiffers", "/dev/mtd2", 0x10000, 0x20000,
                  "update: verification mismatch at 0x2000\n", 0x40000, ~0u},
        // The first page of the block at 0x80000 refuses every program.
        FailCase {"ProgramFails", "/dev/mtd2", 0x4000, 0x80000,
                  "update: write error at 0x0 on /dev/mtd2, write returned -1 (error Input/output error)\n",
                  0xa0000, ~0u}),
    [](const testing::TestParamInfo<FailCase> &info) { return std::string(info.param.name); });

struct Geometry {
    const char *dev;
    uint8_t type;
    uint32_t size;
    uint32_t eraseSize;
    uint32_t writeSize;
    uint32_t oobSize;
};

// The device layout every other test relies on.
TEST(Devices, HaveTheGeometryTheTestsAssume)
{
    constexpr Geometry kDevices[] = {
        {"/dev/mtd0", MTD_NANDFLASH, kSmallSize, kNandBlock, 2048, 64},
        {"/dev/mtd1", MTD_NANDFLASH, kSmallSize, kNandBlock, 2048, 64},
        {"/dev/mtd2", MTD_NANDFLASH, kSmallSize, kNandBlock, 2048, 64},
        {"/dev/mtd3", MTD_NANDFLASH, 0x7a00000, kNandBlock, 2048, 64},
        {"/dev/mtd4", MTD_RAM, kSmallSize, kRamBlock, 1, 0},
    };
    for (const Geometry &g : kDevices) {
        mtd_info_user info = Info(g.dev);
        EXPECT_EQ(info.type, g.type) << g.dev;
        EXPECT_EQ(info.size, g.size) << g.dev;
        EXPECT_EQ(info.erasesize, g.eraseSize) << g.dev;
        EXPECT_EQ(info.writesize, g.writeSize) << g.dev;
        EXPECT_EQ(info.oobsize, g.oobSize) << g.dev;
    }
}

// Only the guest has these devices; anywhere else the applets would be
// pointed at whatever /dev/mtdN happens to be.
bool InsideTestGuest()
{
    const char *guest = getenv("VM_GUEST");
    if (guest == nullptr || strcmp(guest, "1") != 0) {
        return false;
    }
    UniqueFile mtd(fopen("/proc/mtd", "r"));
    if (!mtd) {
        return false;
    }
    std::string text;
    char line[256];
    while (fgets(line, sizeof line, mtd.get()) != nullptr) {
        text += line;
    }
    return text.find("mtd0: 00200000 00020000 \"NAND simulator partition 0\"") != std::string::npos &&
           text.find("mtd4: 00200000 00010000 \"mtdram test device\"") != std::string::npos;
}

} // namespace

int main(int argc, char **argv)
{
    if (!InsideTestGuest()) {
        fprintf(stderr, "vm_guest_tests: runs only inside the test guest (tests/vm/run_guest.sh)\n");
        return 1;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
