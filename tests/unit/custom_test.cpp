// The adaptation of the manufacturing-info file, on files of a scratch
// directory: it reads and writes no file through a link.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "custom.h"
#include "scratch_log.h"
#include "temp_dir.h"
#include "text_match.h"

TEST(AdaptManuInfo, ReadsAndWritesNoFileThroughALink)
{
    TempDir dir;
    const std::string plain = dir.Write("plain.txt", "MODEL:NVR-X\n");
    const std::string secret = dir.Write("secret.txt", "SECRET:1\n");
    const std::string link = dir.File("link.txt"), pipe = dir.File("pipe.txt"), out = dir.File("out.txt");
    // Linked to a file the adaptation may read and update, were it followed.
    ASSERT_EQ(symlink(secret.c_str(), link.c_str()), 0);
    ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
    const struct {
        const char *name;
        std::string src;
        int ret;
        std::string line;  // logged and printed
    } cases[] = {
        {"link", link, -1, "Read MaunInfoFile: " + link + " failed\n"},
        {"pipe", pipe, -1, "Read MaunInfoFile: " + pipe + " failed\n"},  // a read would block
        {"regular file", plain, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchLog scratch;
        ASSERT_TRUE(scratch.Opened());
        testing::internal::CaptureStdout();
        EXPECT_EQ(UPDATE_AdaptManuInfo(c.src.c_str(), out.c_str()), c.ret);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed, c.line);
        EXPECT_TRUE(Has(scratch.Text(), c.line)) << scratch.Text();
    }
    EXPECT_EQ(TempDir::Read(out), "MODEL:NVR-X\n");
    EXPECT_EQ(TempDir::Read(secret), "SECRET:1\n");
}
