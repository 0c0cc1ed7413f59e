/*
 * Checks how version texts are parsed into a type and a value and how an image version is ranked
 * against the installed one. The helpers copy each text into a block of exactly its size before
 * calling the parser or the comparison, so a read past the end can be detected. The parser is
 * tested first, whole and in pieces, then the comparison, whose result is 1, 0 or -1 and whose
 * messages are captured from standard output.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "ver_cmp.h"

namespace {

// A text in a heap block of exactly its size, so a memory checker sees any
// read past its terminating NUL.
std::unique_ptr<char[]> Exact(const std::string &text)
{
    // The extra byte holds the NUL and is the last one that may be read.
    auto p = std::make_unique<char[]>(text.size() + 1);
    memcpy(p.get(), text.c_str(), text.size() + 1);
    return p;
}

struct Parsed {
    int valid;
    std::string type, value;
    int cflag;
};

Parsed Parse(const std::string &text)
{
    auto exact = Exact(text);
    // Room for nine value characters and five type characters, each with a NUL.
    char value[10];
    char type[6];
    int cflag = 0;
    int valid = VER_Parse(exact.get(), value, type, &cflag);
    // Values can hold an early NUL (a short text); compare as C texts.
    return {valid, type, value, cflag};
}

// Captures on every call, so messages do not clutter the test output; out is only for callers that
// check them.
int Compare(const std::string &image, const std::string &board, std::string *out = nullptr)
{
    auto img = Exact(image);
    auto brd = Exact(board);
    testing::internal::CaptureStdout();
    int ret = VER_Compare(img.get(), brd.get());
    std::string printed = testing::internal::GetCapturedStdout();
    if (out != nullptr) {
        *out = printed;
    }
    return ret;
}

}  // namespace

TEST(VerParse, ParsedForms)
{
    // The value is one digit for the letter followed by four pairs: the last two digits of the
    // number, P, L and the C part. B2116P01L02CKLM05 gives 4, 16, 01, 02, 05, so 416010205, and
    // its type is 21 followed by KLM. Absent parts stay zero, and without a C part the type ends
    // in 000. B and R share the digit 4, E and F the digit 5.
    struct Case {
        const char *ver;
        Parsed want;
    } cases[] = {
        {"B2105P03", {1, "21000", "405030000", 0}},
        {"B2116L02", {1, "21000", "416000200", 0}},
        {"B2116P01L02", {1, "21000", "416010200", 0}},
        {"B2116P00CKLM05", {1, "21KLM", "416000005", 1}},
        {"B2116L02CKLM05", {1, "21KLM", "416000205", 1}},
        {"B2116P01L02CKLM05", {1, "21KLM", "416010205", 1}},
        {"B2105CKLM05", {1, "21KLM", "405000005", 1}},
        {"B2116P00CKLM05trailing", {1, "21KLM", "416000005", 1}},
        {"E2101", {1, "21000", "501000000", 0}},
        {"D2101", {1, "21000", "001000000", 0}},
        {"A2101", {1, "21000", "101000000", 0}},
        {"T2101", {1, "21000", "201000000", 0}},
        {"C2101", {1, "21000", "301000000", 0}},
        {"R2101", {1, "21000", "401000000", 0}},
        {"F2101", {1, "21000", "501000000", 0}},
        // Positions past the end read as NUL and end the value early.
        {"B21", {1, "21000", "4", 0}},
        {"B2116P0", {1, "21000", "4160", 0}},
        {"B2116P1", {1, "21000", "4161", 0}},
        {"B2105X", {0, "", "", 0}},
        {"B2105P03X", {0, "", "", 0}},
        {"B2105P03L01X", {0, "", "", 0}},
        {"B2105L01P03", {0, "", "", 0}},
        {"X2105", {0, "", "", 0}},
        {"b2105", {0, "", "", 0}},
        {"", {0, "", "", 0}},
    };
    for (const auto &c : cases) {
        Parsed got = Parse(c.ver);
        EXPECT_EQ(c.want.valid, got.valid) << c.ver;
        // For an invalid text only the verdict is compared; the buffers may hold presets or a
        // partly parsed version.
        if (c.want.valid) {
            EXPECT_EQ(c.want.type, got.type) << c.ver;
            EXPECT_EQ(c.want.value, got.value) << c.ver;
            EXPECT_EQ(c.want.cflag, got.cflag) << c.ver;
        }
    }
}

TEST(VerParse, PresetsAndNeverClearsTheCFlag)
{
    char value[10];
    char type[6];
    // Starts at 1 to show that a text without a C part leaves the flag alone, so callers have to
    // zero it themselves.
    int cflag = 1;
    EXPECT_EQ(0, VER_Parse("X", value, type, &cflag));
    // The zeros are written before the text is judged, so both buffers hold readable strings even
    // after a refusal.
    EXPECT_STREQ("000000000", value);
    EXPECT_STREQ("00000", type);
    EXPECT_EQ(1, VER_Parse("B2105", value, type, &cflag));
    EXPECT_EQ(1, cflag);
}

TEST(VerParse, PiecesReadNoFurtherThanTheirText)
{
    char value[10] = "000000000";
    char type[6] = "00000";
    int cflag = 0;
    auto shortC = Exact("KL");
    VER_ParseCPart(shortC.get(), value, type);
    // "KL" has no third letter: its NUL is copied and ends the type early. The digit positions are
    // then not read, and value ends at index 7, where the C part's pair begins.
    EXPECT_STREQ("KL", type + 2);
    EXPECT_EQ('\0', value[7]);

    // The end of the text or a C is accepted after the L part, and the C sets the flag even with
    // nothing behind it. Any other character makes the version invalid.
    struct Case {
        const char *text;
        int ret;
        int cflag;
    } cases[] = {{"", 1, 0}, {"C", 1, 1}, {"CKLM05", 1, 1}, {"X", 0, 0}, {"P", 0, 0}};
    for (const auto &c : cases) {
        auto text = Exact(c.text);
        // Reset for each case, since parsing only ever sets the flag.
        cflag = 0;
        EXPECT_EQ(c.ret, VER_ParseAfterL(text.get(), value, type, &cflag)) << c.text;
        EXPECT_EQ(c.cflag, cflag) << c.text;
    }
}

// Every prefix of texts that reach each branch of the grammar, in blocks of
// exactly their size: the fixed-position reads must stay inside (checked by
// the sanitized build of these tests).
TEST(VerParse, EveryLengthFrom0To20StaysInItsText)
{
    struct Case {
        const char *full;
        // A value of 21 lies beyond the longest prefix, so only the empty text is invalid. In
        // B2105X the X is the sixth character, so prefixes of up to 5 are valid and those from 6
        // on are not.
        size_t firstInvalid;  // prefixes from this length on are invalid
    } cases[] = {
        {"B2116P01L02CKLM05XYZ", 21}, {"B2116L02CKLM05XYZABC", 21}, {"B2116P00CKLM05XYZABC", 21},
        {"B2105CKLM05XYZABCDEF", 21}, {"B2105X00000000000000", 6},  {"B2116P01Q00000000000", 9},
        {"B2116P01L02Q00000000", 12}, {"TTTTTTTTTTTTTTTTTTTT", 6},
    };
    for (const auto &c : cases) {
        std::string full = c.full;
        ASSERT_EQ(20u, full.size());
        for (size_t len = 0; len <= full.size(); ++len) {
            std::string text = full.substr(0, len);
            int want = len > 0 && len < c.firstInvalid ? 1 : 0;
            EXPECT_EQ(want, Parse(text).valid) << text;
            // The results are ignored here; the calls put each prefix in both argument positions
            // so that reads past the end can show.
            Compare(text, "B2116P00");
            Compare("B2116P00", text);
            Compare(text, text);
        }
    }
}

TEST(VerCompare, ImageAgainstInstalled)
{
    // A T in either text gives 1, even when neither version is valid. Without one, an invalid
    // version gives 0, the same as equal versions. A different two-digit type gives -1, whatever
    // the values. The two sides are not interchangeable: an image B2116P01CKLM01 loses to B2116P00
    // because the types differ, while B2116P01 without a C part beats B2116P00CKLM05 on the value
    // alone.
    struct Case {
        const char *image;
        const char *board;
        int want;
    } cases[] = {
        {"B2105P04", "B2105P03", 1},
        {"B2105P03", "B2105P03", 0},
        {"B2105P02", "B2105P03", -1},
        {"B2205P04", "B2105P03", -1},
        {"R2105P03", "B2105P03", 0},
        {"E2101", "B2199P99", 1},
        {"B2105P04CKLM01", "B2105P03", 1},
        {"B2116P01CKLM01", "B2116P00", -1},
        {"B2116P01", "B2116P00CKLM05", 1},
        {"B2116P00CKLM06", "B2116P00CKLM05", 1},
        {"B2116P00CXYZ06", "B2116P00CKLM05", -1},
        {"B2116L03", "B2116L02CKLM05", 1},
        {"B2116P01L02CKLM05", "B2116P01L02CKLM04", 1},
        {"B2105P03T", "B2199P99", 1},
        {"B2105P03", "B2199P99T", 1},
        {"T", "X", 1},
        {"X2105", "B2105P03", 0},
        {"B2105P03", "X2105", 0},
        {"", "B2105P03", 0},
        {"B21", "B2105P03", -1},
        // Long comparison from 41600 upward: the C part counts.
        {"B2116P00CKLM05", "B2116P00CKLM05", 0},
        // Below 41600 the short comparison leaves the C part out.
        {"B2105P03CKLM09", "B2105P03CKLM01", 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.want, Compare(c.image, c.board)) << c.image << " vs " << c.board;
    }
}

TEST(VerCompare, MessagesAndNullArguments)
{
    std::string out;
    EXPECT_EQ(0, Compare("X2105", "B2105P03", &out));
    EXPECT_EQ("Invalid img version X2105\n", out);
    EXPECT_EQ(0, Compare("B2105P03", "B2105Z", &out));
    EXPECT_EQ("Invalid board version B2105Z\n", out);
    EXPECT_EQ(-1, Compare("B2105P04", "B2116P00CKLM05", &out));
    EXPECT_EQ("Image version B2105P04 (Type 21000, Value 405040000, C 0), Board version B2116P00CKLM05 (Type 21KLM, "
              "Value 416000005, C 1)\n",
              out);
    // B2105T does not parse, yet nothing is printed: the T decides before either text is parsed.
    EXPECT_EQ(1, Compare("B2105T", "B2105P03", &out));
    EXPECT_EQ("", out);

    // Called directly, since the helper takes std::string, which cannot be built from a null
    // pointer.
    EXPECT_EQ(-1, VER_Compare(nullptr, "B2105P03"));
    EXPECT_EQ(-1, VER_Compare("B2105P03", nullptr));
}

TEST(VerCompareParsed, TypeFirstThenValueWithinTheLengths)
{
    // The last two arguments say how many characters of the type and of the value count. Over 5
    // the types differ and give -1 although 9 is above 1; over 2 both are "21" and the value
    // decides.
    EXPECT_EQ(-1, VER_CompareParsed("21KLM", "21000", "9", "1", 5, 9));
    EXPECT_EQ(1, VER_CompareParsed("21KLM", "21000", "9", "1", 2, 9));
    // The first 7 characters are 4160000 on both sides, so the final 9 and 1 count only at length
    // 9.
    EXPECT_EQ(0, VER_CompareParsed("21000", "21000", "416000009", "416000001", 2, 7));
    EXPECT_EQ(1, VER_CompareParsed("21000", "21000", "416000009", "416000001", 5, 9));
    // The shorter value ends at its NUL, which ranks below the 0 in "405".
    EXPECT_EQ(-1, VER_CompareParsed("21000", "21000", "4", "405", 2, 7));
}
