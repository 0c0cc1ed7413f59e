// The simulated MTD devices: the driver's requests, flash write rules and the
// injectable faults, seen through the probe and through ordinary tools.
#include "sandbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::Contains;
using testing::HasSubstr;

namespace {

// Each test builds its own Sandbox, adds devices with AddMtd and runs a probe or a shell pipeline
// against them, so no flash state passes from one test to the next. A probe run takes a list of
// operations and prints one line for each, and the tests compare that whole transcript, which pins
// return values and errno names as well as order. Later operations see the flash as earlier ones
// left it, so reordering a list changes the expected text. Where the transcript can't show the
// final contents, ReadMtd fetches the image for a direct comparison.
constexpr uint32_t kKiB = 1024;

// The device comes first and the operations follow in the given order, on a single open of the
// device: the transcripts begin with one open line. A probe option such as -r has to precede the
// device, so a test needing one calls Run itself.
RunResult Probe(Sandbox &sb, const std::string &dev, const std::vector<std::string> &ops)
{
    std::vector<std::string> argv = {Sandbox::MtdProbe(), dev};
    argv.insert(argv.end(), ops.begin(), ops.end());
    return sb.Run(argv);
}

// Building the string from a count keeps NUL bytes, which a plain literal converted to std::string
// would cut at the first one.
std::string Bytes(size_t n, char c) { return std::string(n, c); }

} // namespace

// The device has four 64 KiB blocks, 0x0 to 0x3ffff, filled with zeros so that erased 0xff bytes
// stand out. The list mixes valid requests with ones that are misaligned, too short or past the
// end.
TEST(MtdSim, NorDeviceTranscript)
{
    SANDBOX_REQUIRED();
    Sandbox sb;
    sb.AddMtd({.index = 0, .size = 256 * kKiB, .eraseSize = 64 * kKiB}, Bytes(256 * kKiB, '\0'));
    RunResult r = Probe(sb, "/dev/mtd0",
                        {"stat", "info", "bad:0", "bad:0x30000", "bad:0x90000", "unlock:0:0x40000", "unlock:0:0x50000",
                         "erase:0x8000:0x10000", "erase:0:0x8000", "erase:0:0x50000", "erase:0x40000:0x10000",
                         "erase:0:0", "erase:0x10000:0x10000", "write:0x10001:0x0f:3", "read:0x10000:5",
                         "seek:0x40000", "seek:0x40001", "write:0x3ffff:0:2", "regions"});
    // Refused operations show up as -1 lines in the transcript and do not change the exit status,
    // so zero is expected even here.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "open /dev/mtd0 O_RDWR = 0\n"
                     "fstat chr = 0\n"
                     "MEMGETINFO type=3 flags=0xc00 size=0x40000 erasesize=0x10000 writesize=0x1 oobsize=0 = 0\n"
                     "MEMGETBADBLOCK 0x0 = 0\n"
                     "MEMGETBADBLOCK 0x30000 = 0\n"
                     "MEMGETBADBLOCK 0x90000 = -1 EINVAL\n"  // range checked before the driver query
                     "MEMUNLOCK 0x0 0x40000 = 0\n"
                     "MEMUNLOCK 0x0 0x50000 = -1 EINVAL\n"
                     "MEMERASE 0x8000 0x10000 = -1 EINVAL\n"
                     "MEMERASE 0x0 0x8000 = -1 EINVAL\n"
                     "MEMERASE 0x0 0x50000 = -1 EINVAL\n"
                     "MEMERASE 0x40000 0x10000 = -1 EINVAL\n"
                     "MEMERASE 0x0 0x0 = 0\n"
                     "MEMERASE 0x10000 0x10000 = 0\n"
                     "write 0x10001 0x0f*3 = 3\n"
                     "read 0x10000 5 ff*1 0f*3 ff*1 = 5\n"
                     "lseek 0x40000 = 262144\n"
                     "lseek 0x40001 = -1 EINVAL\n"
                     "write 0x3ffff 0x00*2 = 1\n"
                     "MEMGETREGIONCOUNT 0 = 0\n");
    // Refused erases left the flash alone; the good one erased its block only.
    std::string flash = sb.ReadMtd(0);
    // Block 0 lies in the range of several refused erases. Erasing 0x0 to 0x50000 must fail before
    // touching anything, not after clearing the blocks that do exist.
    EXPECT_EQ(flash.substr(0, 64 * kKiB), Bytes(64 * kKiB, '\0'));
    // Byte 0x10000 was erased but not written, since the three-byte write began at 0x10001.
    EXPECT_EQ(flash.substr(64 * kKiB, 1), "\xff");
    EXPECT_EQ(flash.substr(64 * kKiB + 1, 3), "\x0f\x0f\x0f");
    // The write at 0x3ffff stored one zero over a zero before reaching the end of the device, so
    // this half is still uniformly zero.
    EXPECT_EQ(flash.substr(128 * kKiB), Bytes(128 * kKiB, '\0'));

    // The journal records requests from the device's side, refused ones included, with the
    // arguments as they were passed. Contains checks for presence only, not order or number.
    std::vector<std::string> j = sb.MtdJournal();
    EXPECT_THAT(j, Contains("/dev/mtd0 open O_RDWR = ok"));
    EXPECT_THAT(j, Contains("/dev/mtd0 MEMERASE start=0x8000 length=0x10000 = -1 EINVAL"));
    EXPECT_THAT(j, Contains("/dev/mtd0 MEMERASE start=0x10000 length=0x10000 = 0"));
    EXPECT_THAT(j, Contains("/dev/mtd0 write offset=0x10001 length=3 = 3"));
    EXPECT_THAT(j, Contains("/dev/mtd0 MEMUNLOCK start=0x0 length=0x40000 = 0"));
}

// Eight 128 KiB blocks with 2048-byte pages. Bad blocks 3 and 6 start at 3 * 0x20000 = 0x60000 and
// 6 * 0x20000 = 0xc0000, and a query at 0x7ffff still falls in block 3.
TEST(MtdSim, NandDeviceTranscriptAndBadBlocks)
{
    SANDBOX_REQUIRED();
    Sandbox sb;
    sb.AddMtd({.index = 3, .nand = true, .size = 1024 * kKiB, .eraseSize = 128 * kKiB, .badBlocks = {3, 6}},
              Bytes(1024 * kKiB, '\0'));
    // A second device of the same geometry, with no bad blocks and no initial contents given,
    // serves as the comparison below.
    sb.AddMtd({.index = 4, .nand = true, .size = 1024 * kKiB, .eraseSize = 128 * kKiB});
    RunResult r = Probe(sb, "/dev/mtd3",
                        {"info", "scanbad", "bad:0x60000", "bad:0x7ffff", "bad:0x100000", "unlock:0:0x20000",
                         "erase:0x800:0x20000", "erase:0:0x800", "erase:0x40000:0x40000", "read:0x60000:4",
                         "write:0x40000:0x0f:2048", "write:0x40800:0:100", "write:0x60000:0:2048",
                         "write:0xff800:0:4096", "write:0x100000:0:2048"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "open /dev/mtd3 O_RDWR = 0\n"
                     "MEMGETINFO type=4 flags=0x400 size=0x100000 erasesize=0x20000 writesize=0x800 oobsize=64 = 0\n"
                     "scanbad 0x60000 0xc0000 = 2\n"
                     "MEMGETBADBLOCK 0x60000 = 1\n"
                     "MEMGETBADBLOCK 0x7ffff = 1\n"
                     "MEMGETBADBLOCK 0x100000 = -1 EINVAL\n"
                     "MEMUNLOCK 0x0 0x20000 = -1 E524\n"  // the NAND layer's ENOTSUPP
                     "MEMERASE 0x800 0x20000 = -1 EINVAL\n"
                     "MEMERASE 0x0 0x800 = -1 EINVAL\n"
                     "MEMERASE 0x40000 0x40000 = -1 EIO\n"
                     "read 0x60000 4 00*4 = 4\n"
                     "write 0x40000 0x0f*2048 = 2048\n"
                     "write 0x40800 0x00*100 = -1 EINVAL\n"
                     "write 0x60000 0x00*2048 = 2048\n"  // the kernel programs a bad block
                     "write 0xff800 0x00*4096 = 2048\n"
                     "write 0x100000 0x00*2048 = -1 ENOSPC\n");
    // The erase stopped at the bad block, after erasing the one before it.
    std::string flash = sb.ReadMtd(3);
    // Block 2 was erased before the request failed on block 3, so the page write could store 0x0f
    // there. The 100-byte write at 0x40800 was refused for not being a whole page, leaving the
    // rest 0xff.
    EXPECT_EQ(flash.substr(0x40000, 2048), Bytes(2048, '\x0f'));
    EXPECT_EQ(flash.substr(0x40800, 0x20000 - 2048), Bytes(0x20000 - 2048, '\xff'));
    // Block 3 kept its zeros: the failed erase did not reach its contents.
    EXPECT_EQ(flash.substr(0x60000, 0x20000), Bytes(0x20000, '\0'));

    // Nothing but the bad-block query tells a bad block from a good one.
    RunResult clean = Probe(sb, "/dev/mtd4", {"info", "scanbad"});
    EXPECT_EQ(clean.out, "open /dev/mtd4 O_RDWR = 0\n"
                         "MEMGETINFO type=4 flags=0x400 size=0x100000 erasesize=0x20000 writesize=0x800 oobsize=64 = 0\n"
                         "scanbad = 0\n");
    // The mode string is the same for both devices; only the data differs, because mtd3 was filled
    // with zeros and mtd4 was not.
    r = sb.Shell("ls -l /dev/mtd3 /dev/mtd4 | cut -c1-10; cmp -n 4 /dev/mtd3 /dev/mtd4 >/dev/null || echo data-differs");
    EXPECT_EQ(r.out, "crw-r--r--\ncrw-r--r--\ndata-differs\n");
}

// Programming can only clear bits, so writing 0xaa over 0x55 leaves 0x55 & 0xaa = 0x00. The copy
// itself gives no sign of this, and only comparing the data afterwards reveals it.
TEST(MtdSim, NorWriteWithoutEraseMakesReadBackDiffer)
{
    SANDBOX_REQUIRED();
    Sandbox sb;
    sb.AddMtd({.index = 0, .size = 256 * kKiB, .eraseSize = 64 * kKiB});
    // The tr escapes are octal: \125 is 0x55 and \252 is 0xaa. After the erase the same copy reads
    // back unchanged.
    RunResult r = sb.Shell("head -c 4096 /dev/zero | tr '\\0' '\\125' > /tmp/a; "
                           "head -c 4096 /dev/zero | tr '\\0' '\\252' > /tmp/b; "
                           "dd if=/tmp/a of=/dev/mtd0 2>/dev/null; cp /tmp/b /dev/mtd0; "
                           "cmp -n 4096 /tmp/b /dev/mtd0 >/dev/null || echo differs; " +
                           Sandbox::MtdProbe() + " /dev/mtd0 erase:0:0x10000 >/dev/null; "
                           "cp /tmp/b /dev/mtd0 && cmp -n 4096 /tmp/b /dev/mtd0 && echo same");
    EXPECT_EQ(r.out, "differs\nsame\n") << r.err;
    // The extra byte shows that the copy ended at 4096 and the flash beyond it is still erased.
    EXPECT_EQ(sb.ReadMtd(0).substr(0, 4097), Bytes(4096, '\xaa') + "\xff");
}

struct FaultCase {
    // Becomes the test's name suffix, so it must be unique and use only characters GoogleTest
    // accepts in names.
    const char *name;
    MtdSpec spec;
    // Passed to the probe unchanged, one argument per operation.
    std::vector<std::string> ops;
    std::string transcript; // after the open line
};

// Holds no state; the sandbox is created in the test body, so an injected fault stays within its
// own case.
class MtdFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(MtdFaults, Transcript)
{
    SANDBOX_REQUIRED();
    const FaultCase &c = GetParam();
    Sandbox sb;
    // The zero fill lets a transcript tell an erased block (ff) from one the fault left alone
    // (00).
    sb.AddMtd(c.spec, Bytes(c.spec.size, '\0'));
    RunResult r = Probe(sb, "/dev/mtd" + std::to_string(c.spec.index), c.ops);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "open /dev/mtd" + std::to_string(c.spec.index) + " O_RDWR = 0\n" + c.transcript);
}

INSTANTIATE_TEST_SUITE_P(
    Injected, MtdFaults,
    testing::Values(
        FaultCase{"EraseFailsAtBlock",
                  {.index = 1, .size = 256 * kKiB, .eraseSize = 64 * kKiB, .eraseFailAtBlock = 2},
                  {"erase:0:0x40000", "read:0xffff:2", "read:0x1ffff:2", "erase:0x30000:0x10000"},
                  "MEMERASE 0x0 0x40000 = -1 EIO\n"
                  "read 0xffff 2 ff*2 = 2\n"
                  "read 0x1ffff 2 ff*1 00*1 = 2\n"
                  "MEMERASE 0x30000 0x10000 = 0\n"},
        FaultCase{"WriteFailsAfterBytes",
                  {.index = 2, .size = 256 * kKiB, .eraseSize = 64 * kKiB, .writeFailAfterBytes = 5000},
                  {"erase:0:0x10000", "write:0:0:4096", "write:0x1000:0:4096", "write:0x2000:0:16"},
                  "MEMERASE 0x0 0x10000 = 0\n"
                  "write 0x0 0x00*4096 = 4096\n"
                  "write 0x1000 0x00*4096 = 904\n"
                  "write 0x2000 0x00*16 = -1 EIO\n"},
        FaultCase{"WriteFaultThatPasses",
                  {.index = 2, .size = 256 * kKiB, .eraseSize = 64 * kKiB, .writeFailAfterBytes = 4096,
                   .writeFailCount = 2},
                  {"erase:0:0x10000", "write:0:0:4096", "write:0x1000:0:16", "write:0x1000:0:16",
                   "write:0x1000:0:4096", "read:0x1fff:2"},
                  "MEMERASE 0x0 0x10000 = 0\n"
                  "write 0x0 0x00*4096 = 4096\n"
                  "write 0x1000 0x00*16 = -1 EIO\n"
                  "write 0x1000 0x00*16 = -1 EIO\n"
                  "write 0x1000 0x00*4096 = 4096\n"
                  "read 0x1fff 2 00*1 ff*1 = 2\n"},
        FaultCase{"WriteFlipsABit",
                  {.index = 0, .size = 64 * kKiB, .eraseSize = 64 * kKiB, .flipBitAtOffset = 0x10},
                  {"write:0:0:32", "read:0:32"},
                  "write 0x0 0x00*32 = 32\n"
                  "read 0x0 32 00*16 01*1 00*15 = 32\n"},
        FaultCase{"NotAnMtdDevice",
                  {.index = 5, .size = 64 * kKiB, .eraseSize = 64 * kKiB, .notMtd = true},
                  {"stat", "info", "erase:0:0x10000", "bad:0"},
                  "fstat chr = 0\n"
                  "MEMGETINFO = -1 ENOTTY\n"
                  "MEMERASE 0x0 0x10000 = -1 ENOTTY\n"
                  "MEMGETBADBLOCK 0x0 = -1 ENOTTY\n"},
        FaultCase{"NorBadBlockQueryUnsupported",
                  {.index = 0, .size = 64 * kKiB, .eraseSize = 64 * kKiB, .badBlockQueryUnsupported = true},
                  {"bad:0", "unlock:0:0x10000"},
                  "MEMGETBADBLOCK 0x0 = -1 EOPNOTSUPP\n"
                  "MEMUNLOCK 0x0 0x10000 = 0\n"},
        FaultCase{"NandBadBlockQueryUnsupported",
                  {.index = 6, .nand = true, .size = 256 * kKiB, .eraseSize = 128 * kKiB,
                   .badBlockQueryUnsupported = true},
                  {"bad:0", "erase:0:0x20000"},
                  "MEMGETBADBLOCK 0x0 = -1 EOPNOTSUPP\n"
                  "MEMERASE 0x0 0x20000 = 0\n"}),
    [](const testing::TestParamInfo<FaultCase> &info) { return std::string(info.param.name); });

// Erase and unlock fail with EPERM, while write fails with EBADF because the descriptor was not
// opened for writing.
TEST(MtdSim, ReadOnlyDescriptorAllowsQueriesOnly)
{
    SANDBOX_REQUIRED();
    Sandbox sb;
    sb.AddMtd({.index = 0, .size = 64 * kKiB, .eraseSize = 64 * kKiB});
    RunResult r = sb.Run({Sandbox::MtdProbe(), "-r", "/dev/mtd0", "info", "bad:0", "erase:0:0x10000",
                          "unlock:0:0x10000", "write:0:0:1"});
    EXPECT_EQ(r.out, "open /dev/mtd0 O_RDONLY = 0\n"
                     "MEMGETINFO type=3 flags=0xc00 size=0x10000 erasesize=0x10000 writesize=0x1 oobsize=0 = 0\n"
                     "MEMGETBADBLOCK 0x0 = 0\n"
                     "MEMERASE 0x0 0x10000 = -1 EPERM\n"
                     "MEMUNLOCK 0x0 0x10000 = -1 EPERM\n"
                     "write 0x0 0x00*1 = -1 EBADF\n");
}

// No device is added here. The last check matters because a shell redirection normally creates a
// missing file, and a regular file at that path would let later writes appear to succeed.
TEST(MtdSim, MissingDeviceDoesNotExist)
{
    SANDBOX_REQUIRED();
    Sandbox sb;
    RunResult r = sb.Shell("[ -e /dev/mtd0 ] || echo none; echo x > /dev/mtd0 2>/dev/null || echo refused; "
                           "[ -e /dev/mtd0 ] || echo still-none");
    EXPECT_EQ(r.out, "none\nrefused\nstill-none\n");
}
