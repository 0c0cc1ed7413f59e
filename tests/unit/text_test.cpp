#include <gtest/gtest.h>

#include <cstring>

#include "text.h"

TEST(ShellQuote, WrapsAndEscapesSingleQuotes)
{
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {
        {"", "''"},
        {"abc", "'abc'"},
        {"a b;c`d`$x", "'a b;c`d`$x'"},
        {"it's", "'it'\\''s'"},
        {"'", "''\\'''"},
    };
    for (const auto &c : cases) {
        char buf[64];
        ASSERT_EQ(0, UPDATE_ShellQuote(c.in, buf, sizeof(buf))) << c.in;
        EXPECT_STREQ(c.out, buf);
        EXPECT_EQ(c.out, UPDATE_ShellQuoted(c.in));
    }
}

TEST(ShellQuote, RefusesWhatDoesNotFit)
{
    // "ab" fills all five bytes with its two quotes and the NUL. "abc" needs six and leaves an
    // empty string, not half a quoted word.
    char buf[5];
    EXPECT_EQ(0, UPDATE_ShellQuote("ab", buf, sizeof(buf)));
    EXPECT_EQ(-1, UPDATE_ShellQuote("abc", buf, sizeof(buf)));
    EXPECT_STREQ("", buf);
}

TEST(FormatBounded, ReportsTruncation)
{
    char buf[8];
    EXPECT_EQ(0, UPDATE_FormatBounded(buf, sizeof(buf), "%s", "1234567"));
    EXPECT_EQ(-1, UPDATE_FormatBounded(buf, sizeof(buf), "%s", "12345678"));
}

TEST(CopyBounded, CutsAndTerminates)
{
    char buf[4];
    UPDATE_CopyBounded(buf, sizeof(buf), "abcdef");
    EXPECT_STREQ("abc", buf);
    UPDATE_CopyBounded(buf, sizeof(buf), nullptr);
    EXPECT_STREQ("", buf);
}

TEST(AppendBounded, AppendsWholeOrNothing)
{
    // Appending "fgh" to "abcde" would need nine bytes with the NUL, so the old text stays.
    char buf[8] = "ab";
    EXPECT_EQ(0, UPDATE_AppendBounded(buf, sizeof(buf), "cde"));
    EXPECT_STREQ("abcde", buf);
    EXPECT_EQ(-1, UPDATE_AppendBounded(buf, sizeof(buf), "fgh"));
    EXPECT_STREQ("abcde", buf);
}

TEST(HexStrToUl, ReadsDigitsAndMovesCursor)
{
    struct Case {
        const char *text;
        uint32_t value;
        size_t consumed;
    } cases[] = {
        {"1aF;", 0x1af, 3},
        {"x12", 0, 0},
        {"", 0, 0},
        {"0x10", 0, 1},
        {"DEADbeef", 0xdeadbeef, 8},
        {"123456789", 0x23456789, 9},
    };
    for (const auto &c : cases) {
        const char *cursor = c.text;
        EXPECT_EQ(c.value, UPDATE_HexStrToUl(&cursor)) << c.text;
        EXPECT_EQ(c.text + c.consumed, cursor) << c.text;
    }
}
