#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "flashcp.h"
#include "process.h"
#include "temp_dir.h"
#include "paths.h"

namespace {

const std::string kUsage = "Usage: flashcp [-v] -g file_offset -l file_length -o flash_offset\n";

// The starting values differ from the defaults the parser must deliver, so an output it forgets to
// set shows up as 1 instead of 0.
struct Parsed {
    uint32_t ulFileOffset = 1;
    uint32_t ulLength = 1;
    uint32_t ulFlashOffset = 1;
    int lOperand = -1;
};

Parsed Parse(std::vector<std::string> args)
{
    args.insert(args.begin(), "flashcp");
    std::vector<char *> argv = ArgvOf(args);
    Parsed p;
    p.lOperand = FLASHCP_ParseOptions(static_cast<int>(args.size()), argv.data(), &p.ulFileOffset, &p.ulLength,
                                      &p.ulFlashOffset);
    return p;
}

TEST(FlashcpOptions, ValuesAreUnsigned32BitInAnyBase)
{
    // operand is the index of the first operand after parsing: three joined options such as
    // "-l0x20" give 4, three separate pairs give 7. Text without leading digits counts as 0,
    // "12kb" stops at 12, and a repeated option keeps its last value.
    struct Case {
        std::vector<std::string> args;
        uint32_t g, l, o;
        int operand;
    } cases[] = {
        {{"f", "d"}, 0, 0, 0, 1},
        {{"-g", "0x20", "-l", "32", "-o", "040", "f", "d"}, 32, 32, 32, 7},
        {{"-l0x20", "-o32", "-g040", "f", "d"}, 32, 32, 32, 4},
        {{"-g", "0X1000", "-l", "4096", "-o", "010000", "f", "d"}, 4096, 4096, 4096, 7},
        {{"-l", "abc", "-o", "", "f", "d"}, 0, 0, 0, 5},
        {{"-l", "12kb", "f", "d"}, 0, 12, 0, 3},
        {{"-o", "0xffffffff", "-l", "4294967295", "f", "d"}, 0, 0xffffffffu, 0xffffffffu, 5},
        // As a 32-bit strtoul: out of range saturates, a minus sign wraps.
        {{"-o", "0x100000000", "-l", "-1", "-g", "-0x10", "f", "d"}, 0xfffffff0u, 0xffffffffu, 0xffffffffu, 7},
        {{"-l", "99999999999999999999999", "f", "d"}, 0, 0xffffffffu, 0, 3},
        {{"-g", "1", "-g", "2", "f"}, 2, 0, 0, 5},
        // glibc's getopt moves options after the operands to the front.
        {{"f", "d", "-l", "7"}, 0, 7, 0, 3},
        {{"-l", "7", "--", "-f", "d"}, 0, 7, 0, 4},
    };
    // Every call parses afresh, so the table also shows repeated parsing in one process.
    for (const auto &c : cases) {
        std::string what;
        for (const auto &a : c.args) {
            what += a + " ";
        }
        Parsed p = Parse(c.args);
        EXPECT_EQ(c.g, p.ulFileOffset) << what;
        EXPECT_EQ(c.l, p.ulLength) << what;
        EXPECT_EQ(c.o, p.ulFlashOffset) << what;
        EXPECT_EQ(c.operand, p.lOperand) << what;
    }
}

TEST(FlashcpProgress, LineFormatAndPercentage)
{
    // Phase 0 is erasing and 1 is writing; 2 and the out-of-range 7 both print as verifying.
    // Percentages round down, so 1 of 3 gives 33.
    struct Case {
        int phase;
        uint32_t done, total;
        const char *line;
    } cases[] = {
        {0, 1, 1, "\rErasing block: 1/1 (100%) "},
        {0, 1, 3, "\rErasing block: 1/3 (33%) "},
        {1, 0, 20, "\rWriting kb: 0/20 (0%) "},
        {1, 16, 20, "\rWriting kb: 16/20 (80%) "},
        {2, 8, 20, "\rVerifying kb: 8/20 (40%) "},
        {7, 4, 20, "\rVerifying kb: 4/20 (20%) "},
        // A file under 1 KiB has a total of 0 kb: the percentage is not divided.
        {1, 0, 0, "\rWriting kb: 0/0 (0%) "},
        {2, 3, 0, "\rVerifying kb: 3/0 (300%) "},
    };
    for (const auto &c : cases) {
        testing::internal::CaptureStdout();
        FLASHCP_Progress(c.phase, c.done, c.total);
        EXPECT_EQ(c.line, testing::internal::GetCapturedStdout());
    }
}

class FlashcpPlainFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir.Write("image", std::string(20480, 'i'));
        dir.Write("device", std::string(65536, 'd'));
    }
    // The first argument selects the command inside the test executable. A separate process keeps
    // an exit in the command from ending the test run.
    ProcessResult Flashcp(std::vector<std::string> args)
    {
        args.insert(args.begin(), {TestExePath(), "flashcp"});
        return RunProcess(args);
    }
    void ExpectUntouched()
    {
        EXPECT_EQ(std::string(20480, 'i'), TempDir::Read(dir.File("image")));
        EXPECT_EQ(std::string(65536, 'd'), TempDir::Read(dir.File("device")));
    }
    TempDir dir;
};

TEST_F(FlashcpPlainFiles, RejectedCommandLinesPrintUsageAndOpenNothing)
{
    const std::vector<std::vector<std::string>> cases = {
        {"-v"}, {"-h"}, {"-x"}, {"-l"}, {"-g"}, {"-o"}, {"-vl", "5"}, {"--length=5"}, {"-l", "5", "-h"}, {"-g", "1", "-o"},
    };
    for (auto args : cases) {
        // The label is taken before the operands are inserted; afterwards front() would be the
        // image path in each case.
        std::string what = args.front();
        // Operands first, so that a trailing "-l" has no value.
        args.insert(args.begin(), {dir.File("image"), dir.File("device")});
        ProcessResult r = Flashcp(args);
        EXPECT_EQ(1, r.status) << what;
        EXPECT_EQ(kUsage, r.err) << what;
        EXPECT_EQ("", r.out) << what;
    }
    // "-l" taking the next word as its value leaves one operand: the file is
    // opened, the missing device operand is not.
    ProcessResult r = Flashcp({"-l", dir.File("image"), dir.File("device")});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("update: can't open '' (error No such file or directory)\n", r.err);
    ExpectUntouched();
}

TEST_F(FlashcpPlainFiles, FailuresBeforeAnyErase)
{
    const std::string image = dir.File("image");
    const std::string device = dir.File("device");
    const std::string missing = dir.File("missing");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{image, device}, "update: " + device + " is not a MTD flash device\n"},
        {{"-l", "0x5000", "-o", "0x10000", image, device}, "update: " + device + " is not a MTD flash device\n"},
        {{missing, device}, "update: can't open '" + missing + "' (error No such file or directory)\n"},
        {{image, missing}, "update: can't open '" + missing + "' (error No such file or directory)\n"},
        {{image}, "update: can't open '' (error No such file or directory)\n"},
        {{}, "update: can't open '' (error No such file or directory)\n"},
        // A file offset without a length is refused before anything is opened.
        {{"-g", "0x1000", image, device}, "update: file offset 4096 given without a length\n"},
        {{"-g", "16", "-l", "0", missing, missing}, "update: file offset 16 given without a length\n"},
        // So is an offset that the target's 32-bit seek cannot reach.
        {{"-o", "0x80000000", "-l", "1", image, device}, "update: flash offset 0x80000000 is out of reach of a 32-bit seek\n"},
        {{"-g", "2147483648", "-l", "1", missing, missing},
         "update: file offset 0x80000000 is out of reach of a 32-bit seek\n"},
        {{"-o", "0x7fffffff", "-l", "1", image, device}, "update: " + device + " is not a MTD flash device\n"},
    };
    for (const auto &c : cases) {
        ProcessResult r = Flashcp(c.args);
        EXPECT_EQ(1, r.status) << c.err;
        EXPECT_EQ(c.err, r.err);
        EXPECT_EQ("", r.out) << c.err;
    }
    ExpectUntouched();
}

} // namespace
