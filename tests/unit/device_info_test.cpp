/*
 * Checks how the version file is split into its fields and how the first line of a command's
 * output is read. Every input is a small file in a temporary directory, and the results are
 * compared with buffers that were given known contents beforehand, so a field left untouched can
 * be told from one that was written. Standard output is captured around the version parser because
 * a missing file makes it print a message.
 */
#include <gtest/gtest.h>

#include <string>

#include "device_info.h"
#include "temp_dir.h"
#include "text.h"

namespace {

struct Versions {
    int ret;
    std::string pub, inner, date, time;
};

// Null content stands for a file that does not exist. The date and time buffers hold exactly 10
// and 8 characters plus the terminator.
Versions ParseVersion(const TempDir &dir, const char *content)
{
    std::string path = content != nullptr ? dir.Write("version", content) : dir.File("missing");
    char pub[128] = "preset";
    char inner[128] = "preset";
    char date[11] = "d";
    char time[9] = "t";
    testing::internal::CaptureStdout();
    int ret = UPDATE_ParseVersionFile(path.c_str(), pub, inner, date, time);
    testing::internal::GetCapturedStdout();
    return {ret, pub, inner, date, time};
}

}  // namespace

TEST(VersionFile, KeysWordsAndCuts)
{
    TempDir dir;
    struct Case {
        const char *content;
        // A key counts only at the start of a line and in upper case, its value is the first word
        // after it, and a later line replaces an earlier one. An empty value keeps the preset.
        // "2024-01-02-extra" is cut to 10 characters. A missing file sets both versions to
        // "Unknown" but leaves date and time alone.
        Versions want;
    } cases[] = {
        {"PUB:B2116P01\nINN:KQXTV510R006B08\nBUILD:2024-01-02 10:11:12\n",
         {0, "B2116P01", "KQXTV510R006B08", "2024-01-02", "10:11:12"}},
        {"PUB:  X Y\n", {0, "X", "preset", "d", "t"}},
        {"PUB:\nINN: \n", {0, "preset", "preset", "d", "t"}},
        {"PUB:A\nPUB:B\n", {0, "B", "preset", "d", "t"}},
        {"pub:A\nXPUB:B\n", {0, "preset", "preset", "d", "t"}},
        {"BUILD:2024-01-02-extra 10:11:12:13\n", {0, "preset", "preset", "2024-01-02", "10:11:12"}},
        {"BUILD:2024\n", {0, "preset", "preset", "2024", "t"}},
        {"PUB:R2116\r\n", {0, "R2116", "preset", "d", "t"}},
        {nullptr, {-1, "Unknown", "Unknown", "d", "t"}},
    };
    for (const auto &c : cases) {
        Versions v = ParseVersion(dir, c.content);
        const char *label = c.content != nullptr ? c.content : "(missing)";
        EXPECT_EQ(c.want.ret, v.ret) << label;
        EXPECT_EQ(c.want.pub, v.pub) << label;
        EXPECT_EQ(c.want.inner, v.inner) << label;
        EXPECT_EQ(c.want.date, v.date) << label;
        EXPECT_EQ(c.want.time, v.time) << label;
    }
}

TEST(VersionFile, LongLinesAreReadIn127CharacterPieces)
{
    TempDir dir;
    // The second piece of the long line begins with "PUB:" and counts as a line.
    std::string content = std::string(127, 'z') + "PUB:piece\nINN:" + std::string(200, 'i') + "\n";
    Versions v = ParseVersion(dir, content.c_str());
    EXPECT_EQ("piece", v.pub);
    // The piece that starts with "INN:" is 127 characters long, so 127 - 4 = 123 are left for the
    // value; the remaining 77 start without a key and are ignored.
    EXPECT_EQ(std::string(123, 'i'), v.inner);
}

TEST(VersionFile, MissingFileSaysSo)
{
    TempDir dir;
    char pub[128];
    char inner[128];
    char date[11] = {};
    char time[9] = {};
    testing::internal::CaptureStdout();
    EXPECT_EQ(-1, UPDATE_ParseVersionFile(dir.File("none").c_str(), pub, inner, date, time));
    EXPECT_EQ("open version file error\n", testing::internal::GetCapturedStdout());
}

TEST(FirstLineReader, LineEndsLengthAndMissingFiles)
{
    TempDir dir;
    struct Case {
        std::string content;
        int ret;
        std::string want;
    } cases[] = {
        {"QHX611-16E\nsecond\n", 0, "QHX611-16E"},
        {"no-newline", 0, "no-newline"},
        {std::string(300, 'b') + "\n", 0, std::string(127, 'b')},
        {"", -1, "Unknown"},
    };
    for (const auto &c : cases) {
        std::string path = dir.Write("board_type", c.content);
        char buf[128] = {};
        EXPECT_EQ(c.ret, UPDATE_ReadFirstLine(("cat " + UPDATE_ShellQuoted(path)).c_str(), buf));
        EXPECT_EQ(c.want, buf);
    }
    char buf[128] = {};
    // The shell's error text is sent away, so the reader sees a command with no output, the same
    // as for an empty file.
    std::string missing = "cat " + UPDATE_ShellQuoted(dir.File("absent")) + " 2>/dev/null";
    EXPECT_EQ(-1, UPDATE_ReadFirstLine(missing.c_str(), buf));
    EXPECT_STREQ("Unknown", buf);
}
