// The version display of the built executable inside the device sandbox:
// /.version, /proc/board_type and /proc/uboot_rev as the device has them.
#include "sandbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

TEST(VersionDisplay, ShowsInstalledVersionsAndBoardFiles)
{
    SANDBOX_REQUIRED();
    Sandbox sb;
    sb.WriteFile("/.version", "# installed firmware\nPUB:  V5.2.1 extra\nINN: KQXTV510R006B08\n"
                              "BUILD: 2024-03-15 10:20:30\n");
    sb.SetProc("board_type", "NVR-3008-K\n");
    sb.SetProc("uboot_rev", "U58-r2");
    RunResult r = sb.Run({Sandbox::kUpdate, "-v"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Current version: V5.2.1\n"
                     "Inerversion: KQXTV510R006B08\n"
                     "Board type: NVR-3008-K\n"
                     "Uboot version: U58-r2\n"
                     "Build date: 2024-03-15 10:20:30\n");

    r = sb.Run({Sandbox::kUpdate, "-i"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Inerversion: KQXTV510R006B08\n");
}

TEST(VersionDisplay, MissingSourcesShowUnknown)
{
    SANDBOX_REQUIRED();
    Sandbox sb;
    RunResult r = sb.Run({Sandbox::kUpdate, "-v"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "open version file error\n"
                     "Current version: Unknown\n"
                     "Inerversion: Unknown\n"
                     "Board type: Unknown\n"
                     "Uboot version: Unknown\n"
                     "Build date:  \n");

    // A version file without the inner version and build lines, and only
    // the boot loader's revision present.
    sb.WriteFile("/.version", "PUB: V1.0\n");
    sb.SetProc("uboot_rev", "U60\n");
    r = sb.Run({Sandbox::kUpdate, "-v"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Current version: V1.0\n"
                     "Inerversion: Unknown\n"
                     "Board type: Unknown\n"
                     "Uboot version: U60\n"
                     "Build date:  \n");
    r = sb.Run({Sandbox::kUpdate, "-i"});
    EXPECT_EQ(r.out, "Inerversion: Unknown\n");
}
