// A running update against what happens around it: its terminal hangs up,
// the reader of its output goes away, a Ctrl-C is typed on its terminal.
// Each strikes while the NAND writer writes the program partition (mtd5), in
// a one-stage run and in a two-stage run whose package carries its tool.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "sandbox_board.h"
#include "sandbox.h"
#include "sandbox_servers.h"
#include "text_match.h"
#include "zip_builder.h"

using namespace board_device;

namespace {

const std::string kSession = std::string(PROJECT_SOURCE_DIR_PATH) + "/tests/sandbox/terminal_session.py";
constexpr const char *kJobStatus = "/tmp/job-status";
// The update line of a pipeline; its status is kept for the script's end.
const std::string kUpdateLine =
    std::string("{ ") + Sandbox::kUpdate + " -local " + kUsb + " all -w; echo $? > " + kJobStatus + "; }";

// The update in a terminal session of its own; at the held write the terminal
// is hung up or sent ^C (see terminal_session.py).
RunResult InSession(Sandbox &sb, const char *action)
{
    return sb.Run({"/usr/bin/python3", kSession, "--when", "held", "--do", action, "--", Sandbox::kUpdate, "-local",
                   kUsb, "all", "-w"});
}

// The update's output into a pipe whose reader stops reading.
RunResult IntoPipe(Sandbox &sb, const std::string &reader)
{
    return sb.Shell(kUpdateLine + " 2>&1 | " + reader + "\nexit $(cat " + kJobStatus + ")");
}

struct Around {
    const char *name;
    RunResult (*run)(Sandbox &sb);
    bool held;  // it strikes while the writer is held on mtd5
};

const Around kArounds[] = {
    {"TerminalHangsUp", [](Sandbox &sb) { return InSession(sb, "hangup"); }, true},
    {"CtrlCTyped", [](Sandbox &sb) { return InSession(sb, "intr"); }, true},
    {"OutputReaderGoes",
     [](Sandbox &sb) {
         // The reader leaves at the held write, then lets the writer go on.
         return IntoPipe(sb, "{ while [ ! -e /var/sandbox-tools/nandwrite.held ]; do sleep 1; done; exec 0<&-; "
                             "rm /var/sandbox-tools/nandwrite.hold; }");
     },
     true},
    {"ReaderGoneAfter200Bytes", [](Sandbox &sb) { return IntoPipe(sb, "head -c 200"); }, false},
};

// What a partition holds after the run: the package's image, its old data,
// nothing (erased) or anything else.
std::string Partition(const Sandbox &sb, int index, const std::string &image)
{
    std::string data = sb.ReadMtd(index);
    if (data == Filled(image, kPart)) {
        return "new";
    }
    if (Kept(sb, index)) {
        return "old";
    }
    return data == std::string(kPart, '\xff') ? "erased" : "damaged";
}

// The end of a run in one line, so a failure shows what was left behind.
std::string Outcome(Sandbox &sb, const Images &im, const RunResult &r)
{
    std::string log = sb.Exists("/var/log/update.log") ? sb.ReadFile("/var/log/update.log") : "";
    return "status " + std::to_string(r.status) + ", mtd4 " + Partition(sb, 4, im.kernel) + ", mtd5 " +
           Partition(sb, 5, im.program) + ", mtd6 " + Partition(sb, 6, im.activex) + ", " +
           std::to_string(ToolRuns(sb, "nandwrite").size()) + " writer runs, rate " +
           (sb.Exists("/tmp/update_rate.log") ? sb.ReadFile("/tmp/update_rate.log") : "none") + ", " +
           std::to_string(SigTerms(sb)) + " SIGTERMs, " + std::to_string(Count(log, "Write flash over.\n")) +
           " writes logged";
}

std::string Tail(const std::string &text) { return text.size() > 600 ? text.substr(text.size() - 600) : text; }

}  // namespace

// Whatever happens to the terminal or the output, the run goes on to its end:
// every partition of the package written, rate 100, no reboot ("-w"), and the
// log holds the lines the console could not take.
TEST(TerminalSignals, RunOutlivesItsTerminalAndOutput)
{
    SANDBOX_REQUIRED();
    for (bool twoStage : {false, true}) {
        for (const Around &a : kArounds) {
            std::string name = std::string(a.name) + (twoStage ? ".TwoStage" : ".OneStage");
            SCOPED_TRACE(name);
            Sandbox sb("TerminalSignals.Outlives." + name);
            Images im;
            if (twoStage) {
                im.tool = sb.ReadFile(Sandbox::kUpdate);
            }
            // A resource archive: its pack lists names, which no console takes.
            TestZipEntry res;
            res.name = "oem/res.zip";
            res.data = "res\n";
            im.custom = TestZipArchive({res});
            PrepareDevice(sb, im);
            if (a.held) {
                HoldNandWriter(sb, "/dev/mtd5");
            }

            RunResult r = a.run(sb);
            EXPECT_EQ(Outcome(sb, im, r),
                      "status 0, mtd4 new, mtd5 new, mtd6 new, 3 writer runs, rate 100, 0 SIGTERMs, 3 writes logged")
                << Tail(r.out) << r.err;
            EXPECT_EQ(NandWriterWasHeld(sb), a.held) << r.err;
            EXPECT_EQ(ToolRuns(sb, "romburn"),
                      (std::vector<std::string>{"w /tmp/bootlogo_non.gz", "w /tmp/res_compress.tar.gz"}));
            std::string log = sb.ReadFile("/var/log/update.log");
            EXPECT_FALSE(Has(log, "killed by signal")) << log;
            EXPECT_FALSE(Has(log, "failed")) << log;
        }
    }
}

// Before the first write a Ctrl-C still ends the run at once: typed during
// the fetch it stops the update with nothing written and no reset.
TEST(TerminalSignals, CtrlCBeforeAnyWriteEndsTheRun)
{
    SANDBOX_REQUIRED();
    Sandbox sb;
    PrepareDevice(sb);
    sb.MakeDir("/srv");
    ASSERT_TRUE(WriteTestPackage(sb.Host("/srv/Program.bin"), PackageSpec(Images{})).ok);
    HttpOptions options;
    options.all.stallAfter = 0;
    options.all.stallSeconds = 60;
    StartHttp(sb, "/srv", options);

    // The watch loop starts while the worker waits for the stalled package.
    RunResult r = sb.Run({"/usr/bin/python3", kSession, "--when", "Begin to start watch!", "--do", "intr", "--",
                          Sandbox::kUpdate, "-skyfile", "http://127.0.0.1/Program.bin", "all", "-w"});
    EXPECT_EQ(r.status, 128 + SIGINT) << r.out << r.err;
    EXPECT_TRUE(sb.MtdJournal().empty());
    EXPECT_EQ(SigTerms(sb), 0);
}

// The question's terminal is raw, without signal keys: Ctrl-C is a key there
// and ends the question unanswered, so the boot loader is not written.
TEST(TerminalSignals, CtrlCAtTheBootLoaderQuestionWritesNothing)
{
    SANDBOX_REQUIRED();
    for (bool twoStage : {false, true}) {
        SCOPED_TRACE(twoStage ? "two stages" : "one stage");
        Sandbox sb(std::string("TerminalSignals.CtrlCAtTheQuestion.") + (twoStage ? "TwoStage" : "OneStage"));
        Images im;
        im.uboot = std::string(4000, 'U');
        if (twoStage) {
            im.tool = sb.ReadFile(Sandbox::kUpdate);
        }
        PrepareDevice(sb, im);
        RunResult r = sb.Run({"/usr/bin/python3", kSession, "--when", "please confirm (y/n):", "--raw", "--do", "intr",
                              "--", Sandbox::kUpdate, "-local", kUsb, "uboot", "-w"});
        EXPECT_EQ(r.status, 255) << r.out << r.err;
        EXPECT_TRUE(Has(r.out, "user quit updating u-boot.bin!")) << r.out;
        EXPECT_TRUE(Kept(sb, 1));
        EXPECT_TRUE(sb.MtdJournal().empty());
    }
}
