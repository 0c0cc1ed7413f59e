// Runners, system actions, the rate file and the watch loop, run through the
// engine probe inside the device sandbox: they touch /tmp, process 1,
// /proc/rmc/test and /dev/mtd0.
#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sandbox.h"

namespace {

std::string Probe() { return ENGINE_PROBE_PATH; }

// Shell line run inside the sandbox with the probe as $P.
RunResult RunScript(Sandbox &sb, const std::string &script)
{
    // The path sits between single quotes, so it may hold blanks but no single quote. Scripts must
    // write "$P" in double quotes to keep it one word.
    return sb.Shell("P='" + Probe() + "'; " + script);
}

// A size of 16 MiB is 0x1000000, the length the unlock test looks for in the journal. A different
// size here has to be changed there too.
MtdSpec NorChip()
{
    MtdSpec spec;
    spec.index = 0;
    spec.size = 16 * 1024 * 1024;
    spec.eraseSize = 64 * 1024;
    return spec;
}

}  // namespace

TEST(RunnerSandbox, CountPidCountsRunningProcessesByQuotedName)
{
    SANDBOX_REQUIRED();
    Sandbox sb("countpid");
    sb.SetTimeScale(1);
    // The processes to count must have started their programs first: a
    // child still running the shell is not counted, however long load delays it.
    const std::string up = "up() { for p; do while [ \"$(readlink /proc/$p/exe)\" = \"$(readlink /proc/$$/exe)\" ]; "
                           "do sleep 0.01; done; done; }; ";
    // Two processes whose name has a blank, one of another name.
    RunResult r = RunScript(sb, up +
                                "cp /bin/sleep '/tmp/nap per'; cp /bin/sleep /tmp/napx; "
                                "'/tmp/nap per' 30 & a=$!; '/tmp/nap per' 30 & b=$!; /tmp/napx 30 & c=$!; "
                                "up $a $b $c; "
                                "\"$P\" countpid 'nap per'; \"$P\" countpid napx; \"$P\" countpid engine_probe; "
                                // A path counts the processes of its base name.
                                "\"$P\" countpid '/usr/bin/nap per'; \"$P\" countpid \"$P\"; "
                                "ls /tmp/psResult 2>/dev/null; "
                                "\"$P\" countpid \"x'; touch /tmp/pwned; '\"; ls /tmp/psResult; "
                                "kill $a $b $c");
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("count 2\ncount 1\ncount 1\ncount 2\ncount 1\ncount -1\n/tmp/psResult\n", r.out);
    EXPECT_FALSE(sb.Exists("/tmp/pwned"));

    // A name whose line is longer than the usual 256 bytes is run whole.
    std::string longName(250, 'n');
    r = RunScript(sb, up + "cp /bin/sleep /tmp/" + longName + "; /tmp/" + longName + " 30 & a=$!; up $a; \"$P\" countpid " +
                          longName + "; kill $a");
    EXPECT_EQ("count 1\n", r.out) << r.err;
}

TEST(RunnerSandbox, RebootSignalsInitThriceThenWritesResetByte)
{
    SANDBOX_REQUIRED();
    // At half speed a second of test time leaves half a real second for
    // load to delay a wake-up; both cases run side by side to keep it short.
    constexpr double kScale = 0.5;
    auto run = [](bool bResetFile) {
        auto sb = std::make_unique<Sandbox>(bResetFile ? "reboot" : "reboot-noreset");
        if (bResetFile) {
            sb->SetProc("rmc/test", "");
        }
        sb->SetTimeScale(kScale);
        RunResult r = sb->Run({Probe(), "reboot"});
        return std::make_pair(std::move(sb), r);
    };
    auto withReset = std::async(std::launch::async, run, true);
    auto withoutReset = std::async(std::launch::async, run, false);
    for (auto *pending : {&withReset, &withoutReset}) {
        const bool bResetFile = pending == &withReset;
        SCOPED_TRACE(bResetFile ? "reset file" : "no reset file");
        auto [sb, r] = pending->get();
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ("returned\n", r.out);
        EXPECT_EQ("", r.err);
        std::vector<SignalEvent> sigs = sb->Signals();
        std::string shown;
        for (const auto &sig : sigs) {
            shown += std::to_string(sig.signo) + "@" + std::to_string(sig.seconds) + " ";
        }
        ASSERT_EQ(3u, sigs.size()) << shown;
        for (const auto &sig : sigs) {
            EXPECT_EQ(SIGTERM, sig.signo) << shown;
        }
        // After 6, 2 and 1 s. Init notes a signal when it gets to it, so
        // the times since the start are exact lower bounds (the journal
        // rounds to a millisecond), and a pause may look shorter by init's
        // delay, allowed a tenth of a real second. A pause a second too long
        // fails; the first signal also waits for the probe to start.
        const double rounding = 0.01;
        const double noted = 0.1 / kScale;
        const double since[] = {6, 8, 9};
        const double want[] = {6, 2, 1};
        const double slack[] = {2, 0.9, 0.9};
        for (int i = 0; i < 3; i++) {
            const double gap = sigs[i].seconds - (i > 0 ? sigs[i - 1].seconds : 0);
            EXPECT_GE(sigs[i].seconds, since[i] - rounding) << "signal " << i << ": " << shown;
            EXPECT_GE(gap, want[i] - noted) << "pause " << i << ": " << shown;
            EXPECT_LT(gap, want[i] + slack[i]) << "pause " << i << ": " << shown;
        }
        if (bResetFile) {
            EXPECT_EQ("r", sb->ReadProc("rmc/test"));
        }
    }
}

// Each block has its own sandbox, so a chip or journal from one case cannot leak into the next.
// The argument 3 leads to flash type 1 and the unlock, while "default" leads to type 2 and must
// leave the chip alone.
TEST(RunnerSandbox, UnlockFlashOnNorOnly)
{
    SANDBOX_REQUIRED();
    {
        Sandbox sb("unlock-nor");
        sb.AddMtd(NorChip());
        RunResult r = sb.Run({Probe(), "unlock", "3"});
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ("flash type 1\nunlock flash success!\n", r.out);
        std::string journal;
        for (const auto &line : sb.MtdJournal()) {
            journal += line + "\n";
        }
        // The range starts at 0 and spans 0x1000000 bytes, the full size of NorChip. A search is
        // used so that other journal lines do not matter.
        EXPECT_NE(std::string::npos, journal.find("/dev/mtd0 MEMUNLOCK start=0x0 length=0x1000000 = 0")) << journal;
    }
    {
        Sandbox sb("unlock-nor-missing");
        RunResult r = sb.Run({Probe(), "unlock", "3"});
        EXPECT_EQ("flash type 1\nfailed to open /dev/mtd0, error No such file or directory!\n", r.out);
    }
    {
        Sandbox sb("unlock-board-in-use");
        sb.AddMtd(NorChip());
        RunResult r = sb.Run({Probe(), "unlock", "default"});
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ("flash type 2\n", r.out);
        // A chip is present here, so an empty journal means that the probe left it alone, not that
        // there was nothing to reach.
        EXPECT_TRUE(sb.MtdJournal().empty()) << ::testing::PrintToString(sb.MtdJournal());
    }
}

// With -url, the published rate is the mean of download rate and update rate, rounded down: 100
// and 85 give 92, 37 and 0 give 18. Without -url the value is published as it is. The value 101
// marks failure: the file gets 101, err becomes -1 and the rate keeps its last value, so it shows
// 100 after 100 but 0 after 0.
TEST(RunnerSandbox, RateFileAndDownloadMerge)
{
    SANDBOX_REQUIRED();
    // In "too-small" the first call reports error 2 and removes the state file, so the second call
    // finds none and reports 4, as "absent" does. A missing DownladRate field counts as 0. In
    // "failed-not-read" the value 101 is published without looking at the state file, which
    // therefore stays.
    struct Case {
        const char *name;
        const char *stat;                // download state file, null: absent
        std::vector<std::string> args;   // probe arguments after "rate"
        const char *out;
        bool statLeft;                   // state file still there afterwards
    } cases[] = {
        {"plain", nullptr, {"20", "0", "101"},
         "20 file=20 rate=20 err=0 finish=0\n0 file=0 rate=0 err=0 finish=0\n101 file=101 rate=0 err=-1 finish=0\n",
         false},
        {"merged", "Stat:0,DownladRate:100", {"-url", "http://h/p", "20", "60", "70", "80", "85", "99", "100", "101"},
         "20 file=60 rate=60 err=0 finish=0\n60 file=80 rate=80 err=0 finish=0\n70 file=85 rate=85 err=0 finish=0\n"
         "80 file=90 rate=90 err=0 finish=0\n85 file=92 rate=92 err=0 finish=0\n99 file=99 rate=99 err=0 finish=0\n"
         "100 file=100 rate=100 err=0 finish=0\n101 file=101 rate=100 err=-1 finish=0\n",
         true},
        {"downloading", "Stat:0,DownladRate:37", {"-url", "http://h/p", "0"}, "0 file=18 rate=18 err=0 finish=0\n", true},
        {"initialised", "Stat:1,DownladRate:0", {"-url", "http://h/p", "60"}, "60 file=30 rate=30 err=0 finish=0\n", true},
        {"missing-field", "Stat:1", {"-url", "http://h/p", "60"}, "60 file=30 rate=30 err=0 finish=0\n", true},
        {"too-small", "Stat:2,DownladRate:50", {"-url", "http://h/p", "50", "60"},
         "Download failed err is[2]\n50 file=101 rate=0 err=-1 finish=0\n"
         "Download failed err is[4]\n60 file=101 rate=0 err=-1 finish=0\n",
         false},
        {"absent", nullptr, {"-url", "http://h/p", "10"}, "Download failed err is[4]\n10 file=101 rate=0 err=-1 finish=0\n",
         false},
        {"failed-not-read", "Stat:2,DownladRate:50", {"-url", "http://h/p", "101"}, "101 file=101 rate=0 err=-1 finish=0\n",
         true},
    };
    for (const auto &c : cases) {
        Sandbox sb(std::string("rate-") + c.name);
        // The package is laid down in each case so that its removal after a failed download can be
        // seen.
        sb.WriteFile("/tmp/Program.bin", "package");
        if (c.stat != nullptr) {
            sb.WriteFile("/tmp/download_stat.log", c.stat);
        }
        std::vector<std::string> argv = {Probe(), "rate"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        RunResult r = sb.Run(argv);
        EXPECT_EQ(0, r.status) << c.name << r.err;
        EXPECT_EQ(c.out, r.out) << c.name;
        EXPECT_EQ(c.statLeft, sb.Exists("/tmp/download_stat.log")) << c.name;
        // The expected output decides this check: a reported download failure deletes the package,
        // while an update failure through 101 keeps it.
        bool bFailedDownload = std::string(c.out).find("Download failed") != std::string::npos;
        EXPECT_EQ(!bFailedDownload, sb.Exists("/tmp/Program.bin")) << c.name;
    }
}

TEST(RunnerSandbox, FailureCodesAndUnwritableRateFile)
{
    SANDBOX_REQUIRED();
    Sandbox sb("fail");
    // The earlier calls have left a rate file, so it must be removed before mkdir can take its
    // name. A directory cannot be opened for writing whatever the user's rights; the rate in
    // memory still becomes 20, and the file shows as "-". A failure code of 0 is published as -1,
    // so that a failure never looks like success.
    RunResult r = RunScript(sb,
                                "\"$P\" fail -4; \"$P\" fail 0; \"$P\" merge-null; "
                                "rm -f /tmp/update_rate.log; mkdir /tmp/update_rate.log; \"$P\" rate 20");
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("-4 file=101 rate=0 err=-4 finish=0\n0 file=101 rate=0 err=-1 finish=0\ndone\n"
              "20 file=- rate=20 err=0 finish=0\n",
              r.out);
}

TEST(RunnerSandbox, WatchLoopEndings)
{
    SANDBOX_REQUIRED();
    struct Case {
        std::vector<std::string> events;
        const char *out;
    } cases[] = {
        // Ends at the first poll that sees 100; 99 alone does not end it.
        {{"0:rate=99", "3:rate=100"}, "Begin to start watch!\nresult 0 polls 3\n"},
        // Error code first, even with rate 100.
        {{"0:rate=100", "0:err=-4"}, "Begin to start watch!\nerr:-4!\nresult -4 polls 0\n"},
        {{"7:err=-2"}, "Begin to start watch!\nerr:-2!\nresult -2 polls 7\n"},
        {{"5:finish"}, "Begin to start watch!\nresult 0 polls 5\n"},
        // Nothing published: -5 after the 601st poll.
        {{}, "Begin to start watch!\nresult -5 polls 601\n"},
        // A rise seen at the first poll, then 601 idle polls; equal rates count as idle.
        {{"0:rate=10", "100:rate=10", "200:rate=5"}, "Begin to start watch!\nresult -5 polls 602\n"},
        // A rise every 600 polls never times out.
        {{"0:rate=10", "600:rate=11", "1200:rate=12", "1800:rate=100"}, "Begin to start watch!\nresult 0 polls 1800\n"},
        // A long step marked busy holds the idle count; the limit runs again after it.
        {{"0:rate=20", "5:busy=1200", "1000:busy=0"}, "Begin to start watch!\nresult -5 polls 1601\n"},
        // Nested steps: the larger ceiling holds.
        {{"0:busy=1200", "0:busy=6601", "10:busy=0", "2000:busy=0", "2000:busy=0"},
         "Begin to start watch!\nresult -5 polls 2601\n"},
        {{"0:busy=1200", "700:err=-3"}, "Begin to start watch!\nerr:-3!\nresult -3 polls 700\n"},
        // A busy step that never ends fails after its ceiling, counted from
        // its start or the last rise; the next step counts afresh.
        {{"0:rate=20", "5:busy=1200"}, "Begin to start watch!\nresult -5 polls 1206\n"},
        {{"0:busy=1200", "1000:rate=10"}, "Begin to start watch!\nresult -5 polls 2202\n"},
        {{"0:busy=1200", "1000:busy=0", "1000:busy=1200"}, "Begin to start watch!\nresult -5 polls 2201\n"},
    };
    for (const auto &c : cases) {
        Sandbox sb("watch");
        sb.SetTimeScale(0.0001);
        std::vector<std::string> argv = {Probe(), "watch"};
        argv.insert(argv.end(), c.events.begin(), c.events.end());
        RunResult r = sb.Run(argv);
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ(c.out, r.out) << ::testing::PrintToString(c.events);
    }
}

TEST(RunnerSandbox, RelocateSelfReexecutesFromTmp)
{
    SANDBOX_REQUIRED();
    Sandbox sb("relocate");
    // From a short path: the link read takes at most 63 characters.
    RunResult r = RunScript(sb, "cp \"$P\" /tmp/probe; /tmp/probe relocate a 'b c'");
    EXPECT_EQ(0, r.status) << r.err;
    // Same process, same arguments, now running as the copy.
    std::string pid;
    // The cut below counts from the end of "pid ", so it means nothing unless the output starts
    // with that text.
    ASSERT_EQ(0u, r.out.find("pid "));
    pid = r.out.substr(4, r.out.find(' ', 4) - 4);
    // The same pid on both lines shows an exec, not a new process. "relocate 0" appears once
    // because a successful exec does not return; it is the copy, already in place, that prints it.
    EXPECT_EQ("pid " + pid + " exe /tmp/probe args a b c\npid " + pid + " exe /tmp/memupdate args a b c\nrelocate 0\n",
              r.out);
    EXPECT_TRUE(sb.Exists("/tmp/memupdate"));
}

TEST(RunnerSandbox, RelocateSelfStaysAsToolOrRefusesLongPath)
{
    SANDBOX_REQUIRED();
    Sandbox sb("relocate-tool");
    // Together with "/tmp/" and "/probe" this makes 5 + 60 + 6 = 71 characters, over the 63 the
    // link read can take.
    std::string longDir = "/tmp/" + std::string(60, 'd');
    // The order of the redirections matters: errors go to the pipe and normal output is dropped. A
    // count of 1 is thus the error line of ls, meaning that no /tmp/memupdate was made.
    RunResult r = RunScript(sb,
                                "cp \"$P\" /tmp/busybox; /tmp/busybox relocate x; ls /tmp/memupdate 2>&1 >/dev/null | wc -l; "
                                "mkdir -p " + longDir + "; cp \"$P\" " + longDir + "/probe; " + longDir + "/probe relocate y");
    EXPECT_EQ(0, r.status) << r.err;
    // The pid is not known beforehand, so the first line is split off and the rest can be compared
    // from its start.
    std::string pidLine = r.out.substr(0, r.out.find('\n') + 1);
    EXPECT_NE(std::string::npos, pidLine.find(" exe /tmp/busybox args x\n"));
    std::string rest = r.out.substr(pidLine.size());
    EXPECT_EQ(0u, rest.find("relocate 0\n1\n")) << r.out;
    EXPECT_NE(std::string::npos, rest.find("read update link failed, error: File name too long\nrelocate -1\n")) << r.out;
}
