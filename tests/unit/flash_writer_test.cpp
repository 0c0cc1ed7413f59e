// Command lines of the flash writer, built without running anything.
#include <gtest/gtest.h>

#include <string>

#include "board.h"
#include "board_guard.h"
#include "flash_writer.h"

TEST(FlashWriterCmd, PartitionRolesOnBoardInUse)
{
    BoardGuard board(8);
    // With key 8, mtd3 is the config partition and mtd5 and mtd6 are program partitions. A
    // partition without either role must answer 0 to both questions.
    struct Case {
        const char *device;
        int config, program;
    } cases[] = {
        {"/dev/mtd1", 0, 0}, {"/dev/mtd3", 1, 0}, {"/dev/mtd4", 0, 0},
        {"/dev/mtd5", 0, 1}, {"/dev/mtd6", 0, 1}, {"/dev/mtd9", 0, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(UPDATE_IsConfigDevice(c.device), c.config) << c.device;
        EXPECT_EQ(UPDATE_IsProgramDevice(c.device), c.program) << c.device;
    }
    EXPECT_EQ(UPDATE_IsConfigDevice(nullptr), 0);
}

TEST(FlashWriterCmd, NandLines)
{
    BoardGuard board(8);
    // Program partitions get nandwrite -o and the others -p. The numbers 4096 and 300 come out as
    // -g and -l.
    struct Case {
        const char *device;
        std::string want;
    } cases[] = {
        {"/dev/mtd4", "/usr/sbin/nandwrite -p /dev/mtd4 -g 4096 -l 300 -m /tmp/Program.bin"},
        {"/dev/mtd5", "/usr/sbin/nandwrite -o /dev/mtd5 -g 4096 -l 300 -m /tmp/Program.bin"},
        {"/dev/mtd6", "/usr/sbin/nandwrite -o /dev/mtd6 -g 4096 -l 300 -m /tmp/Program.bin"},
        {"/dev/mtd1", "/usr/sbin/nandwrite -p /dev/mtd1 -g 4096 -l 300 -m /tmp/Program.bin"},
    };
    for (const Case &c : cases) {
        char cmd[UPDATE_FLASH_CMD_LEN] = {};
        ASSERT_EQ(UPDATE_BuildNandCmd(c.device, "/tmp/Program.bin", 4096, 300, cmd, sizeof(cmd)), 0);
        EXPECT_EQ(cmd, c.want);
    }
    char cmd[UPDATE_FLASH_CMD_LEN] = {};
    ASSERT_EQ(UPDATE_BuildEraseCmd("/tmp/busybox", "/dev/mtd3", cmd, sizeof(cmd)), 0);
    EXPECT_STREQ(cmd, "/tmp/busybox flash_eraseall /dev/mtd3");
}

TEST(FlashWriterCmd, NorLinesAndConfigErase)
{
    BoardGuard board(3);
    char cmd[UPDATE_FLASH_CMD_LEN] = {};
    // Package write: whole chip at the absolute offset; numbers as unsigned 32-bit.
    ASSERT_EQ(UPDATE_BuildNorCmd("/tmp/busybox", "/dev/mtd4", "/tmp/Program.bin", 4096, 4294967295u, 0xd40000,
                                 "/dev/mtd0", cmd, sizeof(cmd)),
              0);
    EXPECT_STREQ(cmd, "/tmp/busybox flashcp -g 4096 -l 4294967295 -o 13893632 /tmp/Program.bin /dev/mtd0");
    // File write: the partition itself from offset 0.
    ASSERT_EQ(UPDATE_BuildNorCmd("/bin/busybox", "/dev/mtd4", "/tmp/uImage", 0, 1234, 0, "/dev/mtd4", cmd,
                                 sizeof(cmd)),
              0);
    EXPECT_STREQ(cmd, "/bin/busybox flashcp -g 0 -l 1234 -o 0 /tmp/uImage /dev/mtd4");
    // mtd3 is the config partition here, which turns the write into an erase: the image path, the
    // numbers 1, 2 and 3 and the target mtd0 leave no trace in the line.
    ASSERT_EQ(UPDATE_BuildNorCmd("/tmp/busybox", "/dev/mtd3", "/tmp/Program.bin", 1, 2, 3, "/dev/mtd0", cmd,
                                 sizeof(cmd)),
              0);
    EXPECT_STREQ(cmd, "/tmp/busybox flash_eraseall /dev/mtd3");
}

TEST(FlashWriterCmd, LineThatDoesNotFitIsRefused)
{
    BoardGuard board(8);
    // The path alone is 520 characters. The case depends on UPDATE_FLASH_CMD_LEN being too small
    // for the finished line, so a larger limit needs a longer path.
    std::string longPath(520, 'a');
    char cmd[UPDATE_FLASH_CMD_LEN] = {};
    EXPECT_EQ(UPDATE_BuildNandCmd("/dev/mtd4", longPath.c_str(), 0, 1, cmd, sizeof(cmd)), -1);
    EXPECT_EQ(UPDATE_BuildNorCmd("/tmp/busybox", "/dev/mtd4", longPath.c_str(), 0, 1, 0, "/dev/mtd0", cmd,
                                 sizeof(cmd)),
              -1);
}
