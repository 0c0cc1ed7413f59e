// The device sandbox itself: isolation, init, board files, simulated flash
// and test time.
#include "sandbox.h"

#include <gtest/gtest.h>

TEST(SandboxBasics, RunsCommandAndPassesStatusAndStreams)
{
    SANDBOX_REQUIRED();
    Sandbox sb;
    RunResult r = sb.Shell("read x; echo out:$x; echo err >&2; exit 7", "hello\n");
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(r.out, "out:hello\n");
    EXPECT_EQ(r.err, "err\n");
}
