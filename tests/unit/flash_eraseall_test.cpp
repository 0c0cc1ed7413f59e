/*
 * Checks the erase-all command at two levels. The progress line is produced in-process and
 * compared with captured stdout, while the refusals run the test executable as a child process, so
 * that exit status, stderr and stdout can be compared separately. The second test works on
 * ordinary paths and ends by confirming that the regular file still holds its bytes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "flash_eraseall.h"
#include "process.h"
#include "temp_dir.h"
#include "paths.h"

namespace {

TEST(EraseallProgress, LineFormatAndPercentage)
{
    mtd_info_user stMtd{};
    stMtd.size = 0x100000;
    stMtd.erasesize = 0x20000;
    // The percentage is start * 100 / size rounded down: 0x20000 of 0x100000 is 12.5 and prints
    // 12. The position is hex without a prefix, and a one-digit percentage is padded to two
    // places.
    struct Case {
        uint32_t start;
        const char *line;
    } cases[] = {
        {0, "\rErasing 128 Kibyte @ 0 -  0% complete."},
        {0x20000, "\rErasing 128 Kibyte @ 20000 - 12% complete."},
        {0xe0000, "\rErasing 128 Kibyte @ e0000 - 87% complete."},
        {0x100000, "\rErasing 128 Kibyte @ 100000 - 100% complete."},
    };
    for (const auto &c : cases) {
        testing::internal::CaptureStdout();
        ERASEALL_ShowProgress(&stMtd, c.start);
        EXPECT_EQ(c.line, testing::internal::GetCapturedStdout());
    }
    // start * 100 needs more than 32 bits on a large device.
    stMtd.size = 0xf0000000;
    stMtd.erasesize = 0x40000;
    testing::internal::CaptureStdout();
    ERASEALL_ShowProgress(&stMtd, 0xe0000000);
    EXPECT_EQ("\rErasing 256 Kibyte @ e0000000 - 93% complete.", testing::internal::GetCapturedStdout());
}

TEST(EraseallPlainFiles, RefusesWhatIsNotACharDevice)
{
    TempDir dir;
    dir.Write("file", std::string(4096, 'f'));
    const std::string file = dir.File("file");
    const std::string missing = dir.File("missing");
    // With two operands the run stops at the first, so the missing second one is not reported. No
    // operand at all acts like an empty path.
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{file}, "update: " + file + ": not a char device\n"},
        {{file, missing}, "update: " + file + ": not a char device\n"},
        {{dir.Path()}, "update: can't open '" + dir.Path() + "' (error Is a directory)\n"},
        {{missing}, "update: can't open '" + missing + "' (error No such file or directory)\n"},
        {{}, "update: can't open '' (error No such file or directory)\n"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> argv = {TestExePath(), "flash_eraseall"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ProcessResult r = RunProcess(argv);
        EXPECT_EQ(1, r.status) << c.err;
        EXPECT_EQ(c.err, r.err);
        EXPECT_EQ("", r.out) << c.err;
    }
    EXPECT_EQ(std::string(4096, 'f'), TempDir::Read(dir.File("file")));
}

} // namespace
