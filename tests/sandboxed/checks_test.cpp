// The board and version check with /.version and /proc/board_type prepared.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "sandbox.h"

using testing::HasSubstr;
using testing::Not;

// Each case runs the probe's "check" in its own sandbox and compares the printed return code, CRC,
// head, public and inner version. The table also fixes the order of the steps: without a version
// file the head stays uncut, a wrong board gives -3 with the CRC already read, and only then are
// versions compared. Forcing skips that comparison but not the board check.
TEST(CheckUpdateValid, VersionFileBoardAndForce)
{
    SANDBOX_REQUIRED();
    const char *version = "PUB:B2105P03\nINN:KQXTV510R006B08\nBUILD:2026-01-02 03:04:05\n";
    struct Case {
        const char *label;
        const char *versionFile;  // null: no /.version
        const char *board;        // null: no /proc/board_type
        const char *force;
        const char *head;
        const char *list;
        // For the head I1$x$B2105P04$123, the head is cut at its first $, the third field becomes
        // the public version and the fourth the CRC.
        std::string line;         // the probe's result line
        const char *printed;      // also printed before it, or ""
        bool compared;            // the versions were compared
    } cases[] = {
        {"newer", version, "NVR-A\n", "0", "I1$x$B2105P04$123", "NVR-B$NVR-A",
         "check 0 crc 123 head I1 pub B2105P04 inner KQXTV510R006B08", "", true},
        {"no version file", nullptr, "NVR-A\n", "0", "I1$x$B2105P04$123", "NVR-A",
         "check -2 crc 0 head I1$x$B2105P04$123 pub  inner ", "open version file error\n", false},
        {"incompatible board", version, "NVR-C\n", "0", "I1$x$B2105P04$123", "NVR-B$NVR-A",
         "check -3 crc 123 head I1 pub B2105P04 inner KQXTV510R006B08", "Board type is not compatible.\n", false},
        {"incompatible board, forced", version, "NVR-C\n", "1", "I1$x$B2105P04$123", "NVR-B$NVR-A",
         "check -3 crc 123 head I1 pub B2105P04 inner KQXTV510R006B08", "Board type is not compatible.\n", false},
        {"no board file", version, nullptr, "1", "I1$x$B2105P04$1", "NVR-A",
         "check -3 crc 1 head I1 pub B2105P04 inner KQXTV510R006B08", "Board type is not compatible.\n", false},
        {"equal", version, "NVR-A\n", "0", "I1$x$B2105P03$9", "NVR-A",
         "check -2 crc 9 head I1 pub B2105P03 inner KQXTV510R006B08",
         "Local version bigger than or equal as update version, not need update!\n", true},
        {"older", version, "NVR-A\n", "0", "I1$x$B2105P02$9", "NVR-A",
         "check -2 crc 9 head I1 pub B2105P02 inner KQXTV510R006B08",
         "Local version bigger than or equal as update version, not need update!\n", true},
        {"older, forced", version, "NVR-A\n", "1", "I1$x$B2105P02$9", "NVR-A",
         "check 0 crc 9 head I1 pub B2105P02 inner KQXTV510R006B08", "", false},
        {"head without fields", version, "NVR-A\n", "0", "I1", "NVR-A",
         "check -2 crc 0 head I1 pub  inner KQXTV510R006B08", "Invalid img version \n", false},
    };
    for (const auto &c : cases) {
        // The index comes from pointer arithmetic, so c must stay a reference into the array; a
        // copy would lie outside it.
        Sandbox sb("CheckUpdateValid-" + std::to_string(&c - cases));
        if (c.versionFile != nullptr) {
            sb.WriteFile("/.version", c.versionFile);
        }
        if (c.board != nullptr) {
            sb.SetProc("board_type", c.board);
        }
        RunResult r = sb.Run({ENV_PROBE_PATH, "check", c.force, c.head, c.list});
        // The added line end pins the end of the result, so an empty inner version cannot pass for
        // a longer one.
        EXPECT_THAT(r.out, HasSubstr(c.line + "\n")) << c.label << "\n" << r.out << r.err;
        // An empty text is found in any output, so cases with "" check nothing here.
        EXPECT_THAT(r.out, HasSubstr(c.printed)) << c.label;
        if (c.compared) {
            EXPECT_THAT(r.out, HasSubstr("Image version ")) << c.label;
        } else {
            // The absence matters: it shows that an earlier refusal or forcing ended the check
            // before the comparison.
            EXPECT_THAT(r.out, Not(HasSubstr("Image version "))) << c.label;
        }
    }
}
