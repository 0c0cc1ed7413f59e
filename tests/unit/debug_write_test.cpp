// Kind choice and fetch lines of the debug single-image write.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "debug_write.h"

namespace {

// A null path leaves the path flag at 0. The password contains a single quote so that the expected
// lines show how it is escaped.
UPDATE_PARAM_S Request(uint16_t trans, const char *path)
{
    UPDATE_PARAM_S p {};
    p.usTransType = trans;
    strcpy(p.szRemote, "10.0.0.2");
    strcpy(p.szUser, "admin");
    strcpy(p.szPassword, "p'w");
    if (path != nullptr) {
        p.usPathFlag = 1;
        strcpy(p.szPath, path);
    }
    return p;
}

}  // namespace

// The order of preference is not the numeric order of the bits: 0x20 wins over 0x4, while 0x1 wins
// over 0x2. The bits 0x8, 0x10, 0x40 and 0x80 have no single image to write and give null.
TEST(DebugWrite, FirstWritableKindWins)
{
    struct Case {
        uint32_t kinds;
        const char *file;  // null: refused
    } cases[] = {
        {0x1 | 0x2, "uImage"},  {0x20 | 0x4, "activex.img"}, {0x4, "u-boot.bin"},
        {0x100, "u-boot_slave.bin"}, {0x200, "uImage_slave"}, {0x400, "program_slave.img"},
        {0x8, nullptr},         {0x10 | 0x40 | 0x80, nullptr}, {0, nullptr},
    };
    for (const Case &c : cases) {
        const UPDATE_SINGLE_IMAGE_S *img = UPDATE_ChooseSingleImage(c.kinds);
        if (c.file == nullptr) {
            EXPECT_EQ(img, nullptr) << std::hex << c.kinds;
        } else {
            ASSERT_NE(img, nullptr) << std::hex << c.kinds;
            EXPECT_STREQ(img->pszFileName, c.file);
        }
    }
    EXPECT_STREQ(UPDATE_ChooseSingleImage(0x20)->pszFailLine, "update activex failed.\n");
}

TEST(DebugWrite, FetchLines)
{
    struct Case {
        uint16_t trans;
        const char *path;
        uint32_t kind;
        // The shown line differs from the command only in the password, which becomes six
        // asterisks. Transfer type 4 builds the same kind of line as type 0. Type 3 fetches
        // nothing, so both lines are empty and the local name is the file in the given path, or in
        // /tmp without one.
        std::string local, cmd, shown;
    } cases[] = {
        {0, nullptr, 0x1, "/tmp/uImage", "tftp -g -r 'uImage' -l /tmp/uImage '10.0.0.2' -b 8192",
         "tftp -g -r 'uImage' -l /tmp/uImage '10.0.0.2' -b 8192"},
        {4, "a;b", 0x2, "/tmp/program.img", "tftp -g -r 'a;b/program.img' -l /tmp/program.img '10.0.0.2' -b 8192",
         "tftp -g -r 'a;b/program.img' -l /tmp/program.img '10.0.0.2' -b 8192"},
        {1, "/fw", 0x4, "/tmp/u-boot.bin", "ftpget -u 'admin' -p 'p'\\''w' '10.0.0.2' /tmp/u-boot.bin '/fw/u-boot.bin'",
         "ftpget -u 'admin' -p ****** '10.0.0.2' /tmp/u-boot.bin '/fw/u-boot.bin'"},
        {3, "/mnt/usb", 0x1, "/mnt/usb/uImage", "", ""},
        {3, nullptr, 0x20, "/tmp/activex.img", "", ""},
    };
    for (const Case &c : cases) {
        UPDATE_PARAM_S p = Request(c.trans, c.path);
        char remote[512], local[512], cmd[512], shown[512];
        ASSERT_EQ(UPDATE_BuildSingleImageCmd(&p, UPDATE_ChooseSingleImage(c.kind), remote, local, cmd, shown, 512), 0);
        EXPECT_EQ(local, c.local);
        EXPECT_EQ(cmd, c.cmd);
        EXPECT_EQ(shown, c.shown);
    }
}

TEST(DebugWrite, TooLongIsRefused)
{
    UPDATE_PARAM_S p = Request(0, std::string(500, 'd').c_str());
    char remote[512], local[512], cmd[512], shown[512];
    // The remote name alone would be cut.
    p.szPath[505] = '\0';
    // 505 characters plus "/uImage" make 512, one more than a 512-byte buffer holds beside its
    // terminator.
    memset(p.szPath, 'd', 505);
    EXPECT_EQ(UPDATE_BuildSingleImageCmd(&p, UPDATE_ChooseSingleImage(0x1), remote, local, cmd, shown, 512), -1);
    // The name fits, the fetch line does not.
    p.szPath[480] = '\0';
    // The remote name is now 480 + 7 = 487 characters. The rest of the fetch line adds 47, which
    // makes 534 and passes the limit of 511.
    EXPECT_EQ(UPDATE_BuildSingleImageCmd(&p, UPDATE_ChooseSingleImage(0x1), remote, local, cmd, shown, 512), -1);
    p.usTransType = 3;  // nothing fetched: the long local path is fine
    EXPECT_EQ(UPDATE_BuildSingleImageCmd(&p, UPDATE_ChooseSingleImage(0x1), remote, local, cmd, shown, 512), 0);
}
