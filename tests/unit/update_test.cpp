// The exit status a run's result becomes.
#include <gtest/gtest.h>

#include "update.h"

TEST(ExitStatus, AFailureNeverExitsZero)
{
    struct Case {
        int result, status;
    } cases[] = {
        {0, 0},
        // The codes of the run keep their values.
        {-1, -1}, {-4, -4}, {-5, -5}, {1, 1}, {2, 2}, {255, 255}, {257, 257},
        // Raw wait statuses and other codes whose low 8 bits are 0.
        {512, -1}, {256, -1}, {-256, -1}, {0x10000, -1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(UPDATE_ExitStatus(c.result), c.status) << c.result;
        EXPECT_EQ(c.result == 0, (UPDATE_ExitStatus(c.result) & 0xff) == 0) << c.result;
    }
}
