/*
 * Compares the CRC-32 code with zlib and with a plain byte-by-byte loop, then checks the rules
 * that decide whether the boot environment is rewritten and how large it is. The CRC tests use
 * random data, while the decision tests run tables of version strings placed around the limits.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>
#include <zlib.h>

#include "boot_env.h"

namespace {

// Applies the table step alone, without inverting the value before or after. That makes it a
// reference for CRC32_Update rather than for CRC32_Calc.
uint32_t ByteRule(uint32_t crc, const unsigned char *buf, uint32_t len)
{
    for (uint32_t i = 0; i < len; ++i) {
        crc = g_aulCrc32Table[(crc ^ buf[i]) & 0xFF] ^ (crc >> 8);
    }
    return crc;
}

}  // namespace

TEST(Crc32, KnownValuesAndTable)
{
    const auto *digits = reinterpret_cast<const unsigned char *>("123456789");
    EXPECT_EQ(0xCBF43926u, CRC32_Calc(0, digits, 9));
    EXPECT_EQ(0u, CRC32_Calc(0, digits, 0));
    EXPECT_EQ(0x12345678u, CRC32_Update(0x12345678u, digits, 0));
    // ByteRule reads the same table as the code under test, so a wrong entry could go unnoticed
    // there. Comparing all 256 entries with zlib's closes that gap.
    const z_crc_t *zlibTable = get_crc_table();
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(zlibTable[i], g_aulCrc32Table[i]) << i;
    }
}

// Random lengths, start values and alignments, whole and in two pieces.
TEST(Crc32, MatchesZlibOnRandomBuffers)
{
    // The fixed seed makes a failing round repeatable.
    std::mt19937 rng(20261221);
    // The start offset is at most 7 and the length at most 69999, so the 8 spare bytes keep every
    // read inside the block.
    std::vector<unsigned char> block(70000 + 8);
    for (auto &b : block) {
        b = static_cast<unsigned char>(rng());
    }
    for (int round = 0; round < 400; ++round) {
        // The first 40 rounds use lengths 0 to 39 in turn, so empty and very short buffers are
        // covered for certain.
        uint32_t len = round < 40 ? static_cast<uint32_t>(round) : rng() % 70000;
        const unsigned char *buf = block.data() + rng() % 8;
        uint32_t start = round % 3 == 0 ? 0 : static_cast<uint32_t>(rng());
        uint32_t want = static_cast<uint32_t>(crc32(start, buf, len));
        ASSERT_EQ(want, CRC32_Calc(start, buf, len)) << "len " << len;
        ASSERT_EQ(ByteRule(~start, buf, len), CRC32_Update(~start, buf, len)) << "len " << len;
        // The cut may fall on 0 or on len, so either piece can be empty. The CRC of the first
        // piece is the start value for the second.
        uint32_t cut = len == 0 ? 0 : rng() % (len + 1);
        ASSERT_EQ(want, CRC32_Calc(CRC32_Calc(start, buf, cut), buf + cut, len - cut)) << "len " << len << " cut " << cut;
    }
}

// An inner version has to begin with one of the two names, or nothing is rewritten. Then a public
// version before B2122P15 blames the image, and otherwise a revision before V158 blames the local
// side. "Unknown" gives 0, although as text it would sort before V158.
TEST(EnvDecision, InnerVersionPublicVersionAndRevision)
{
    const char *kq = "KQXTV510R006B08";
    const char *hq = "HQXTV510R004B16";
    struct Case {
        const char *inner;
        const char *pub;
        const char *rev;
        int want;
        const char *printed;
    } cases[] = {
        {"KQXTV510R006B09", "B2105P03", "V100", 0, ""},
        {"", "B2105P03", "V100", 0, ""},
        {"KQXTV510R006B0", "B2105P03", "V100", 0, ""},
        {kq, "B2114P03", "V199", 1, "Image need to update env\n"},
        {hq, "B2114P03", "V199", 1, "Image need to update env\n"},
        {"KQXTV510R006B08-longer", "B2114P03", "V199", 1, "Image need to update env\n"},
        {kq, "B2122P14", "V199", 1, "Image need to update env\n"},
        {kq, "B2121P99", "V199", 1, "Image need to update env\n"},
        {kq, "B21", "V199", 1, "Image need to update env\n"},
        {kq, "", "V199", 1, "Image need to update env\n"},
        {kq, "B2122P15", "V157", 1, "Local need to update env\n"},
        {kq, "B2123P00", "V1", 1, "Local need to update env\n"},
        {kq, "B2123P00", "", 1, "Local need to update env\n"},
        {kq, "B2122P15", "V158", 0, ""},
        {kq, "B2123P00", "V199", 0, ""},
        {kq, "B2122P15", "Unknown", 0, ""},
    };
    for (const auto &c : cases) {
        testing::internal::CaptureStdout();
        int got = UPDATE_EnvNeedsRewrite(c.inner, c.pub, c.rev);
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.want, got) << c.inner << " " << c.pub << " " << c.rev;
        EXPECT_EQ(c.printed, printed) << c.inner << " " << c.pub << " " << c.rev;
    }
}

// B2122P15 is the limit here too: from it on the size is 0x20000, before it 0x80000. "B2122"
// without a P part counts as earlier, "B2130" as later.
TEST(EnvDecision, SizeGoesWithThePublicVersion)
{
    struct Case {
        const char *pub;
        uint32_t want;
    } cases[] = {
        {"B2122P15", 0x20000}, {"B2122P16", 0x20000}, {"B2123P00", 0x20000}, {"B2130", 0x20000},
        {"B2122P14", 0x80000}, {"B2121P99", 0x80000}, {"B21", 0x80000},      {"", 0x80000},
        {"B2122", 0x80000},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.want, UPDATE_EnvSize(c.pub)) << c.pub;
    }
}
