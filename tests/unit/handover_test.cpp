// Parameter strings, launch line, package directory and hard link of the hand-over.
#include <gtest/gtest.h>

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <cstring>
#include <string>

#include "handover.h"
#include "temp_dir.h"
#include "text.h"

TEST(HandOver, TypeWordsAndOptions)
{
    // A single known type bit gives its word plus a space, and each option brings its own leading
    // space, hence the double space in "uImage  -w". Other values, such as 0x3 or 0x80, become
    // "all" unless noDefault is set, which leaves the word out. The reboot flag chooses between -r
    // and -w.
    struct Case {
        uint32_t type;
        int noDefault;
        uint16_t force, reboot;
        std::string want;
    } cases[] = {
        {0x1, 0, 0, 0, "uImage  -w"},      {0x2, 0, 1, 0, "program  -f -w"}, {0x4, 1, 0, 1, "uboot  -r"},
        {0x8, 0, 0, 0, "config  -w"},      {0x20, 0, 0, 0, "activex  -w"},   {0x100, 0, 0, 0, "slvaeuboot  -w"},
        {0x200, 0, 0, 0, "slavekernel  -w"}, {0x400, 0, 0, 0, "slaveprogram  -w"},
        {0xa3, 0, 1, 0, "all  -f -w"},     {0x3, 0, 0, 0, "all  -w"},        {0x10, 1, 0, 0, " -w"},
        {0x80, 0, 0, 0, "all  -w"},        {0, 1, 1, 1, " -f -r"},
    };
    for (const Case &c : cases) {
        char para[UPDATE_PARA_LEN] = {};
        UPDATE_AppendTypeName(c.type, c.noDefault, para);
        UPDATE_AppendOptions(c.force, c.reboot, para);
        EXPECT_EQ(para, c.want) << std::hex << c.type;
    }
}

TEST(HandOver, LoopParaQuotesUnknownWords)
{
    // Unlike the options above, a set reboot flag adds nothing here, and the mixed kinds 0x1 | 0x2
    // give no word. Unknown words are split at spaces and quoted one by one. A quote inside a word
    // closes the string, adds an escaped quote and reopens it, so it's becomes 'it'\''s'.
    struct Case {
        uint16_t kinds, force, reboot;
        const char *unknown;
        std::string want;
    } cases[] = {
        {0x1 | 0x40, 1, 1, "-xyz ", "uImage -f '-xyz' "},
        {0x1 | 0x2 | 0x40, 0, 1, "foo ", "'foo' "},
        {0xa3 | 0x40, 0, 0, "a;b `id` it's ", "all -w 'a;b' '`id`' 'it'\\''s' "},
        {0x40, 0, 1, "", ""},
    };
    for (const Case &c : cases) {
        UPDATE_PARAM_S p {};
        p.usUpdateType = c.kinds;
        p.usForceFlag = c.force;
        p.usRebootFlag = c.reboot;
        char para[UPDATE_PARA_LEN] = {};
        UPDATE_BuildLoopPara(&p, c.unknown, para);
        EXPECT_EQ(para, c.want) << c.unknown;
    }
}

TEST(HandOver, NothingIsCut)
{
    UPDATE_PARAM_S p {};
    p.usRebootFlag = 1;
    // 126 words of 3 characters take 4 bytes each unquoted, 6 quoted.
    std::string unknown;
    // The loop makes 100 words: 400 bytes as given, 600 once quoted. The refusal must leave the
    // buffer empty, not half filled.
    for (int i = 0; i < 100; i++) {
        unknown += "abc ";
    }
    char para[UPDATE_PARA_LEN] = {};
    EXPECT_EQ(UPDATE_FormatLoopPara(&p, unknown.c_str(), para, sizeof(para)), -1);
    EXPECT_STREQ(para, "");

    char cmd[512] = {};
    ASSERT_EQ(UPDATE_FormatLaunchCmd("/tmp", "all  -w", cmd, sizeof(cmd)), 0);
    EXPECT_STREQ(cmd, "chmod +x /tmp/busybox; /tmp/busybox update -local '/tmp' all  -w -loop");
    ASSERT_EQ(UPDATE_FormatLaunchCmd("/mnt/it's/", "", cmd, sizeof(cmd)), 0);
    EXPECT_STREQ(cmd, "chmod +x /tmp/busybox; /tmp/busybox update -local '/mnt/it'\\''s/'  -loop");
    // The fixed text up to the opening quote takes 51 characters, so 470 more reach 521 and
    // overrun the 512-byte buffer.
    EXPECT_EQ(UPDATE_FormatLaunchCmd(std::string(470, 'd').c_str(), "all  -w", cmd, sizeof(cmd)), -1);
}

TEST(HandOver, PackageDirectory)
{
    struct Case {
        const char *path;
        size_t size;
        int ret;
        std::string dir;
    } cases[] = {
        {"/mnt/usb/Program.bin", 512, 0, "/mnt/usb/"},
        {"/tmp/Program.bin", 512, 0, "/tmp/"},
        {"Program.bin", 512, 0, "."},
        {"/a/Program.bin/b/Program.bin", 512, 0, "/a/Program.bin/b/"},
        {"/mnt/usb/Program.bin.d/Program.bin", 512, 0, "/mnt/usb/Program.bin.d/"},
        {"/mnt/usb/fw.bin", 512, -1, ""},
        {"/mnt/usb/Program.bin.d", 512, -1, ""},
        {"/mnt/usb/Program.bin/", 512, -1, ""},
        {"/mnt/usb/Program.bin", 9, -1, ""},
        {"/mnt/usb/Program.bin", 10, 0, "/mnt/usb/"},
        {"/mnt/usb/Program.bin", 1, -1, ""},
    };
    for (const Case &c : cases) {
        char dir[512] = {};
        EXPECT_EQ(UPDATE_GetBinDir(c.path, dir, c.size), c.ret) << c.path << " " << c.size;
        if (c.ret == 0) {
            EXPECT_EQ(dir, c.dir);
        }
    }
}

TEST(HandOver, RelocateOnlyOffRamFs)
{
    // The path under /tmp is enough for this answer; the test creates no file there.
    EXPECT_EQ(UPDATE_NeedRelocate("/tmp/Program.bin"), 0);
    TempDir dir;  // inside the build tree, on disk
    std::string pkg = dir.Write("Program.bin", "x");
    EXPECT_EQ(UPDATE_IsFileInRamFs(pkg.c_str()), 0);
    EXPECT_EQ(UPDATE_NeedRelocate(pkg.c_str()), 1);
    EXPECT_EQ(UPDATE_IsFileInRamFs(dir.File("missing").c_str()), 0);
    struct statfs st {};
    // Where /dev/shm is missing or is not tmpfs, the positive case is skipped rather than failed.
    if (statfs("/dev/shm", &st) == 0 && st.f_type == TMPFS_MAGIC) {
        EXPECT_EQ(UPDATE_IsFileInRamFs("/dev/shm"), 1);
    }
}

namespace {

UPDATE_LINK_INFO_S LinkInfo(const std::string &link, const std::string &bin)
{
    UPDATE_LINK_INFO_S info {};
    UPDATE_CopyBounded(info.szLinkFile, sizeof(info.szLinkFile), link.c_str());
    UPDATE_CopyBounded(info.szBinFile, sizeof(info.szBinFile), bin.c_str());
    return info;
}

}  // namespace

TEST(HardLink, LinksThePackageOrReportsWhy)
{
    TempDir dir;
    std::string bin = dir.Write("Program.bin", "package data");
    UPDATE_LINK_INFO_S info = LinkInfo(dir.File("lnAll.bin"), bin);
    testing::internal::CaptureStdout();
    EXPECT_EQ(UPDATE_CreateHardLink(&info), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    struct stat a {}, b {};
    ASSERT_EQ(stat(bin.c_str(), &a), 0);
    ASSERT_EQ(stat(info.szLinkFile, &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(a.st_nlink, 2u);
    EXPECT_EQ(info.bLinked, 0) << "the flag is the caller's";

    // A link an earlier run left, of this package or of another file, is
    // replaced: the name then links the package, and nothing else is left.
    for (bool other : {false, true}) {
        if (other) {
            ASSERT_EQ(unlink(info.szLinkFile), 0);
            dir.Write("lnAll.bin", "an older package");
        }
        testing::internal::CaptureStdout();
        EXPECT_EQ(UPDATE_CreateHardLink(&info), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        ASSERT_EQ(stat(bin.c_str(), &a), 0);
        ASSERT_EQ(stat(info.szLinkFile, &b), 0);
        EXPECT_EQ(a.st_ino, b.st_ino);
        EXPECT_EQ(a.st_nlink, 2u);
        EXPECT_NE(stat(dir.File("lnAll.bin.part").c_str(), &b), 0);
    }

    UPDATE_LINK_INFO_S missing = LinkInfo(dir.File("lnuImage.bin"), dir.File("absent.bin"));
    testing::internal::CaptureStdout();
    EXPECT_EQ(UPDATE_CreateHardLink(&missing), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "failed to create hard link " + dir.File("lnuImage.bin") +
                                                          " for " + dir.File("absent.bin") +
                                                          ", error No such file or directory\n");
    EXPECT_NE(stat(missing.szLinkFile, &b), 0);
}
