// Progress record, the watch loop's immediate endings and the worker start.
// Publications write the fixed rate file, so they are tested in the sandbox.
#include <gtest/gtest.h>

#include <atomic>
#include <unistd.h>

#include "progress.h"

namespace {

// The progress record is a process-wide global, so it is zeroed on both sides of each case.
// Otherwise an error left by one case would end the next case's watch.
class ProgressTest : public ::testing::Test {
protected:
    void SetUp() override { g_stProgress = {}; }
    void TearDown() override { g_stProgress = {}; }
};

}  // namespace

TEST_F(ProgressTest, SetProgressStoresErrorAloneOrRateAndFinish)
{
    UPDATE_SetProgress(0, 50, 0);
    // A non-zero error is stored alone: the 70 and the 1 are dropped, so the record keeps rate 50
    // and finish 0.
    UPDATE_SetProgress(-3, 70, 1);
    EXPECT_EQ(-3, g_stProgress.lErrCode);
    EXPECT_EQ(50u, g_stProgress.ulRate);
    EXPECT_EQ(0u, g_stProgress.ulFinish);
    // A later call without an error moves rate and finish but does not clear the -3.
    UPDATE_SetProgress(0, 60, 1);
    EXPECT_EQ(-3, g_stProgress.lErrCode);
    EXPECT_EQ(60u, g_stProgress.ulRate);
    EXPECT_EQ(1u, g_stProgress.ulFinish);
}

TEST_F(ProgressTest, WatchEndsAtOnceOnErrorFinishOrCompleteRate)
{
    // An error outranks the other endings: {-4, 100, 0} gives -4, not 0. Rate 101 also counts as
    // complete.
    struct Case {
        UPDATE_PROGRESS_S record;
        int result;
        const char *out;
    } cases[] = {
        {{-4, 100, 0}, -4, "Begin to start watch!\nerr:-4!\n"},
        {{-1, 0, 1}, -1, "Begin to start watch!\nerr:-1!\n"},
        {{0, 0, 1}, 0, "Begin to start watch!\n"},
        {{0, 100, 0}, 0, "Begin to start watch!\n"},
        {{0, 101, 0}, 0, "Begin to start watch!\n"},
    };
    for (const auto &c : cases) {
        g_stProgress = c.record;
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(c.result, UPDATE_Watch());
        EXPECT_EQ(c.out, ::testing::internal::GetCapturedStdout());
    }
}

TEST_F(ProgressTest, WaitWorkerReturnsAfterTheWorkerHasReturned)
{
    UPDATE_WaitWorker();  // no worker: returns at once
    // Static, so the lambda needs no capture and still converts to a plain function pointer.
    static std::atomic<int> s_state {0};
    static std::atomic<void *> s_arg {nullptr};
    auto worker = [](void *pvArg) -> int {
        s_arg = pvArg;
        // The delay gives a wait that returns too early the chance to be seen as state 0.
        usleep(100 * 1000);
        s_state = 1;
        return 7;
    };
    ASSERT_EQ(0, UPDATE_InitMutex());
    int token = 0;
    ASSERT_EQ(0, UPDATE_CreateThread(worker, &token));
    ASSERT_EQ(0, UPDATE_CreateThread(worker, &token));
    UPDATE_WaitWorker();
    EXPECT_EQ(1, s_state.load());
    EXPECT_EQ(&token, s_arg.load());
}
