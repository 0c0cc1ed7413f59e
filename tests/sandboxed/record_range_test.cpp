// Records whose range runs past the end of the package, in the device
// sandbox on the board in use: the record table lies outside the package
// CRC, so such a record passes every check and must still reach nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "process.h"
#include "sandbox.h"
#include "sandbox_board.h"
#include "sandbox_servers.h"
#include "temp_dir.h"
#include "text_match.h"

using namespace board_device;

namespace {

constexpr int kLogoRecord = 0;
constexpr int kToolRecord = 8;
constexpr int kCustomRecord = 10;

// The range a record is given: offsets and lengths may name the record's own
// offset, a place past the package's end, or a length reaching past it.
constexpr int64_t kOwnOffset = -1;
constexpr int64_t kPastTheEnd = -2;  // 16 bytes behind the package's last byte
constexpr int64_t kOneByteOver = -1; // as length: up to the package's end and one byte more

struct Range {
    int64_t offset;  // FileOffset, or kOwnOffset, kPastTheEnd
    int64_t length;  // FileLength, or kOneByteOver
};

// FileOffset of a record of a package's table.
uint32_t RecordOffset(const std::string &pkg, int index)
{
    uint32_t value = 0;
    for (int b = 0; b < 4; b++) {
        value |= static_cast<uint32_t>(static_cast<unsigned char>(pkg[2052 + index * 144 + 132 + b])) << (8 * b);
    }
    return value;
}

// Gives record index of the package at /mnt/usb the range.
void GiveRange(Sandbox &sb, int index, const Range &range)
{
    const std::string pkg = sb.ReadFile(std::string(kUsb) + "/Program.bin");
    const uint32_t size = static_cast<uint32_t>(pkg.size());
    uint32_t offset = static_cast<uint32_t>(range.offset);
    if (range.offset == kOwnOffset) {
        offset = RecordOffset(pkg, index);
    } else if (range.offset == kPastTheEnd) {
        offset = size + 16;
    }
    const uint32_t length = range.length == kOneByteOver ? size - offset + 1 : static_cast<uint32_t>(range.length);
    SetRecordRange(sb, index, offset, length);
}

struct NamedRange {
    const char *name;
    Range range;
};

// For the boot logo and the customisation archive. Both lie at an end of the
// data (the logo first, the archive last), so a copy up to the package's end
// holds the whole of the archive.
constexpr NamedRange kLoadRanges[] = {
    {"OffsetPastEnd", {kPastTheEnd, 64}},
    {"LengthPastEnd", {kOwnOffset, kOneByteOver}},
};

// A failed run: non-zero status, rate 101, no success line, the load loop
// stopped before any partition write.
void ExpectFailedRun(Sandbox &sb, const RunResult &r)
{
    EXPECT_NE(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(Has(r.out, "success")) << r.out;
    EXPECT_EQ(sb.ReadFile("/tmp/update_rate.log"), "101");
    EXPECT_TRUE(ToolRuns(sb, "nandwrite").empty());
    EXPECT_TRUE(Kept(sb, 4));
}

}  // namespace

// The package's own tool with a range past the package's end is never run:
// neither by the hand-over step nor for unrecognised words.
TEST(RecordRange, ToolPastThePackageIsNeverRun)
{
    SANDBOX_REQUIRED();
    struct Case {
        const char *name;
        Range range;
        std::vector<std::string> words;
        std::string failLine;  // printed
    } cases[] = {
        {"OffsetPastEndHandOver", {kPastTheEnd, 64}, {"all", "-w"}, "update All.bin failed! ulRet=-1\n"},
        {"OffsetPastEndUnrecognisedWord", {kPastTheEnd, 64}, {"all", "bogus"}, "RelocateUpdate failed.\n"},
        // The tool lies last in the package: all its bytes are there, one more is not.
        {"LengthPastEndHandOver", {kOwnOffset, kOneByteOver}, {"all", "-w"}, "update All.bin failed! ulRet=-1\n"},
        {"LengthPastEndUnrecognisedWord", {kOwnOffset, kOneByteOver}, {"all", "bogus"}, "RelocateUpdate failed.\n"},
        // Summed in 32 bits, these ranges would end inside the package.
        {"LengthWrapsPast4GiB", {kOwnOffset, 0xFFFFF000u}, {"all", "-w"}, "update All.bin failed! ulRet=-1\n"},
        {"OffsetWrapsPast4GiB", {0xFFFFF000ll, 0x2000}, {"all", "bogus"}, "RelocateUpdate failed.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb(std::string("RecordRange.Tool.") + c.name);
        Images im;
        im.tool = "#!/bin/sh\necho \"$*\" > /tmp/tool-ran\n";
        PrepareDevice(sb, im);
        GiveRange(sb, kToolRecord, c.range);

        std::vector<std::string> argv = {Sandbox::kUpdate, "-local", kUsb};
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        RunResult r = sb.Run(argv);
        ExpectFailedRun(sb, r);
        EXPECT_TRUE(Has(r.out, "runs past the end of /mnt/usb/Program.bin, not unpacked.\n")) << r.out;
        EXPECT_TRUE(Has(r.out, c.failLine)) << r.out;
        EXPECT_FALSE(sb.Exists("/tmp/tool-ran"));
        EXPECT_FALSE(sb.Exists("/tmp/busybox")) << "nothing written from the record";
    }
}

// A boot logo past the package's end is never burnt: its step fails.
TEST(RecordRange, BootLogoPastThePackageIsNeverBurnt)
{
    SANDBOX_REQUIRED();
    for (const NamedRange &c : kLoadRanges) {
        SCOPED_TRACE(c.name);
        Sandbox sb(std::string("RecordRange.BootLogo.") + c.name);
        Images im;
        im.uboot = "LOGO-FROM-PACKAGE";  // record 0 is also the boot logo's on this board
        im.custom = "not a zip";         // the logo step runs only with a customisation record
        PrepareDevice(sb, im);
        GiveRange(sb, kLogoRecord, c.range);

        RunResult r = sb.Run({Sandbox::kUpdate, "-local", kUsb, "uImage", "-loop", "-w"});
        ExpectFailedRun(sb, r);
        EXPECT_TRUE(Has(r.out, "runs past the end of /mnt/usb/Program.bin, not unpacked.\n")) << r.out;
        EXPECT_TRUE(Has(r.out, "update uImage.bin failed! ulRet=-1\n")) << r.out;
        EXPECT_TRUE(ToolRuns(sb, "romburn").empty());
        EXPECT_FALSE(sb.Exists("/tmp/custom.zip"));
        EXPECT_GE(SigTerms(sb), 3) << "a failed run reboots";
    }
}

// A customisation archive past the package's end keeps the archive's own
// rule: nothing of it is imported, "load custom failed." and the update goes on.
TEST(RecordRange, CustomisationArchivePastThePackageIsNotImported)
{
    SANDBOX_REQUIRED();
    for (const NamedRange &c : kLoadRanges) {
        SCOPED_TRACE(c.name);
        Sandbox sb(std::string("RecordRange.Custom.") + c.name);
        TempDir work;
        ASSERT_EQ(RunProcess({"/bin/sh", "-c",
                              "cd '" + work.Path() + "' && mkdir oem && echo CFG:1 > oem/cfginfo.txt && "
                                                     "zip -q custom.zip oem/cfginfo.txt"})
                      .status,
                  0);
        Images im;
        im.uboot = "LOGO-FROM-PACKAGE";
        im.custom = TempDir::Read(work.File("custom.zip"));
        PrepareDevice(sb, im);
        GiveRange(sb, kCustomRecord, c.range);

        RunResult r = sb.Run({Sandbox::kUpdate, "-local", kUsb, "uImage", "-loop", "-w"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(Has(r.out, "update uImage success!\n")) << r.out;
        EXPECT_TRUE(Has(sb.ReadFile("/var/log/update.log"), "load custom failed.\n"));
        EXPECT_TRUE(ToolRuns(sb, "cfgimport").empty()) << "nothing of the archive is imported";
        EXPECT_FALSE(sb.Exists("/tmp/custom.zip")) << "nothing written from the record";
        EXPECT_FALSE(sb.Exists("/tmp/oem/cfginfo.txt"));
        // The logo, in range, was burnt; the kernel written.
        EXPECT_EQ(ToolRuns(sb, "romburn"), std::vector<std::string>{"w /tmp/bootlogo_non.gz"});
        EXPECT_EQ(sb.ReadMtd(4), Filled(im.kernel, kPart));
        EXPECT_EQ(sb.ReadFile("/tmp/update_rate.log"), "100");
    }
}
