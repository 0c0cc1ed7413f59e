/*
 * Tests the parsers for an image's head and for its list of compatible boards. Both parsers cut
 * their input in place, so helpers copy each case into a fresh buffer and return the results
 * together with what is left of it or what was printed. The buffers are sized to the exact area
 * when the text fills it, which covers input that has no terminating NUL.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "checks.h"
#include "types.h"

namespace {

// Holds both the expected and the actual outcome of a split; headAfter is the head text up to its
// first NUL after the call.
struct Split {
    int fields;
    std::string inner, pub;
    uint32_t crc;
    std::string headAfter;
};

Split SplitHead(const std::string &head)
{
    // A full head area without a NUL gets a block of exactly its size.
    std::vector<char> buf(head.begin(), head.end());
    if (buf.size() < UPDATE_HEAD_SIZE) {
        buf.resize(UPDATE_HEAD_SIZE + 1, '\0');
    }
    // Preset values show what the call touches: a missing public version must come back empty,
    // while a missing CRC field must leave 77 in place.
    char inner[UPDATE_VERSION_TEXT_LEN] = "stale";
    char pub[UPDATE_VERSION_TEXT_LEN] = "stale";
    uint32_t crc = 77;
    int fields = UPDATE_SplitHead(buf.data(), inner, pub, &crc);
    EXPECT_EQ(nullptr, memchr(buf.data(), '$', UPDATE_HEAD_SIZE)) << head;
    // strnlen stops at the buffer's end, which matters for the full head without a NUL.
    return {fields, inner, pub, crc, std::string(buf.data(), strnlen(buf.data(), buf.size()))};
}

struct Compat {
    int ret;
    std::string printed;
};

// The list in a block of exactly the list area, no NUL when it is full.
Compat CheckBoard(const std::string &list, const char *board)
{
    // At least one byte is allocated, so an empty list still has valid storage. "A1$B2$C3" takes 8
    // bytes and gets a ninth for the NUL.
    std::vector<char> buf(std::max(list.size(), static_cast<size_t>(1)), '\0');
    memcpy(buf.data(), list.data(), list.size());
    if (list.size() < UPDATE_COMPATLIST_SIZE) {
        buf.push_back('\0');
    }
    testing::internal::CaptureStdout();
    int ret = UPDATE_CheckBoardCompatible(buf.data(), board);
    return {ret, testing::internal::GetCapturedStdout()};
}

// Puts count - 1 filler names before last. Since last may itself contain a dollar, Entries(64,
// "TARGET$LATER") makes 65 entries with TARGET as number 64.
std::string Entries(int count, const std::string &last)
{
    std::string list;
    for (int i = 1; i < count; ++i) {
        list += "BOARD" + std::to_string(i) + "$";
    }
    return list + last;
}

}  // namespace

// The first field is the inner version, the third the public version and the fourth the CRC; the
// second is skipped. The return value is the number of dollars plus one, so five dollars give 6
// even though the last two fields are unused. Version texts are cut to 128 characters.
TEST(SplitHead, FieldsInOrder)
{
    std::string longPub(200, 'P');
    struct Case {
        const char *label;
        std::string head;
        Split want;
    } cases[] = {
        {"four fields", "I1$x$P1$123", {4, "I1", "P1", 123, "I1"}},
        {"no dollar", "I1", {1, "I1", "", 77, "I1"}},
        {"no crc field", "I1$x$P1", {3, "I1", "P1", 77, "I1"}},
        {"empty fields", "$$$", {4, "", "", 0, ""}},
        {"later fields ignored", "I$x$P$5$9$9", {6, "I", "P", 5, "I"}},
        {"all ones", "I$x$P$4294967295", {4, "I", "P", 0xFFFFFFFFu, "I"}},
        {"20 digits, first 16", "I$x$P$12345678901234567890", {4, "I", "P", 0x3c8abac0u, "I"}},
        {"public version cut to 128", "I$x$" + longPub, {3, "I", longPub.substr(0, 128), 77, "I"}},
        {"full head, no NUL", std::string(UPDATE_HEAD_SIZE, 'H'), {1, std::string(128, 'H'), "", 77, std::string(256, 'H')}},
    };
    for (const auto &c : cases) {
        Split got = SplitHead(c.head);
        EXPECT_EQ(c.want.fields, got.fields) << c.label;
        EXPECT_EQ(c.want.inner, got.inner) << c.label;
        EXPECT_EQ(c.want.pub, got.pub) << c.label;
        EXPECT_EQ(c.want.crc, got.crc) << c.label;
        EXPECT_EQ(c.want.headAfter, got.headAfter) << c.label;
    }
}

// Parsing skips leading blanks, stops at the first non-digit and keeps the low 32 bits, so
// 4294967296 becomes 0. Only 16 characters are read: in "000000000000000012" the 12 lies beyond
// them and the result is 0.
TEST(SplitHead, CrcFieldIsASignedDecimalOfSixteenCharacters)
{
    struct Case {
        const char *field;
        uint32_t want;
    } cases[] = {
        {"123", 123},
        {"", 0},
        {"abc", 0},
        {"  +42abc", 42},
        {"\t7", 7},
        {"-1", 0xFFFFFFFFu},
        {"-1234567890123456", 0x79f22087u},  // the sign counts among the 16
        {"9999999999999999", 0x6fc0ffffu},
        {"4294967296", 0},
        {"000000000000000012", 0},
        {"   - 5", 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.want, UPDATE_ParseCrcField(c.field)) << c.field;
    }
}

// Only the first 64 entries are searched. Names are compared over at most 19 characters, so long
// names differing from the 20th on still match, whereas "NVR" and "NVR2" differ within that range.
TEST(CheckBoardCompatible, ListRules)
{
    std::string name25 = "ABCDEFGHIJKLMNOPQRSTUVWXY";
    struct Case {
        const char *label;
        std::string list;
        const char *board;
        int want;
    } cases[] = {
        {"middle entry", "A1$B2$C3", "B2", 0},
        {"last entry", "A1$B2$C3", "C3", 0},
        {"absent", "A1$B2$C3", "D4", -1},
        {"empty list", "", "A1", -1},
        {"entry 64 of 64", Entries(64, "TARGET"), "TARGET", 0},
        {"entry 65 of 65", Entries(65, "TARGET"), "TARGET", -1},
        {"entry 64 of 65", Entries(64, "TARGET$LATER"), "TARGET", 0},
        {"25 characters, 19 agree", "X$" + name25, "ABCDEFGHIJKLMNOPQRS-other", 0},
        {"25 characters, 18 agree", "X$" + name25, "ABCDEFGHIJKLMNOPQR-other", -1},
        {"short entry, longer board", "NVR$DVR", "NVR2", -1},
        {"short entry, shorter board", "NVR$DVR", "NV", -1},
        {"short entry, same board", "DVR$NVR", "NVR", 0},
        {"trailing dollar", "NVR$", "NVR", 0},
        {"full list without NUL", std::string(UPDATE_COMPATLIST_SIZE - 4, 'Z') + "$NVR", "NVR", 0},
        {"unknown board", "A1$B2", "Unknown", -1},
    };
    for (const auto &c : cases) {
        Compat got = CheckBoard(c.list, c.board);
        EXPECT_EQ(c.want, got.ret) << c.label;
        // A match prints nothing; every failure, including an empty list, prints the same line.
        EXPECT_EQ(c.want == 0 ? "" : "Board type is not compatible.\n", got.printed) << c.label;
    }
}

// The dollar after the matching entry is replaced too, so the list afterwards reads as just "A1".
// It must be writable, and a caller needing the full text has to keep a copy.
TEST(CheckBoardCompatible, CutsTheListInPlaceAsFarAsTheSearchGoes)
{
    char list[] = "A1$B2$C3";
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, UPDATE_CheckBoardCompatible(list, "B2"));
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ("A1", list);
    EXPECT_STREQ("B2", list + 3);
    EXPECT_STREQ("C3", list + 6);
}
