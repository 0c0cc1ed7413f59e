// The boot-environment rewrite on simulated NAND /dev/mtd2 and /dev/mtd7.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>
#include <zlib.h>

#include "random_bytes.h"
#include "sandbox.h"

using testing::HasSubstr;
using testing::Not;

namespace {

// Drives a probe executable that rewrites two boot environment copies, or reports whether a
// rewrite is needed. MakeDevice builds an image whose first four bytes hold the CRC of the rest of
// the environment, and AddMtd must install the devices before Rewrite runs. The probe prints its
// result to standard output and its read and erase trace to standard error, which TraceOrder
// condenses. Crc and Word then check the seal on the bytes read back, and the device journal shows
// the order of erases and writes.
constexpr uint32_t kDevSize = 1u << 20;
constexpr uint32_t kBlock = 128u << 10;
constexpr uint32_t kLarge = 0x80000;
constexpr uint32_t kSmall = 0x20000;
constexpr const char *kNewer = "B2122P15"; // 128 KiB environment
constexpr const char *kOlder = "B2114P03"; // 512 KiB environment

// The first four bytes hold the checksum itself, so the sum starts behind them and covers size - 4
// bytes. size must be at least 4 and no larger than the image, or the read leaves the string.
uint32_t Crc(const std::string &dev, uint32_t size)
{
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(dev.data()) + 4, size - 4));
}

// Reads the stored checksum with the lowest byte first: 78 56 34 12 gives 0x12345678. Unsigned
// bytes prevent sign extension, and the cast keeps a top byte of 0x80 or more from shifting into
// the sign of an int.
uint32_t Word(const std::string &dev)
{
    const auto *p = reinterpret_cast<const unsigned char *>(dev.data());
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// A device image holding an environment sealed over sealSize, random data
// behind it up to the end of the device.
std::string MakeDevice(uint32_t seed, uint32_t sealSize)
{
    std::string dev = RandomBytes(kDevSize, seed);
    uint32_t crc = Crc(dev, sealSize);
    for (int i = 0; i < 4; ++i) {
        dev[i] = static_cast<char>(crc >> (8 * i));
    }
    return dev;
}

MtdSpec Nand(int index, uint32_t eraseSize = kBlock, uint32_t size = kDevSize)
{
    MtdSpec spec;
    spec.index = index;
    spec.nand = true;
    spec.size = size;
    spec.eraseSize = eraseSize;
    spec.writeSize = 2048;
    return spec;
}

std::vector<std::string> Matching(const std::vector<std::string> &lines, const std::string &what)
{
    std::vector<std::string> out;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(out),
                 [&](const std::string &l) { return l.find(what) != std::string::npos; });
    return out;
}

// The probe's trace of reads and erases, repeats of a line folded into one.
std::string TraceOrder(const std::string &trace)
{
    std::string order;
    std::string last;
    size_t pos = 0;
    while (pos < trace.size()) {
        size_t end = trace.find('\n', pos);
        std::string line = trace.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        // Folds neighbours only: A A B A becomes A B A, so a device visited again later still
        // shows in the order.
        if (line != last) {
            order += line + "\n";
            last = line;
        }
        pos = end == std::string::npos ? trace.size() : end + 1;
    }
    return order;
}

// pub is the public version, which selects the environment size: kNewer gives 0x20000 and kOlder
// 0x80000.
RunResult Rewrite(Sandbox &sb, const char *pub)
{
    return sb.Run({ENV_PROBE_PATH, "rewrite", pub});
}

// Each device sealed right over size with its own data kept, and nothing
// behind size touched.
void ExpectResealed(const std::string &before, const std::string &after, uint32_t size, const char *label)
{
    // A length mismatch ends this helper at once, before Crc could read past a shorter string; the
    // calling test goes on.
    ASSERT_EQ(before.size(), after.size()) << label;
    EXPECT_EQ(Crc(after, size), Word(after)) << label;
    // Compares everything from byte 4 to the end of the device, so the bytes behind size are
    // covered along with the environment's data. Just the checksum may differ.
    EXPECT_TRUE(after.compare(4, std::string::npos, before, 4, std::string::npos) == 0) << label;
}

}  // namespace

TEST(BootEnvRewrite, KeepsTheDataAndSealsEachCopyOverItsSize)
{
    SANDBOX_REQUIRED();
    struct Case {
        const char *pub;
        uint32_t size;
        uint32_t eraseSize;
    } cases[] = {{kNewer, kSmall, kBlock}, {kOlder, kLarge, kBlock}, {kOlder, kLarge, kLarge}};
    for (const auto &c : cases) {
        Sandbox sb("BootEnvRewrite.Keeps" + std::to_string(c.size) + "-" + std::to_string(c.eraseSize));
        // Sealed over 512 KiB in all cases, so with kNewer the checksum must move from covering
        // 0x80000 bytes to covering 0x20000 while the data stays.
        std::string env = MakeDevice(1, kLarge);
        std::string bak = MakeDevice(2, kLarge);
        sb.AddMtd(Nand(2, c.eraseSize), env);
        sb.AddMtd(Nand(7, c.eraseSize), bak);
        RunResult r = Rewrite(sb, c.pub);
        ASSERT_EQ("rewrite 0\n", r.out) << c.pub << r.err;
        std::string envAfter = sb.ReadMtd(2);
        std::string bakAfter = sb.ReadMtd(7);
        ExpectResealed(env, envAfter, c.size, c.pub);
        ExpectResealed(bak, bakAfter, c.size, c.pub);

        // Both read before either is erased, both erased before either is written.
        EXPECT_EQ("read /dev/mtd2\nread /dev/mtd7\nerase /dev/mtd2\nerase /dev/mtd7\n", TraceOrder(r.err))
            << c.pub;
        std::vector<std::string> journal = sb.MtdJournal();
        std::vector<std::string> flash;
        for (const std::string &l : journal) {
            if (l.find("MEMERASE") != std::string::npos || l.find(" write ") != std::string::npos) {
                flash.push_back(l.substr(0, l.find(" length")));
            }
        }
        // One erase request and one write per device, even where the environment spans four
        // blocks.
        std::vector<std::string> want = {"/dev/mtd2 MEMERASE start=0x0", "/dev/mtd7 MEMERASE start=0x0",
                                         "/dev/mtd2 write offset=0x0", "/dev/mtd7 write offset=0x0"};
        EXPECT_EQ(want, flash) << c.pub;

        // Unchanged data: a second run writes the same bytes.
        r = Rewrite(sb, c.pub);
        EXPECT_EQ("rewrite 0\n", r.out) << c.pub;
        EXPECT_TRUE(sb.ReadMtd(2) == envAfter) << c.pub;
        EXPECT_TRUE(sb.ReadMtd(7) == bakAfter) << c.pub;
    }
}

// A failure after the first erase puts back what was read: both devices end
// with the environment they held before, as far as the device takes writes.
TEST(BootEnvRewrite, AFailureAtEachEraseAndWritePutsTheEnvironmentsBack)
{
    SANDBOX_REQUIRED();
    struct Case {
        const char *label;
        int device;
        // Block index from 0, with -1 for no fault. At 128 KiB per block the 512 KiB environment
        // covers 0 to 3, so 3 is its last block.
        int eraseFailAtBlock;
        // -1 means no fault and 0 fails the first write. 200 KiB lies inside the second block, so
        // part of the environment is already written.
        int64_t writeFailAfterBytes;
        const char *printed;
        bool faultyRestorable;  // the faulty device takes the restore's writes
    } cases[] = {
        {"mtd2 erase, first block", 2, 0, -1,
         "Env Failed to erase flash stFhEraseInfo (0x0, 0x80000), lRet=-1\n", true},
        {"mtd2 erase, third block", 2, 2, -1,
         "Env Failed to erase flash stFhEraseInfo (0x0, 0x80000), lRet=-1\n", true},
        {"mtd7 erase, first block", 7, 0, -1,
         "BakEnv Failed to erase flash stFhEraseInfo (0x0, 0x80000), lRet=-1\n", true},
        {"mtd7 erase, last block", 7, 3, -1,
         "BakEnv Failed to erase flash stFhEraseInfo (0x0, 0x80000), lRet=-1\n", true},
        // The simulator's write fault holds for the rest of the process, so
        // the faulty device cannot be written again; the other one is put back.
        {"mtd2 write at once", 2, -1, 0, "Failed to restore /dev/mtd2\n", false},
        {"mtd2 write midway", 2, -1, 200 * 1024, "Failed to restore /dev/mtd2\n", false},
        {"mtd7 write midway", 7, -1, 200 * 1024, "Failed to wirte bakenvFailed to restore /dev/mtd7\n", false},
    };
    for (const auto &c : cases) {
        Sandbox sb("BootEnvRewrite.Fault-" + std::to_string(&c - cases));
        std::string dev[2] = {MakeDevice(3, kLarge), MakeDevice(4, kLarge)};
        for (int i = 0; i < 2; ++i) {
            MtdSpec spec = Nand(i == 0 ? 2 : 7);
            if (spec.index == c.device) {
                spec.eraseFailAtBlock = c.eraseFailAtBlock;
                spec.writeFailAfterBytes = c.writeFailAfterBytes;
            }
            sb.AddMtd(spec, dev[i]);
        }
        RunResult r = Rewrite(sb, kOlder);
        EXPECT_THAT(r.out, HasSubstr(c.printed)) << c.label;
        EXPECT_THAT(r.out, Not(HasSubstr("rewrite 0"))) << c.label;
        for (int i = 0; i < 2; ++i) {
            int index = i == 0 ? 2 : 7;
            // The faulty device cannot get its data back, so just the other one is compared. When
            // writing mtd2 fails, mtd7 has already been erased and needs its own data written
            // back.
            if (index == c.device && !c.faultyRestorable) {
                continue;
            }
            EXPECT_TRUE(sb.ReadMtd(index) == dev[i]) << c.label << ": /dev/mtd" << index << " not as before";
        }
        if (c.faultyRestorable) {
            EXPECT_THAT(r.out, Not(HasSubstr("Failed to restore"))) << c.label;
        }
    }
}

TEST(BootEnvRewrite, NothingIsErasedAfterAFailedOpenOrAnIncompleteRead)
{
    SANDBOX_REQUIRED();
    struct Case {
        const char *label;
        bool haveEnv, haveBak;
        // 256 KiB is less than the 512 KiB that kOlder asks for, so the read comes up short.
        uint32_t envSize, bakSize;
        const char *printed;
    } cases[] = {
        {"no mtd2", false, true, kDevSize, kDevSize, "Failed to open /dev/mtd2\nrewrite -1\n"},
        {"no mtd7", true, false, kDevSize, kDevSize, "Failed to open /dev/mtd7\nrewrite -1\n"},
        {"short mtd2", true, true, 256 * 1024, kDevSize, "Env Failed to read flash\nrewrite -1\n"},
        {"short mtd7", true, true, kDevSize, 256 * 1024, "BakEnv Failed to read flash\nrewrite -1\n"},
    };
    for (const auto &c : cases) {
        Sandbox sb("BootEnvRewrite.NoErase-" + std::to_string(&c - cases));
        std::string env = MakeDevice(5, kLarge).substr(0, c.envSize);
        std::string bak = MakeDevice(6, kLarge).substr(0, c.bakSize);
        if (c.haveEnv) {
            sb.AddMtd(Nand(2, kBlock, c.envSize), env);
        }
        if (c.haveBak) {
            sb.AddMtd(Nand(7, kBlock, c.bakSize), bak);
        }
        RunResult r = Rewrite(sb, kOlder);
        EXPECT_EQ(c.printed, r.out) << c.label;
        std::vector<std::string> journal = sb.MtdJournal();
        // Searches the journal of both devices: a problem with mtd7 must also keep mtd2, which
        // gave no trouble, from being erased.
        EXPECT_TRUE(Matching(journal, "MEMERASE").empty()) << c.label;
        EXPECT_TRUE(Matching(journal, " write ").empty()) << c.label;
        if (c.haveEnv) {
            EXPECT_TRUE(sb.ReadMtd(2) == env) << c.label;
        }
        if (c.haveBak) {
            EXPECT_TRUE(sb.ReadMtd(7) == bak) << c.label;
        }
    }
}

TEST(BootEnvDecision, InnerVersionPublicVersionAndTheRevisionFile)
{
    SANDBOX_REQUIRED();
    const char *kq = "KQXTV510R006B08";
    // With kNewer the revision decides: V157 needs the rewrite, V158 does not, and V1 is accepted
    // without a trailing newline. With kOlder a low revision alone is not enough, as V100 with the
    // B09 inner version gives need 0.
    struct Case {
        const char *inner;
        const char *pub;
        const char *rev;  // null: no /proc/uboot_rev
        const char *out;
    } cases[] = {
        {"KQXTV510R006B09", kOlder, "V100\n", "need 0\n"},
        {kq, kOlder, "V199\n", "Image need to update env\nneed 1\n"},
        {"HQXTV510R004B16xx", "B21", "V199\n", "Image need to update env\nneed 1\n"},
        {kq, kNewer, "V157\n", "Local need to update env\nneed 1\n"},
        {kq, kNewer, "V1", "Local need to update env\nneed 1\n"},
        {kq, kNewer, "V158\n", "need 0\n"},
        {kq, kNewer, nullptr, "need 0\n"},
    };
    for (const auto &c : cases) {
        Sandbox sb("BootEnvDecision-" + std::to_string(&c - cases));
        // Null leaves the proc file out altogether, which differs from an empty one; the expected
        // answer is then need 0.
        if (c.rev != nullptr) {
            sb.SetProc("uboot_rev", c.rev);
        }
        RunResult r = sb.Run({ENV_PROBE_PATH, "need", c.inner, c.pub});
        EXPECT_EQ(c.out, r.out) << c.inner << " " << c.pub << " " << (c.rev ? c.rev : "(none)");
    }
}
