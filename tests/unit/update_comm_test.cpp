// The load loop's split into steps and the success report.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board.h"
#include "board_guard.h"
#include "update_comm.h"

namespace {

// Holds the name as a std::string so that comparing steps compares the text and not the pointers
// found in the step table.
struct Step {
    uint32_t type;
    std::string name;
    bool operator==(const Step &o) const { return type == o.type && name == o.name; }
};

// GoogleTest finds this overload by argument type and uses it to show steps in failure messages,
// with the type in hex like the tables below.
void PrintTo(const Step &s, std::ostream *os) { *os << "{0x" << std::hex << s.type << ", " << s.name << "}"; }

// The returned count alone marks the end of the list; entries from n onward are not looked at. The
// array has UPDATE_MAX_STEPS entries because UPDATE_ListSteps is given no size.
std::vector<Step> Steps(uint32_t kinds, uint32_t caps)
{
    UPDATE_STEP_S steps[UPDATE_MAX_STEPS] = {};
    size_t n = UPDATE_ListSteps(kinds, caps, steps);
    std::vector<Step> out;
    for (size_t i = 0; i < n; i++) {
        out.push_back({steps[i].ulType, steps[i].pszName});
    }
    return out;
}

}  // namespace

TEST(LoadLoop, StepsByRequestAndBoard)
{
    // With caps 0xff the all-set is 0xa3, that is 0x80, 0x20, 0x2 and 0x1. Naming all four gives
    // one All.bin step, and a further kind such as 0x4 gets its own step after it. With caps 0x1f
    // the all-set is 0x3, yet the combined step still carries type 0xa3. Separate steps come in
    // ascending bit order, whatever the order in the request, and 0x40 adds none.
    struct Case {
        uint32_t kinds, caps;
        std::vector<Step> want;
    } cases[] = {
        {0xa3, 0xff, {{0xa3, "All.bin"}}},
        {0xa3 | 0x40, 0xff, {{0xa3, "All.bin"}}},
        {0xa3 | 0x4, 0xff, {{0xa3, "All.bin"}, {0x4, "Uboot.bin"}}},
        {0x2 | 0x1, 0xff, {{0x1, "uImage.bin"}, {0x2, "Program.bin"}}},
        {0x2 | 0x8, 0xff, {{0x2, "Program.bin"}, {0x8, "Config.bin"}}},
        {0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x20, 0xff,
         {{0x1, "uImage.bin"},
          {0x2, "Program.bin"},
          {0x4, "Uboot.bin"},
          {0x8, "Config.bin"},
          {0x10, "Bootlog.bin"},
          {0x20, "Activex.bin"}}},
        {0x80, 0xff, {{0x80, "Oem.bin"}}},
        // Only the first-stage bit: nothing to do on a board with an all-set.
        {0x40, 0xff, {}},
        // "all" on a board whose all-set is 0x3 is one step for those kinds.
        {0x3, 0x1f, {{0xa3, "All.bin"}}},
        // Covering means naming exactly the board's all-set kinds.
        {0xa3, 0x1f, {{0x1, "uImage.bin"}, {0x2, "Program.bin"}, {0x20, "Activex.bin"}, {0x80, "Oem.bin"}}},
        // The slave kinds get steps of their own, after the others.
        {0x100 | 0x200 | 0x400 | 0x1, 0x7ff,
         {{0x1, "uImage.bin"}, {0x100, "SlaveUboot.bin"}, {0x200, "SlaveKernel.bin"}, {0x400, "SlaveProgram.bin"}}},
        {0xa3 | 0x700 | 0x40, 0x7ff,
         {{0xa3, "All.bin"}, {0x100, "SlaveUboot.bin"}, {0x200, "SlaveKernel.bin"}, {0x400, "SlaveProgram.bin"}}},
        // Bits above the slave kinds never make a step.
        {0xf800 | 0x2, 0xff, {{0x2, "Program.bin"}}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Steps(c.kinds, c.caps), c.want) << "kinds 0x" << std::hex << c.kinds << " caps 0x" << c.caps;
    }
}

TEST(LoadLoop, AllSetCover)
{
    // Every all-set kind has to be named: 0x23 lacks 0x80 and does not cover 0xa3. Extra kinds
    // outside 0xa3, such as 0x4, do no harm. Extra kinds inside it do: on the 0x3 board, 0xa3 also
    // names 0x20 and 0x80 and so does not cover.
    EXPECT_EQ(UPDATE_CoversAllSet(0xa3, 0xff), 1);
    EXPECT_EQ(UPDATE_CoversAllSet(0xff, 0xff), 1);
    EXPECT_EQ(UPDATE_CoversAllSet(0x23, 0xff), 0);
    EXPECT_EQ(UPDATE_CoversAllSet(0x3 | 0x4, 0x1f), 1);
    EXPECT_EQ(UPDATE_CoversAllSet(0xa3, 0x1f), 0);
}

TEST(SuccessReport, LinesByRequest)
{
    // A covered all-set gives one line, which also stands for extra kinds such as 0x4. Otherwise
    // there is one line per kind in ascending bit order, so 0x8 | 0x2 reports program before
    // config. Bit 0x40 silences the report altogether, even beside a full all-set.
    struct Case {
        UPDATE_BOARD_INFO_S *board;
        uint16_t kinds;
        const char *want;
    } cases[] = {
        {&g_stBoardInfo8, 0xa3, "update all success!\n"},
        {&g_stBoardInfo8, 0xa3 | 0x4, "update all success!\n"},
        {&g_stBoardInfo8, 0xa3 | 0x40, ""},
        {&g_stBoardInfo8, 0x4 | 0x40, ""},
        {&g_stBoardInfo8, 0x1, "update uImage success!\n"},
        {&g_stBoardInfo8, 0x8 | 0x2, "update program success!\nupdate config success!\n"},
        {&g_stBoardInfo8, 0x4 | 0x10 | 0x20 | 0x80,
         "update uboot success!\nupdate bootlogo success!\nupdate activex success!\nupdate oem success!\n"},
        {&g_stBoardInfo3, 0x700 | 0x1,
         "update uImage success!\nupdate slave_uboot success!\nupdate slave_kernel success!\n"
         "update slave_program success!\n"},
        {&g_stBoardInfo1, 0x3, "update all success!\n"},
        {&g_stBoardInfo1, 0x1, "update uImage success!\n"},
    };
    for (const Case &c : cases) {
        // Scoped to one pass of the loop, so each case starts from the board that was selected
        // before the test. UPDATE_ReportSuccess receives only the parameters and takes the board
        // from the global.
        BoardGuard guard(c.board);
        UPDATE_PARAM_S param {};
        param.usUpdateType = c.kinds;
        testing::internal::CaptureStdout();
        UPDATE_ReportSuccess(&param);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.want) << "kinds 0x" << std::hex << c.kinds;
    }
}
