// The system actions that are safe on the host: the file size.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <unistd.h>

#include "system_actions.h"
#include "temp_dir.h"

TEST(GetFileSize, SizeOrMinusOne)
{
    TempDir dir;
    std::string file = dir.File("f");
    std::ofstream(file).close();
    EXPECT_EQ(0, UPDATE_GetFileSize(file.c_str()));
    std::ofstream(file) << "12345";
    EXPECT_EQ(5, UPDATE_GetFileSize(file.c_str()));
    EXPECT_EQ(-1, UPDATE_GetFileSize(dir.File("missing").c_str()));
    // Sparse, so it costs no disk: too large for the 32-bit size. truncate64,
    // since a 32-bit off_t cannot carry the length.
    ASSERT_EQ(0, truncate64(file.c_str(), 0x80000000LL));
    EXPECT_EQ(-1, UPDATE_GetFileSize(file.c_str()));
}
