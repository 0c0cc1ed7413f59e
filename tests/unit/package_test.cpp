// Package record table, package CRC and unpacking on files of the test's own.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "package.h"
#include "package_builder.h"
#include "raii.h"
#include "scratch_log.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Overwrites one byte in place without changing the file's length. A failed ASSERT_ here leaves
// this helper only; the calling test carries on.
void PatchByte(const std::string &path, off_t offset, char value)
{
    UniqueFd fd(open(path.c_str(), O_WRONLY));
    ASSERT_TRUE(fd.Valid());
    ASSERT_EQ(1, pwrite(fd.Get(), &value, 1, offset));
}

class PackageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = m_tmp.Path();
        m_pkg = m_dir + "/Program.bin";
        ASSERT_TRUE(m_log.Opened());
    }
    std::string Log() const { return m_log.Text(); }
    TestPackage Build(const TestPackageSpec &spec)
    {
        TestPackage pkg = WriteTestPackage(m_pkg, spec);
        EXPECT_TRUE(pkg.ok);
        return pkg;
    }

    TempDir m_tmp;
    ScratchLog m_log;
    std::string m_dir;
    std::string m_pkg;
};

// The byte-at-a-time recurrence, one table look-up per byte: the reference
// the word-wise CRC must match.
uint32_t PacketCrcByByte(const unsigned char *buf, size_t len, uint32_t crc)
{
    for (size_t i = 0; i < len; ++i) {
        crc = (crc << 8) ^ g_aulPacketCrcTable[(crc >> 24) ^ buf[i]];
    }
    return crc;
}

// The first record holds 300003 bytes, more than the 262144 of one read buffer; the second is
// empty; the third is short and follows other data. The CRC and unpack tests rely on these sizes.
TestPackageSpec ThreeRecords()
{
    TestPackageSpec spec;
    spec.compat = {"BOARD-A", "BOARD-B"};
    spec.records = {
        {"uImage", std::string(300000, 'k') + "end", 0x40000},
        {"absent", "", 0},
        {"program", "program-bytes", 0x200000},
    };
    return spec;
}

}  // namespace

TEST(PacketCrc, CheckValueAndChunking)
{
    // This is the usual check string for CRCs. The result fits polynomial 0x04C11DB7 taken high
    // bit first, starting from all ones and without a final inversion. Table entry 1 is the
    // polynomial itself, and an empty chunk returns the running value unchanged.
    const unsigned char check[] = "123456789";
    EXPECT_EQ(0x0376E6E7u, CRC32_PacketUpdate(check, 9, 0xFFFFFFFFu));
    // Split anywhere, the running CRC is the same.
    uint32_t crc = CRC32_PacketUpdate(check, 4, 0xFFFFFFFFu);
    EXPECT_EQ(0x0376E6E7u, CRC32_PacketUpdate(check + 4, 5, crc));
    EXPECT_EQ(0x1234u, CRC32_PacketUpdate(check, 0, 0x1234u));
    EXPECT_EQ(0x04C11DB7u, g_aulPacketCrcTable[1]);
    EXPECT_EQ(TestPackageCrc("123456789"), 0x0376E6E7u);
}

TEST(PacketCrc, WordWiseMatchesByteRecurrence)
{
    constexpr size_t MAX_LEN = 4096;
    constexpr size_t MAX_SHIFT = 16;
    std::mt19937 rng(20270101);
    std::uniform_int_distribution<size_t> anyLen(0, MAX_LEN);
    std::vector<unsigned char> bytes(MAX_LEN);
    // Room to place the same bytes at every start alignment of a 32-byte block.
    std::vector<unsigned char> store(MAX_LEN + MAX_SHIFT + 32);
    unsigned char *base = store.data() + (-reinterpret_cast<uintptr_t>(store.data()) & 31);
    for (int round = 0; round < 100; ++round) {
        const size_t len = round <= 64 ? static_cast<size_t>(round) : anyLen(rng);
        const uint32_t seed = round % 2 == 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(rng());
        for (auto &b : bytes) {
            b = static_cast<unsigned char>(rng());
        }
        const uint32_t want = PacketCrcByByte(bytes.data(), len, seed);
        for (size_t shift = 0; shift < MAX_SHIFT; ++shift) {
            unsigned char *buf = base + shift;
            memcpy(buf, bytes.data(), len);
            ASSERT_EQ(want, CRC32_PacketUpdate(buf, static_cast<uint32_t>(len), seed))
                << "len " << len << " start +" << shift;
            // Short inputs: a split at every point gives the same running CRC.
            for (size_t cut = 0; len <= 64 && cut <= len; ++cut) {
                uint32_t crc = CRC32_PacketUpdate(buf, static_cast<uint32_t>(cut), seed);
                ASSERT_EQ(want, CRC32_PacketUpdate(buf + cut, static_cast<uint32_t>(len - cut), crc))
                    << "len " << len << " start +" << shift << " cut " << cut;
            }
        }
    }
}

TEST_F(PackageTest, CrcCoversTheDataAreaOnly)
{
    TestPackage pkg = Build(ThreeRecords());
    EXPECT_EQ(0, UPDATE_CheckFileCrc(pkg.crc, m_pkg.c_str()));
    EXPECT_EQ(-1, UPDATE_CheckFileCrc(pkg.crc + 1, m_pkg.c_str()));
    std::string expected = "Read head crc: " + std::to_string(pkg.crc + 1) + ", count file crc: " +
                           std::to_string(pkg.crc) + ".\n";
    EXPECT_NE(std::string::npos, Log().find("]" + expected));

    // Bytes 4095 and 100 lie in the header, before the data area that starts at 4096, so changing
    // them must not matter.
    PatchByte(m_pkg, 4095, 'X');
    PatchByte(m_pkg, 100, 'X');
    EXPECT_EQ(0, UPDATE_CheckFileCrc(pkg.crc, m_pkg.c_str()));
    PatchByte(m_pkg, 4096 + 262144 + 7, 'X');  // in the second buffer's worth
    EXPECT_EQ(-1, UPDATE_CheckFileCrc(pkg.crc, m_pkg.c_str()));
    // Putting the original letter back isolates the next check: a mismatch can then come only from
    // the last byte of the package.
    PatchByte(m_pkg, 4096 + 262144 + 7, 'k');
    PatchByte(m_pkg, static_cast<off_t>(pkg.size - 1), 'Y');
    EXPECT_EQ(-1, UPDATE_CheckFileCrc(pkg.crc, m_pkg.c_str()));
}

TEST_F(PackageTest, EmptyDataAreaKeepsInitialValue)
{
    TestPackageSpec spec;
    spec.records = {{"none", "", 0}};
    TestPackage pkg = Build(spec);
    EXPECT_EQ(4096u, pkg.size);
    EXPECT_EQ(0xFFFFFFFFu, pkg.crc);
    EXPECT_EQ(0, UPDATE_CheckFileCrc(4294967295u, m_pkg.c_str()));
    // The header stores the CRC as decimal text after a dollar sign.
    EXPECT_NE(std::string::npos, TempDir::Read(m_pkg).find("$4294967295"));
}

TEST_F(PackageTest, CountFileCrcFromAnyPosition)
{
    TestPackage pkg = Build(ThreeRecords());
    UniqueFd fd(open(m_pkg.c_str(), O_RDONLY));
    // The offset is moved off the start on purpose: the function has to seek to the data area
    // itself and not count from the caller's position.
    ASSERT_EQ(17, lseek(fd.Get(), 17, SEEK_SET));
    uint32_t crc = 0;
    EXPECT_EQ(0, UPDATE_CountFileCrc(fd.Get(), &crc));
    EXPECT_EQ(pkg.crc, crc);
}

TEST_F(PackageTest, CrcFailures)
{
    EXPECT_EQ(-1, UPDATE_CheckFileCrc(0, (m_dir + "/missing").c_str()));
    EXPECT_NE(std::string::npos, Log().find("]open file " + m_dir + "/missing failed!\n"));

    ::testing::internal::CaptureStdout();
    uint32_t crc = 7;
    // A directory can be opened for reading but read() on it fails, which reaches the read error;
    // descriptor -1 fails earlier, at the seek. Both leave the caller's value at 7.
    UniqueFd dir(open(m_dir.c_str(), O_RDONLY | O_DIRECTORY));
    EXPECT_EQ(-1, UPDATE_CountFileCrc(dir.Get(), &crc));
    EXPECT_EQ(-1, UPDATE_CountFileCrc(-1, &crc));
    EXPECT_EQ("read head file failed!\nlseek packet file failed!\n", ::testing::internal::GetCapturedStdout());
    EXPECT_EQ(7u, crc);
}

TEST_F(PackageTest, RecordCounts)
{
    // countWord replaces the count written to the package without changing its records, so 15 over
    // 14 real records tests the limit alone. The accepted range covers 1 and 14, while 0 is
    // refused.
    struct Case {
        uint32_t records;
        std::optional<uint32_t> countWord;
        bool accepted;
    } cases[] = {
        {0, std::nullopt, false}, {1, std::nullopt, true}, {14, std::nullopt, true}, {14, 15u, false},
        {1, 0xFFFFFFFFu, false},
    };
    for (const auto &c : cases) {
        TestPackageSpec spec;
        for (uint32_t i = 0; i < c.records; ++i) {
            // Name, length and flash offset all depend on i, so swapped or shifted records show:
            // record 3 is "rec3" with 4 bytes at 0x3000.
            spec.records.push_back({"rec" + std::to_string(i), std::string(i + 1, 'a'), i * 0x1000});
        }
        spec.recordCount = c.countWord;
        TestPackage pkg = Build(spec);
        ::testing::internal::CaptureStdout();
        // The caller owns the returned table, and UniqueHeap releases it on each way out of the
        // loop body. The output is collected before the next ASSERT_ so that a failure does not
        // leave the capture running.
        UniqueHeap<UPDATE_FILE_STRUCT_S> table(UPDATE_ReadFileStruct(m_pkg.c_str()));
        std::string out = ::testing::internal::GetCapturedStdout();
        ASSERT_EQ(c.accepted, table != nullptr) << c.records;
        if (!c.accepted) {
            EXPECT_EQ("Read image file failed. BinFile:" + m_pkg + "\n", out);
            continue;
        }
        EXPECT_EQ("sub image count " + std::to_string(c.records) + "\n", out);
        // The table has room for the maximum count, and the entries past the package's own records
        // must read as zero.
        for (uint32_t i = 0; i < UPDATE_MAX_SUB_IMAGES; ++i) {
            const UPDATE_FILE_STRUCT_S &rec = table.get()[i];
            if (i < c.records) {
                EXPECT_STREQ(("rec" + std::to_string(i)).c_str(), rec.FileName);
                EXPECT_EQ(i + 1, rec.FileLength);
                EXPECT_EQ(pkg.offsets[i], rec.FileOffset);
                EXPECT_EQ(i * 0x1000, rec.FlashOffset);
            } else {
                EXPECT_EQ(0u, rec.FileLength);
                EXPECT_EQ(0u, rec.FileOffset);
            }
        }
    }
}

TEST_F(PackageTest, PackageEndingInsideRecordTable)
{
    TestPackageSpec spec = ThreeRecords();
    Build(spec);
    // Keep the first record and half of the second.
    fs::resize_file(m_pkg, 2052 + 144 + 72);
    UniqueHeap<UPDATE_FILE_STRUCT_S> table(UPDATE_ReadFileStruct(m_pkg.c_str()));
    ASSERT_NE(nullptr, table);
    EXPECT_EQ(300003u, table.get()[0].FileLength);
    EXPECT_STREQ("absent", table.get()[1].FileName);
    EXPECT_EQ(0u, table.get()[2].FileLength);

    // Ending inside the count word: missing bytes count as 0.
    fs::resize_file(m_pkg, 2049);
    EXPECT_NE(nullptr, UniqueHeap<UPDATE_FILE_STRUCT_S>(UPDATE_ReadFileStruct(m_pkg.c_str())));
    fs::resize_file(m_pkg, 2048);
    // With the count word gone entirely the count is 0, which is refused like an empty package.
    EXPECT_EQ(nullptr, UPDATE_ReadFileStruct(m_pkg.c_str()));
}

TEST_F(PackageTest, ReadFileStructMissingPackage)
{
    ::testing::internal::CaptureStdout();
    // A package that cannot be opened prints a different message from one whose count is refused,
    // so the two causes can be told apart.
    EXPECT_EQ(nullptr, UPDATE_ReadFileStruct((m_dir + "/missing").c_str()));
    EXPECT_EQ("Get patifition failed. BinFile:" + m_dir + "/missing\n", ::testing::internal::GetCapturedStdout());
}

TEST_F(PackageTest, UnpackRanges)
{
    TestPackageSpec spec = ThreeRecords();
    TestPackage pkg = Build(spec);
    std::string out = m_dir + "/out.bin";

    // Exact record, with another record's data behind it.
    ASSERT_EQ(0, UPDATE_UnpackFile(m_pkg.c_str(), pkg.offsets[0], 300003, out.c_str()));
    EXPECT_EQ(spec.records[0].data, TempDir::Read(out));
    EXPECT_NE(fs::perms::none, fs::status(out).permissions() & fs::perms::owner_exec);

    // Onto a longer existing file: only the new bytes stay.
    ASSERT_EQ(0, UPDATE_UnpackFile(m_pkg.c_str(), pkg.offsets[2], 13, out.c_str()));
    EXPECT_EQ("program-bytes", TempDir::Read(out));

    // Zero length gives an empty file.
    ASSERT_EQ(0, UPDATE_UnpackFile(m_pkg.c_str(), pkg.offsets[2], 0, out.c_str()));
    EXPECT_EQ(0u, fs::file_size(out));
}

// A file that ends before its size says (as a package cut while it is read):
// the copy fails rather than hand on a cut image.
TEST_F(PackageTest, UnpackEndingBeforeTheLengthFails)
{
    const std::string shortFile = "/sys/devices/system/cpu/online";  // size 4096, a few bytes of text
    if (UPDATE_IsRangeInFile(shortFile.c_str(), 0, 100) != 1) {
        GTEST_SKIP() << "no sysfs file that is shorter than its size";
    }
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(-1, UPDATE_UnpackFile(shortFile.c_str(), 0, 100, (m_dir + "/out.bin").c_str()));
    EXPECT_EQ(shortFile + " ends inside the record, not unpacked.\n", ::testing::internal::GetCapturedStdout());
}

// The record table lies outside the package CRC: a range past the package's
// end is refused, by an unpack before its output is touched.
TEST_F(PackageTest, RangesPastTheEndAreRefused)
{
    TestPackage pkg = Build(ThreeRecords());
    const std::string whole = TempDir::Read(m_pkg);
    const uint32_t size = static_cast<uint32_t>(pkg.size);
    struct Case {
        const char *name;
        uint32_t offset, length;
        int inFile;
    } cases[] = {
        {"Whole", 0, size, 1},
        {"LastByte", size - 1, 1, 1},
        {"EmptyAtTheEnd", size, 0, 1},
        {"OneByteOver", size - 5, 6, 0},
        {"StartsAtTheEnd", size, 1, 0},
        {"EmptyPastTheEnd", size + 1, 0, 0},
        // Summed in 32 bits, these would end inside the file.
        {"LengthWraps", size - 5, 0xFFFFFFFFu, 0},
        {"OffsetWraps", 0xFFFFF000u, 0x2000, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.inFile, UPDATE_IsRangeInFile(m_pkg.c_str(), c.offset, c.length));
        const std::string out = m_tmp.Write("out.bin", "earlier");
        ::testing::internal::CaptureStdout();
        const int lRet = UPDATE_UnpackFile(m_pkg.c_str(), c.offset, c.length, out.c_str());
        const std::string printed = ::testing::internal::GetCapturedStdout();
        if (c.inFile == 1) {
            EXPECT_EQ(0, lRet);
            EXPECT_EQ(whole.substr(c.offset, c.length), TempDir::Read(out));
            continue;
        }
        EXPECT_EQ(-1, lRet);
        EXPECT_EQ("record range " + std::to_string(c.offset) + "+" + std::to_string(c.length) +
                      " runs past the end of " + m_pkg + ", not unpacked.\n",
                  printed);
        EXPECT_EQ("earlier", TempDir::Read(out));
    }
    EXPECT_EQ(0, UPDATE_IsRangeInFile((m_dir + "/missing").c_str(), 0, 0));
}

TEST_F(PackageTest, UnpackFailures)
{
    Build(ThreeRecords());
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(-1, UPDATE_UnpackFile((m_dir + "/missing").c_str(), 0, 1, (m_dir + "/o").c_str()));
    EXPECT_EQ(-1, UPDATE_UnpackFile(m_pkg.c_str(), 0, 1, (m_dir + "/no/such/dir").c_str()));
    EXPECT_EQ(-1, UPDATE_UnpackFile(m_dir.c_str(), 0, 1, (m_dir + "/o").c_str()));
    EXPECT_EQ("Get Binfile: " + m_dir + "/missing failed\nopen pszUnpackFileName file:" + m_dir +
                  "/no/such/dir. fail\nread bin file fail\n",
              ::testing::internal::GetCapturedStdout());
    // A failed copy leaves nothing cut: what stood at the name before stays.
    EXPECT_FALSE(fs::exists(m_dir + "/o"));
    EXPECT_FALSE(fs::exists(m_dir + "/o.part"));
    {
        std::ofstream(m_dir + "/o") << "whole";
    }
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(-1, UPDATE_UnpackFile(m_dir.c_str(), 0, 1, (m_dir + "/o").c_str()));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ("whole", TempDir::Read(m_dir + "/o"));
    EXPECT_FALSE(fs::exists(m_dir + "/o.part"));
}
