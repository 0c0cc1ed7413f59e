// flashcp and flash_eraseall on simulated NOR and NAND devices, run as the
// built executable inside the sandbox.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "random_bytes.h"
#include "sandbox.h"

namespace {

// Runs the two applets against a simulated flash device and compares exit status, both output
// streams, the journalled erase requests and the final device content. Helpers at the top rebuild
// the expected progress text and content from block counts, lengths and erase lists, so a case
// table states just what differs. A test prepares a sandbox with a device of known old content,
// runs the applet, then reads the journal and the device back. Because blocks outside the range
// must keep their old bytes, the content checks also catch an applet that erases or writes too
// much.
constexpr uint32_t KiB = 1024;

std::string Fill(size_t n, char c) { return std::string(n, c); }

// Blocks are numbered from 1 and the percentage is truncated, so three blocks give 33, 66 and 100.
// Zero blocks still give the closing newline, which the empty-file case relies on.
std::string EraseLines(uint32_t blocks)
{
    std::string s;
    for (uint32_t i = 1; i <= blocks; ++i) {
        s += "\rErasing block: " + std::to_string(i) + "/" + std::to_string(blocks) + " (" +
             std::to_string(i * 100 / blocks) + "%) ";
    }
    return s + "\n";
}

// The progress lines of a pass; with a line count, only those lines and no
// newline, as when the pass stops in the chunk after them.
std::string PassLines(const char *label, uint32_t length, int lines = -1)
{
    std::string s;
    const uint32_t total = length >> 10;
    // A line shows the amount done before its 8 KiB chunk, so 20480 bytes give 0, 8 and 16 of 20
    // and no line for 100%. The default of -1 counts further down and does not reach 0, leaving
    // the length as the sole limit.
    for (uint32_t done = 0; done < length && lines != 0; done += 8192, --lines) {
        const uint32_t kb = done >> 10;
        // Under 1 KiB the total is 0, and the other branch avoids dividing by it: 1000 bytes print
        // "0/0 (0%)".
        s += std::string("\r") + label + ": " + std::to_string(kb) + "/" + std::to_string(total) + " (" +
             std::to_string(total ? kb * 100 / total : kb * 100) + "%) ";
    }
    // The default count is still negative here and gets the newline. A given count has dropped to
    // 0, or stays positive if the length ran out first, and gets none.
    return lines < 0 ? s + "\n" : s;
}

// Fits successful runs, where the erase, write and verify phases each finish their line. Failure
// cases put the text together themselves, up to the phase that stops.
std::string FlashcpOut(uint32_t blocks, uint32_t length)
{
    return EraseLines(blocks) + PassLines("Writing kb", length) + PassLines("Verifying kb", length);
}

} // namespace

namespace {

// This index and the path below must name the same device: the index sets up and reads back the
// device, the path goes on the command line.
constexpr int kDev = 3;
const std::string kDevPath = "/dev/mtd3";

MtdSpec Device(uint32_t size, uint32_t eraseSize, bool nand = false)
{
    MtdSpec spec;
    spec.index = kDev;
    spec.nand = nand;
    spec.size = size;
    spec.eraseSize = eraseSize;
    return spec;
}

// Takes the spec by value and returns the changed copy, so that a table entry can adjust one
// property inline.
template <typename F> MtdSpec With(MtdSpec spec, F tweak)
{
    tweak(spec);
    return spec;
}

// The starts of the erase requests of the last run, in order, and whether each succeeded.
struct Erase {
    uint32_t start;
    bool ok;
    // Lets EXPECT_EQ compare whole vectors, so a wrong order, a missing request and an extra one
    // all fail.
    bool operator==(const Erase &) const = default;
};

// Lines that do not match the pattern are ignored, which filters out the other journal entries.
// The expected count is 3 because %*d reads the device number without storing or counting it. The
// length is parsed just to reach the result, where "0" means success and other text a failure.
std::vector<Erase> Erases(const Sandbox &sb)
{
    std::vector<Erase> erases;
    for (const auto &line : sb.MtdJournal()) {
        unsigned start = 0;
        unsigned length = 0;
        char result[32] = {};
        if (sscanf(line.c_str(), "/dev/mtd%*d MEMERASE start=0x%x length=0x%x = %31s", &start, &length, result) == 3) {
            erases.push_back({start, std::string(result) == "0"});
        }
    }
    return erases;
}

// With lastFails the final start is marked as failed, matching a run that stops at its first erase
// error.
std::vector<Erase> Ok(std::vector<uint32_t> starts, bool lastFails = false)
{
    std::vector<Erase> erases;
    for (uint32_t s : starts) {
        erases.push_back({s, true});
    }
    if (lastFails && !erases.empty()) {
        erases.back().ok = false;
    }
    return erases;
}

// Counts matching lines, so a line that holds the text twice still adds one.
int Count(const Sandbox &sb, const std::string &what)
{
    int n = 0;
    for (const auto &line : sb.MtdJournal()) {
        n += line.find(what) != std::string::npos;
    }
    return n;
}

// The old content with the blocks of the successful erase requests erased.
std::string AfterErases(std::string old, const std::vector<Erase> &erases, uint32_t eraseSize)
{
    for (const auto &e : erases) {
        // A failed request must leave the content alone. It may also lie outside the device: the
        // refused erase at 0x80000 starts right at the end of a 512 KiB device, and replacing
        // there would lengthen the string.
        if (e.ok) {
            old.replace(e.start, eraseSize, Fill(eraseSize, '\xff'));
        }
    }
    return old;
}

// The checks do not abort the test, so the caller's comparison of the device content still runs
// after a mismatch here. Both streams are compared in full, which also pins where the progress
// output stops.
void ExpectFailure(const Sandbox &sb, const RunResult &r, const std::string &err, const std::string &out,
                   const std::vector<Erase> &erases, const char *what)
{
    EXPECT_EQ(1, r.status) << what;
    EXPECT_EQ(err, r.err) << what;
    EXPECT_EQ(out, r.out) << what;
    EXPECT_EQ(erases, Erases(sb)) << what;
}

// What the device should hold: the old content with [at, at+len) erased and
// then [at, at+data.size()) written.
std::string Expected(std::string old, uint32_t at, uint32_t len, const std::string &data)
{
    // The erase comes first, so the part of the last block beyond the data stays 0xFF, as it does
    // on the device. Both replacements keep the length, provided the ranges lie within the old
    // content.
    old.replace(at, len, Fill(len, '\xff'));
    old.replace(at, data.size(), data);
    return old;
}

// Puts the executable and the applet name in front, so the tables list just the applet's own
// arguments.
std::vector<std::string> Flashcp(std::vector<std::string> args)
{
    args.insert(args.begin(), {Sandbox::kBusybox, "flashcp"});
    return args;
}

// -------- flashcp --------

TEST(FlashcpSandbox, TwentyKiBOntoSixtyFourKiBBlocks)
{
    SANDBOX_REQUIRED();
    Sandbox sb;
    const std::string old = RandomBytes(256 * KiB, 1);
    const std::string image = RandomBytes(20 * KiB, 2);
    sb.AddMtd(Device(256 * KiB, 64 * KiB), old);
    sb.WriteFile("/tmp/image", image);

    // Reached through the applet table under either name of the executable.
    for (const char *exe : {Sandbox::kBusybox, Sandbox::kUpdate}) {
        // The second pass starts from the device as the first left it. The same result is
        // expected, since the block is erased again before it is written.
        RunResult r = sb.Run({exe, "flashcp", "-g", "0", "-l", "20480", "-o", "0", "/tmp/image", kDevPath});
        EXPECT_EQ(0, r.status) << exe;
        EXPECT_EQ("", r.err);
        EXPECT_EQ("\rErasing block: 1/1 (100%) \n"
                  "\rWriting kb: 0/20 (0%) \rWriting kb: 8/20 (40%) \rWriting kb: 16/20 (80%) \n"
                  "\rVerifying kb: 0/20 (0%) \rVerifying kb: 8/20 (40%) \rVerifying kb: 16/20 (80%) \n",
                  r.out);
        EXPECT_EQ(Ok({0}), Erases(sb));
        EXPECT_EQ(1, Count(sb, "/dev/mtd3 open O_RDWR|O_SYNC = ok"));
        // The 20 KiB image costs a whole 64 KiB block: the remaining 44 KiB must read 0xFF and the
        // three later blocks must keep their old bytes. Comparing inside EXPECT_TRUE keeps a
        // mismatch from printing the binary content.
        EXPECT_TRUE(sb.ReadMtd(kDev) == Expected(old, 0, 64 * KiB, image)) << "device content";
    }
}

// The options give the same flash offset in three notations: 0x10000, 65536 and octal 0200000.
// They also show that a length of 0 means the whole file, just as leaving out -l does.
TEST(FlashcpSandbox, CopiesTheRangeAndErasesOnlyItsBlocks)
{
    SANDBOX_REQUIRED();
    // 100000 bytes exceed one 64 KiB block but fit in two, so whole-file cases expect two erases.
    const std::string image = RandomBytes(100000, 3);
    struct Case {
        const char *what;
        std::vector<std::string> options;
        std::string file;
        uint32_t flashOffset;
        std::string data; // what lands at the flash offset
        // Block starts in request order. Their number also gives the count of erase progress lines
        // and the size of the erased range, so one list drives three checks.
        std::vector<uint32_t> erases;
    } cases[] = {
        {"whole file, no -l", {"-o", "0x10000"}, image, 0x10000, image, {0x10000, 0x20000}},
        {"whole file, -l 0", {"-l", "0", "-o", "65536"}, image, 0x10000, image, {0x10000, 0x20000}},
        {"range from a file offset", {"-g", "0x1000", "-l", "70000", "-o", "0200000"}, image, 0x10000,
         image.substr(0x1000, 70000), {0x10000, 0x20000}},
        {"exactly one block", {"-l", "0x10000", "-o", "0x30000"}, image, 0x30000, image.substr(0, 0x10000), {0x30000}},
        {"one byte", {"-g", "99999", "-l", "1"}, image, 0, image.substr(99999, 1), {0}},
        {"under 1 KiB", {}, image.substr(0, 1000), 0, image.substr(0, 1000), {0}},
        {"empty file", {}, "", 0, "", {}},
    };
    int i = 0;
    for (const auto &c : cases) {
        // A fresh sandbox for each case keeps one case's writes out of the next one's expected
        // content; the running index keeps the names distinct.
        Sandbox sb("FlashcpSandbox.Range" + std::to_string(i++));
        const std::string old = RandomBytes(512 * KiB, 4);
        sb.AddMtd(Device(512 * KiB, 64 * KiB), old);
        sb.WriteFile("/tmp/image", c.file);
        std::vector<std::string> args = c.options;
        args.push_back("/tmp/image");
        args.push_back(kDevPath);
        RunResult r = sb.Run(Flashcp(args));
        EXPECT_EQ(0, r.status) << c.what << "\n" << r.err;
        EXPECT_EQ("", r.err) << c.what;
        // Taken from the bytes that should land on the device, not from the file size, because
        // progress follows the copied range. The range case reports 70000 bytes although its file
        // has 100000.
        const uint32_t length = static_cast<uint32_t>(c.data.size());
        EXPECT_EQ(FlashcpOut(static_cast<uint32_t>(c.erases.size()), length), r.out) << c.what;
        EXPECT_EQ(Ok(c.erases), Erases(sb)) << c.what;
        const uint32_t erased = static_cast<uint32_t>(c.erases.size()) * 64 * KiB;
        EXPECT_TRUE(sb.ReadMtd(kDev) == Expected(old, c.flashOffset, erased, c.data)) << c.what;
    }
    // The empty file, spelled out.
    EXPECT_EQ("\n\n\n", FlashcpOut(0, 0));
}

TEST(FlashcpSandbox, FailuresAreReportedWithTheirOffsets)
{
    SANDBOX_REQUIRED();
    // 0x30000 bytes are 24 chunks of 8 KiB. A requested length of 0x38000 therefore runs out of
    // input at the 25th chunk.
    const std::string image = RandomBytes(0x30000, 5);
    struct Case {
        const char *what;
        // The fault settings count from the start of the device, while the applet's write and
        // verify messages count from the start of the copy. The bit flipped at 0x10000 + 0x2000 +
        // 77 lies in the second chunk and is reported as a mismatch at 0x2000.
        MtdSpec spec;
        std::vector<std::string> options;
        // The refused ranges are picked at the 32-bit limit. 0x7fff0000 plus 0x80020000 is
        // 0x100010000, one bit too wide, and rounding 0xffff0001 up to whole 64 KiB blocks gives
        // 0x100000000, which would wrap to a count of zero.
        std::string err;
        // Progress is printed before the chunk is handled, so the failing chunk has its line too:
        // the short read shows 25 lines for 24 chunks written, and the failed write in the second
        // chunk shows 2.
        std::string out;
        // Includes the request that failed. The misaligned offset and the range beyond the device
        // are caught by the erase itself, so their failed requests are listed; the ranges refused
        // beforehand have an empty list.
        std::vector<Erase> erases;
        // With the device failing after 10000 bytes, the first chunk of 8192 fits and the second
        // stops after 1808. That is the count in the error message, and all 10000 bytes stay on
        // the device.
        uint32_t written; // bytes of the image that reach the device at the flash offset
        // Needs setting when bytes are written or blocks erased at another flash offset. Where
        // nothing is written, the replacement is empty and this value has no effect.
        uint32_t at = 0x10000;
    } cases[] = {
        {"range past the end of the file",
         Device(512 * KiB, 64 * KiB),
         {"-l", "0x38000", "-o", "0x10000"},
         "update: short read\n",
         EraseLines(4) + PassLines("Writing kb", 0x38000, 25),
         Ok({0x10000, 0x20000, 0x30000, 0x40000}),
         0x30000},
        {"read-back differs in the second chunk",
         With(Device(512 * KiB, 64 * KiB), [](MtdSpec &s) { s.flipBitAtOffset = 0x10000 + 0x2000 + 77; }),
         {"-l", "0x5000", "-o", "0x10000"},
         "update: verification mismatch at 0x2000\n",
         EraseLines(1) + PassLines("Writing kb", 0x5000) + "\rVerifying kb: 0/20 (0%) \rVerifying kb: 8/20 (40%) ",
         Ok({0x10000}),
         0x5000},
        {"erase fails on the third block",
         With(Device(512 * KiB, 64 * KiB), [](MtdSpec &s) { s.eraseFailAtBlock = 3; }),
         {"-l", "0x30000", "-o", "0x10000"},
         "update: erase error at 0x30000 on /dev/mtd3 (error Input/output error)\n",
         "\rErasing block: 1/3 (33%) \rErasing block: 2/3 (66%) \rErasing block: 3/3 (100%) ",
         Ok({0x10000, 0x20000, 0x30000}, true),
         0},
        {"write fails in the second chunk",
         With(Device(512 * KiB, 64 * KiB), [](MtdSpec &s) { s.writeFailAfterBytes = 10000; }),
         {"-l", "0x5000", "-o", "0x10000"},
         "update: write error at 0x2000 on /dev/mtd3, write returned 1808 (error Input/output error)\n",
         EraseLines(1) + PassLines("Writing kb", 0x5000, 2),
         Ok({0x10000}),
         10000},
        {"flash offset not on a block boundary",
         Device(512 * KiB, 64 * KiB),
         {"-l", "0x1000", "-o", "0x18000"},
         "update: erase error at 0x18000 on /dev/mtd3 (error Invalid argument)\n",
         "\rErasing block: 1/1 (100%) ",
         {{0x18000, false}},
         0},
        {"range past the end of the device",
         Device(512 * KiB, 64 * KiB),
         {"-l", "0x20000", "-o", "0x70000"},
         "update: erase error at 0x80000 on /dev/mtd3 (error Invalid argument)\n",
         "\rErasing block: 1/2 (50%) \rErasing block: 2/2 (100%) ",
         {{0x70000, true}, {0x80000, false}},
         0,
         0x70000},
        {"not an MTD device",
         With(Device(512 * KiB, 64 * KiB), [](MtdSpec &s) { s.notMtd = true; }),
         {"-l", "0x1000"},
         "update: /dev/mtd3 is not a MTD flash device\n",
         "",
         {},
         0},
        {"erase size 0",
         Device(512 * KiB, 0),
         {"-l", "0x1000"},
         "update: /dev/mtd3: device reports an erase size of 0\n",
         "",
         {},
         0},
        // Block count and erase start are 32-bit: refused before they can wrap.
        {"range wrapping the 32-bit erase start",
         Device(512 * KiB, 64 * KiB),
         {"-l", "0x80020000", "-o", "0x7fff0000"},
         "update: range of 2147614720 bytes at 0x7fff0000 does not fit /dev/mtd3\n",
         "",
         {},
         0},
        // The armhf build seeks with a 32-bit off_t: what it cannot reach is
        // refused on every build before anything is erased.
        {"flash offset beyond a 32-bit seek",
         Device(512 * KiB, 64 * KiB),
         {"-l", "0x1000", "-o", "0x80000000"},
         "update: flash offset 0x80000000 is out of reach of a 32-bit seek\n",
         "",
         {},
         0},
        {"file offset beyond a 32-bit seek",
         Device(512 * KiB, 64 * KiB),
         {"-g", "0x80000000", "-l", "0x1000"},
         "update: file offset 0x80000000 is out of reach of a 32-bit seek\n",
         "",
         {},
         0},
        {"length wrapping the block count",
         Device(512 * KiB, 64 * KiB),
         {"-l", "0xffff0001"},
         "update: range of 4294901761 bytes at 0x0 does not fit /dev/mtd3\n",
         "",
         {},
         0},
    };
    int i = 0;
    for (auto c : cases) {
        Sandbox sb("FlashcpSandbox.Failure" + std::to_string(i++));
        const std::string old = RandomBytes(c.spec.size, 6);
        sb.AddMtd(c.spec, old);
        sb.WriteFile("/tmp/image", image);
        std::vector<std::string> args = c.options;
        args.push_back("/tmp/image");
        args.push_back(kDevPath);
        RunResult r = sb.Run(Flashcp(args));
        ExpectFailure(sb, r, c.err, c.out, c.erases, c.what);
        // Erased blocks hold the image's bytes that made it, then 0xFF; the rest is untouched.
        std::string expected = AfterErases(old, c.erases, c.spec.eraseSize);
        expected.replace(c.at, c.written, image.substr(0, c.written));
        if (c.spec.flipBitAtOffset >= 0) {
            // The simulated fault changes one stored bit, so the content read back afterwards must
            // show it as well.
            expected[static_cast<size_t>(c.spec.flipBitAtOffset)] ^= 0x01;
        }
        EXPECT_TRUE(sb.ReadMtd(kDev) == expected) << c.what << ": device content";
    }
}

// -------- flash_eraseall --------

const std::string kOneMiBLines = "\rErasing 128 Kibyte @ 0 -  0% complete."
                                 "\rErasing 128 Kibyte @ 20000 - 12% complete."
                                 "\rErasing 128 Kibyte @ 40000 - 25% complete."
                                 "\rErasing 128 Kibyte @ 60000 - 37% complete."
                                 "\rErasing 128 Kibyte @ 80000 - 50% complete."
                                 "\rErasing 128 Kibyte @ a0000 - 62% complete."
                                 "\rErasing 128 Kibyte @ c0000 - 75% complete."
                                 "\rErasing 128 Kibyte @ e0000 - 87% complete."
                                 "\rErasing 128 Kibyte @ 100000 - 100% complete.\n";

TEST(EraseallSandbox, ErasesEveryGoodBlock)
{
    SANDBOX_REQUIRED();
    // 1 MiB in blocks of 128 KiB (0x20000) gives these eight starts. The expected output has a
    // ninth line, since the closing 100% line carries the device size as its address.
    const std::vector<uint32_t> all = {0, 0x20000, 0x40000, 0x60000, 0x80000, 0xa0000, 0xc0000, 0xe0000};
    std::string skipped = kOneMiBLines;
    // 43 is the length of the progress line for 0x40000, counting its carriage return. The skip
    // message takes that line's place on standard output, and the percentages after it stay as
    // they were.
    skipped.replace(skipped.find("\rErasing 128 Kibyte @ 40000"), 43, "update: \nSkipping bad block at 0x00040000\n");
    struct Case {
        const char *what;
        MtdSpec spec;
        std::string out;
        std::vector<uint32_t> erases;
        // Normally one query per block, a bad one included. NOR that does not support the query is
        // asked once, and the run then erases without further checks.
        int badBlockQueries;
    } cases[] = {
        {"NOR", Device(1024 * KiB, 128 * KiB), kOneMiBLines, all, 8},
        {"NOR without the bad-block query",
         With(Device(1024 * KiB, 128 * KiB), [](MtdSpec &s) { s.badBlockQueryUnsupported = true; }), kOneMiBLines, all, 1},
        {"NAND", Device(1024 * KiB, 128 * KiB, true), kOneMiBLines, all, 8},
        {"NAND with a bad block", With(Device(1024 * KiB, 128 * KiB, true), [](MtdSpec &s) { s.badBlocks = {2}; }),
         skipped, {0, 0x20000, 0x60000, 0x80000, 0xa0000, 0xc0000, 0xe0000}, 8},
    };
    int i = 0;
    for (auto c : cases) {
        Sandbox sb("EraseallSandbox.Good" + std::to_string(i++));
        const std::string old = RandomBytes(c.spec.size, 7);
        sb.AddMtd(c.spec, old);
        RunResult r = sb.Run({Sandbox::kBusybox, "flash_eraseall", kDevPath});
        EXPECT_EQ(0, r.status) << c.what << "\n" << r.err;
        EXPECT_EQ("", r.err) << c.what;
        EXPECT_EQ(c.out, r.out) << c.what;
        EXPECT_EQ(Ok(c.erases), Erases(sb)) << c.what;
        EXPECT_EQ(c.badBlockQueries, Count(sb, "MEMGETBADBLOCK")) << c.what;
        // The text requires O_RDWR to be followed directly by the result, so an open with O_SYNC,
        // as flashcp does it, would not match.
        EXPECT_EQ(1, Count(sb, "/dev/mtd3 open O_RDWR = ok")) << c.what;
        // Starts from a fully erased device and puts the old bytes back in the bad blocks. Bad
        // block 2 starts at 2 * 0x20000 = 0x40000, the address missing from the expected erases.
        std::string expected = Fill(c.spec.size, '\xff');
        for (uint32_t b : c.spec.badBlocks) {
            expected.replace(b * c.spec.eraseSize, c.spec.eraseSize, old.substr(b * c.spec.eraseSize, c.spec.eraseSize));
        }
        EXPECT_TRUE(sb.ReadMtd(kDev) == expected) << c.what << ": device content";
    }
}

TEST(EraseallSandbox, RefusalsAndFailures)
{
    SANDBOX_REQUIRED();
    struct Case {
        const char *what;
        MtdSpec spec;
        // An empty string stands for no operand at all; the applet is then expected to fail
        // opening an empty name.
        std::string device;
        std::string err;
        std::string out;
        // Empty for the refusals, which must come before the first erase. The erase failure at
        // block 2 lists 0 and 0x20000 as done and 0x40000 as failed, so the first two blocks stay
        // erased.
        std::vector<Erase> erases;
    } cases[] = {
        {"NAND without the bad-block query",
         With(Device(1024 * KiB, 128 * KiB, true), [](MtdSpec &s) { s.badBlockQueryUnsupported = true; }), kDevPath,
         "update: bad block check not available\n", "", {}},
        {"erase fails on the third block", With(Device(1024 * KiB, 128 * KiB), [](MtdSpec &s) { s.eraseFailAtBlock = 2; }),
         kDevPath, "update: ioctl 0x40084d02 failed (error Input/output error)\n",
         "\rErasing 128 Kibyte @ 0 -  0% complete.\rErasing 128 Kibyte @ 20000 - 12% complete."
         "\rErasing 128 Kibyte @ 40000 - 25% complete.",
         Ok({0, 0x20000, 0x40000}, true)},
        {"not an MTD device", With(Device(1024 * KiB, 128 * KiB), [](MtdSpec &s) { s.notMtd = true; }), kDevPath,
         "update: ioctl 0x80204d01 failed (error Inappropriate ioctl for device)\n", "", {}},
        {"erase size 0", Device(1024 * KiB, 0), kDevPath,
         "update: /dev/mtd3: device reports an erase size of 0\n", "", {}},
        {"size 0", Device(0, 128 * KiB), kDevPath, "update: /dev/mtd3: device reports a size of 0\n",
         "", {}},
        {"a regular file", Device(1024 * KiB, 128 * KiB), "/tmp/file",
         "update: /tmp/file: not a char device\n", "", {}},
        {"a directory", Device(1024 * KiB, 128 * KiB), "/tmp",
         "update: can't open '/tmp' (error Is a directory)\n", "", {}},
        {"a character device that is not MTD", Device(1024 * KiB, 128 * KiB), "/dev/null",
         "update: ioctl 0x80204d01 failed (error Inappropriate ioctl for device)\n", "", {}},
        {"a device that does not exist", Device(1024 * KiB, 128 * KiB), "/dev/mtd9",
         "update: can't open '/dev/mtd9' (error No such file or directory)\n", "", {}},
        {"no operand", Device(1024 * KiB, 128 * KiB), "",
         "update: can't open '' (error No such file or directory)\n", "", {}},
    };
    int i = 0;
    for (auto c : cases) {
        Sandbox sb("EraseallSandbox.Refusal" + std::to_string(i++));
        const std::string old = RandomBytes(c.spec.size, 8);
        sb.AddMtd(c.spec, old);
        // Present in every case, though just one passes it as the operand. The check at the end of
        // the loop shows that a refused regular file keeps its content.
        sb.WriteFile("/tmp/file", "plain");
        std::vector<std::string> argv = {Sandbox::kBusybox, "flash_eraseall"};
        if (!c.device.empty()) {
            argv.push_back(c.device);
        }
        RunResult r = sb.Run(argv);
        ExpectFailure(sb, r, c.err, c.out, c.erases, c.what);
        // With an empty erase list this is simply the old content, so a refusal must leave the
        // device untouched.
        std::string expected = AfterErases(old, c.erases, c.spec.eraseSize);
        EXPECT_TRUE(sb.ReadMtd(kDev) == expected) << c.what << ": device content";
        EXPECT_EQ("plain", sb.ReadFile("/tmp/file")) << c.what;
    }
}

} // namespace
