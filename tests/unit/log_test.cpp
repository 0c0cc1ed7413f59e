// The log routine: its line prefix, its flush, and nothing while closed.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "log.h"
#include "scratch_log.h"

TEST(LogRoutine, PrefixFlushAndNoFileWhileClosed)
{
    testing::internal::CaptureStdout();
    UPDATE_LOGP("before open\n");
    EXPECT_EQ("before open\n", testing::internal::GetCapturedStdout());

    ScratchLog log;
    testing::internal::CaptureStdout();
    UPDATE_LOG("only logged %d\n", 7);
    UPDATE_LOGP("both");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ("both", out);
    std::string text = log.Text();
    // "YYYY-MM-DD HH:MM:SS[log_test.cpp N]message", read back without closing.
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\[log_test\.cpp \d+\]only logged 7\n)")))
        << text;
    EXPECT_NE(std::string::npos, text.find("]both"));
    EXPECT_EQ(std::string::npos, text.find("before open"));
}
