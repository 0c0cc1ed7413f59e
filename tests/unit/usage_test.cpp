// The usage text and the version line.
#include <gtest/gtest.h>

#include <string>

#include "paths.h"
#include "temp_dir.h"
#include "usage.h"

TEST(ShowUsage, MatchesTheGoldenText)
{
    testing::internal::CaptureStdout();
    UPDATE_ShowUsage();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(TempDir::Read(TestSourceDir() + "/tests/unit/golden/usage.txt"), out);
}

TEST(ShowVersion, OtherModesShowTheToolVersion)
{
    testing::internal::CaptureStdout();
    UPDATE_ShowVersion(7);
    std::string out = testing::internal::GetCapturedStdout();
    // The readers may add their own lines before it on this host.
    EXPECT_NE(std::string::npos, out.find("update version: [v2.01]\n"));
}
