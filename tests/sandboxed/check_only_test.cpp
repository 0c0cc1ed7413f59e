// Check-only updates as whole runs in the device sandbox: the package fetched
// from real TFTP and FTP servers or read from a local directory, checked
// against the board and the installed version, CRC-verified and reported.
#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "package_builder.h"
#include "sandbox.h"
#include "text_match.h"
#include "sandbox_servers.h"

namespace {

constexpr const char *kBoard = "NVR-3216-K8";
constexpr const char *kInstalled = "PUB:B2116P01\nINN:KQX510R006B01\nBUILD:2026-01-02 10:11:12\n";
constexpr const char *kTftpDir = "/srv/tftp";

struct Scenario {
    std::string pubVersion = "B2116P02";
    std::vector<std::string> compat = {"NVR-0808", kBoard};
    bool wrongCrc = false;
};

TestPackageSpec PackageSpec(const Scenario &s)
{
    TestPackageSpec spec;
    spec.head = {"KQX510R006B02", "", s.pubVersion};
    spec.compat = s.compat;
    spec.records = {{"uImage", std::string(3000, 'k')}, {"Program", std::string(9000, 'p')}};
    spec.wrongCrc = s.wrongCrc;
    return spec;
}

// The device as installed, and a package for it at dir/Program.bin.
bool PrepareDevice(Sandbox &sb, const std::string &dir, const Scenario &s = {})
{
    sb.WriteFile("/.version", kInstalled);
    sb.SetProc("board_type", std::string(kBoard) + "\n");
    sb.SetProc("rmc/test", "");
    sb.MakeDir(dir);
    return WriteTestPackage(sb.Host(dir + "/Program.bin"), PackageSpec(s)).ok;
}

// The worker's lines in their order; the main thread's lines may come between.
bool InOrder(const std::string &text, const std::vector<std::string> &lines)
{
    size_t pos = 0;
    for (const std::string &line : lines) {
        pos = text.find(line, pos);
        if (pos == std::string::npos) {
            return false;
        }
        pos += line.size();
    }
    return true;
}

// The recorder's processes stand in as two long sleeps named daemon and
// core; the script reports which of them still run after the update.
std::string WithRecorderProcesses(const std::string &updateLine)
{
    return "cp /bin/sleep /tmp/daemon && cp /bin/sleep /tmp/core || exit 99; "
           "/tmp/daemon 100000 & d=$!; /tmp/core 100000 & c=$!; " +
           updateLine +
           "; st=$?; "
           "kill -0 $d 2>/dev/null && echo alive:daemon; kill -0 $c 2>/dev/null && echo alive:core; "
           "kill $d $c 2>/dev/null; exit $st";
}

}  // namespace

TEST(CheckOnly, GoodPackageOverTftp)
{
    SANDBOX_REQUIRED();
    Sandbox sb;
    ASSERT_TRUE(PrepareDevice(sb, kTftpDir));
    const std::string package = sb.ReadFile("/srv/tftp/Program.bin");
    StartTftp(sb, kTftpDir);

    RunResult r = sb.Shell(WithRecorderProcesses("/usr/bin/update -tftp 127.0.0.1 all -c"));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(InOrder(r.out, {"loading Program.bin....\n", "done!\n"})) << r.out;
    EXPECT_TRUE(Has(r.out, "alive:daemon")) << r.out;
    EXPECT_TRUE(Has(r.out, "alive:core")) << r.out;
    EXPECT_FALSE(Has(r.out, "success!")) << "a check reports no kinds as updated";
    EXPECT_EQ(SigTerms(sb), 0);
    EXPECT_EQ(sb.ReadProc("rmc/test"), "");
    // The package stays; the worker wrote no rate and no update record.
    EXPECT_TRUE(sb.ReadFile("/tmp/Program.bin") == package);
    EXPECT_FALSE(sb.Exists("/tmp/update_rate.log"));
    EXPECT_FALSE(sb.Exists("/var/runtime/log/update_record.log"));

    std::string log = sb.ReadFile("/var/log/update.log");
    EXPECT_TRUE(Has(log, "loading cmd: mkdir -p /tmp;tftp -g -r 'Program.bin' -l /tmp/Program.bin.part '127.0.0.1' "
                         "-b 8192 2>>/var/log/update.log\n"))
        << log;
    EXPECT_TRUE(Has(log, "open file:/tmp/Program.bin\n")) << log;
    EXPECT_TRUE(Has(log, "Read head crc: ")) << log;
    EXPECT_EQ(ToolRuns(sb, "tftp").size(), 1u);
}

TEST(CheckOnly, PackageRefusedByChecks)
{
    SANDBOX_REQUIRED();
    struct Case {
        const char *name;
        Scenario scenario;
        std::vector<std::string> extraArgs;
        int status;
        std::vector<std::string> out;
    } cases[] = {
        {"Corrupted",
         {.wrongCrc = true},
         {},
         252,
         {"update check crc failed.\n", "load or update failed!err:-4\n"}},
        {"OtherBoard",
         {.compat = {"NVR-0808", "NVR-3216-K9"}},
         {},
         253,
         {"Board type is not compatible.\n", "check update valid failed.\n", "load or update failed!err:-3\n"}},
        {"SameVersion",
         {.pubVersion = "B2116P01"},
         {},
         254,
         {"Local version bigger than or equal as update version, not need update!\n", "check update valid failed.\n",
          "load or update failed!err:-2\n"}},
        {"OlderVersion", {.pubVersion = "B2105P03"}, {}, 254, {"load or update failed!err:-2\n"}},
        {"SameVersionForced", {.pubVersion = "B2116P01"}, {"-f"}, 0, {"done!\n"}},
        {"OlderVersionForced", {.pubVersion = "B2105P03"}, {"-f"}, 0, {"done!\n"}},
        // Forcing never skips the board check.
        {"OtherBoardForced", {.compat = {"NVR-0808"}}, {"-f"}, 253, {"load or update failed!err:-3\n"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb(std::string("CheckOnly.Refused.") + c.name);
        ASSERT_TRUE(PrepareDevice(sb, kTftpDir, c.scenario));
        StartTftp(sb, kTftpDir);
        std::vector<std::string> argv = {Sandbox::kUpdate, "-tftp", "127.0.0.1", "all", "-c"};
        argv.insert(argv.end(), c.extraArgs.begin(), c.extraArgs.end());
        RunResult r = sb.Run(argv);

        int status = r.status;
        if (c.scenario.wrongCrc) {
            // A poll between the two publications of the failure sees -1.
            if (status == 255 && Has(r.out, "load or update failed!err:-1\n")) {
                status = 252;
            }
        }
        EXPECT_EQ(status, c.status) << r.out << r.err;
        for (const std::string &line : c.out) {
            EXPECT_TRUE(Has(r.out, line)) << line << " not in:\n" << r.out;
        }
        EXPECT_EQ(SigTerms(sb), 0) << "a check never reboots";
        if (c.status != 0) {
            // A failed check removes the package, the process count and the rate file.
            EXPECT_FALSE(sb.Exists("/tmp/Program.bin"));
            EXPECT_FALSE(sb.Exists("/tmp/psResult"));
            EXPECT_FALSE(sb.Exists("/tmp/update_rate.log"));
        } else {
            EXPECT_TRUE(sb.Exists("/tmp/Program.bin"));
        }
    }
}

TEST(CheckOnly, ServerThatNeverAnswers)
{
    SANDBOX_REQUIRED();
    // No TFTP server runs: every try of the tool waits out its own timeout in
    // real time, which the watch loop's idle limit must outlast. The check
    // and the update run side by side to keep the test short.
    auto run = [](bool check) {
        auto sb = std::make_unique<Sandbox>(check ? "CheckOnly.NoServer.Check" : "CheckOnly.NoServer.Update");
        EXPECT_TRUE(PrepareDevice(*sb, kTftpDir));
        sb->SetTimeScale(0.05);
        std::vector<std::string> argv = {Sandbox::kUpdate, "-tftp", "127.0.0.1", "all"};
        if (check) {
            argv.push_back("-c");
        }
        RunResult r = sb->Run(argv);
        return std::make_pair(std::move(sb), r);
    };
    auto checkRun = std::async(std::launch::async, run, true);
    auto updateRun = std::async(std::launch::async, run, false);
    for (auto *pending : {&checkRun, &updateRun}) {
        const bool check = pending == &checkRun;
        SCOPED_TRACE(check ? "check mode" : "update");
        auto [sb, r] = pending->get();
        EXPECT_EQ(r.status, 255) << r.out << r.err;
        EXPECT_EQ(ToolRuns(*sb, "tftp").size(), 3u);
        EXPECT_TRUE(InOrder(r.out, {"loading Program.bin....\n", "load bin file failed! please try again!\n",
                                   "Get remote bin file failed.\n", "compare version failed.\n"}))
            << r.out;
        EXPECT_FALSE(Has(r.out, "done!"));
        if (check) {
            EXPECT_TRUE(Has(r.out, "load or update failed!err:-1\n")) << r.out;
            EXPECT_EQ(SigTerms(*sb), 0);
            EXPECT_FALSE(sb->Exists("/tmp/update_rate.log"));
        } else {
            // Outside check mode a failed run reboots: init gets three SIGTERMs,
            // then the reset byte follows.
            EXPECT_TRUE(Has(r.out, "Update failed. System reboot soon...\n")) << r.out;
            EXPECT_EQ(SigTerms(*sb), 3);
            EXPECT_EQ(sb->ReadProc("rmc/test"), "r");
            EXPECT_EQ(sb->ReadFile("/tmp/update_rate.log"), "101");
            EXPECT_FALSE(Has(r.out, "success")) << r.out;
        }
    }
}

TEST(CheckOnly, FtpPasswordReachesServerAndIsNeverShown)
{
    SANDBOX_REQUIRED();
    Sandbox sb;
    const std::string password = "a b'c\"d;e $(x)";
    ASSERT_TRUE(PrepareDevice(sb, "/srv/ftp"));
    StartFtp(sb, "/srv/ftp", "installer", password);

    RunResult r = sb.Run({Sandbox::kUpdate, "-ftp", "127.0.0.1", "-u", "installer", "-p", password, "all", "-c"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::vector<std::vector<std::string>> runs = ToolRunArgs(sb, "ftpget");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], (std::vector<std::string>{"-u", "installer", "-p", password, "127.0.0.1",
                                                 "/tmp/Program.bin.part", "Program.bin"}));

    std::string log = sb.ReadFile("/var/log/update.log");
    EXPECT_TRUE(Has(log, "loading cmd: mkdir -p /tmp;ftpget -u 'installer' -p ****** '127.0.0.1' "
                         "/tmp/Program.bin.part 'Program.bin' 2>>/var/log/update.log\n"))
        << log;
    // Neither the password nor any piece of its quoted form shows anywhere.
    for (const std::string &shown : {log, r.out, r.err}) {
        EXPECT_FALSE(Has(shown, password)) << shown;
        EXPECT_FALSE(Has(shown, "c\"d;e")) << shown;
    }
}

TEST(CheckOnly, WrongFtpLoginFailsThreeTimes)
{
    SANDBOX_REQUIRED();
    Sandbox sb;
    ASSERT_TRUE(PrepareDevice(sb, "/srv/ftp"));
    StartFtp(sb, "/srv/ftp", "installer", "right");
    // The server answers a wrong login only after seconds of real time, which
    // the watch loop's idle limit must outlast.
    sb.SetTimeScale(0.05);
    RunResult r = sb.Run({Sandbox::kUpdate, "-ftp", "127.0.0.1", "-u", "installer", "-p", "wrong", "all", "-c"});
    EXPECT_EQ(r.status, 255) << r.out << r.err;
    EXPECT_EQ(ToolRuns(sb, "ftpget").size(), 3u);
    EXPECT_TRUE(Has(r.out, "load bin file failed! please try again!\n")) << r.out;
    EXPECT_FALSE(Has(sb.ReadFile("/var/log/update.log"), "wrong"));
}

TEST(CheckOnly, LocalDirectoryReadInPlace)
{
    SANDBOX_REQUIRED();
    Sandbox sb;
    // /mnt/usb lies on the root's disk, not on a RAM file system.
    ASSERT_TRUE(PrepareDevice(sb, "/mnt/usb dir"));
    const std::string package = sb.ReadFile("/mnt/usb dir/Program.bin");

    RunResult r = sb.Run({Sandbox::kUpdate, "-local", "/mnt/usb dir", "all", "-c"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(Has(r.out, "loading Program.bin....")) << r.out;
    EXPECT_TRUE(ToolRuns(sb, "tftp").empty());
    EXPECT_TRUE(ToolRuns(sb, "ftpget").empty());
    EXPECT_FALSE(sb.Exists("/tmp/Program.bin"));
    EXPECT_TRUE(sb.ReadFile("/mnt/usb dir/Program.bin") == package);
    EXPECT_TRUE(Has(sb.ReadFile("/var/log/update.log"), "open file:/mnt/usb dir/Program.bin\n"));
    // "-local" asks for a reboot, but a check never reboots.
    EXPECT_EQ(SigTerms(sb), 0);
}

TEST(CheckOnly, BootLoaderConfirmationOnTheConsole)
{
    SANDBOX_REQUIRED();
    struct Case {
        const char *keys;
        Scenario scenario;
        int status;
        const char *line;
    } cases[] = {
        {"y\r", {}, 0, "check only: boot env left unchanged.\n"},
        {"yes\r", {}, 0, "check only: boot env left unchanged.\n"},
        {"n\r", {}, 255, "\r\nuser quit updating u-boot.bin!\n"},
        {"Y\r", {}, 255, "\r\nuser quit updating u-boot.bin!\n"},
        // The operator is asked before the board check refuses the package.
        {"y\r", {.compat = {"NVR-0808"}}, 253, "Board type is not compatible.\n"},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.keys) + " case " + std::to_string(index));
        Sandbox sb("CheckOnly.Confirm." + std::to_string(index++));
        ASSERT_TRUE(PrepareDevice(sb, kTftpDir, c.scenario));
        StartTftp(sb, kTftpDir);
        // "-loop": a run that is not a first stage asks on its own console.
        RunResult r = sb.RunWithPty({Sandbox::kUpdate, "-tftp", "127.0.0.1", "u-boot", "-c", "-loop"}, c.keys,
                                    "please confirm (y/n):");
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_TRUE(Has(r.out, "warning: it will be a risk to update u-boot!")) << r.out;
        std::string log = sb.ReadFile("/var/log/update.log");
        EXPECT_TRUE(Has(c.status == 0 ? log : r.out, c.line)) << r.out << log;
        // Checked only: the boot environment is never rewritten, whatever the answer.
        EXPECT_FALSE(Has(r.out, "envcrc")) << r.out;
        EXPECT_TRUE(sb.MtdJournal().empty()) << "nothing touches flash";
        EXPECT_EQ(SigTerms(sb), 0);
    }
}

TEST(CheckOnly, FirstStageAsksNothing)
{
    SANDBOX_REQUIRED();
    Sandbox sb;
    ASSERT_TRUE(PrepareDevice(sb, kTftpDir));
    StartTftp(sb, kTftpDir);
    // Without "-loop" the run is a first stage: its second stage would ask.
    RunResult r = sb.Run({Sandbox::kUpdate, "-tftp", "127.0.0.1", "u-boot", "-c"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(Has(r.out, "warning: it will be a risk")) << r.out;
    EXPECT_FALSE(Has(r.out, "please confirm")) << r.out;
}

TEST(CheckOnly, FetchRecoversOnTheThirdTry)
{
    SANDBOX_REQUIRED();
    Sandbox sb;
    ASSERT_TRUE(PrepareDevice(sb, kTftpDir));
    StartTftp(sb, kTftpDir);
    SetToolFailure(sb, "tftp", 1, 2);
    RunResult r = sb.Run({Sandbox::kUpdate, "-tftp", "127.0.0.1", "all", "-c"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(ToolRuns(sb, "tftp").size(), 3u);
    EXPECT_TRUE(InOrder(r.out, {"loading Program.bin....\n", "done!\n"})) << r.out;
    // The tool's error output goes to the update log.
    EXPECT_TRUE(Has(sb.ReadFile("/var/log/update.log"), "tftp: failing as told (status 1)"));
}

TEST(CheckOnly, AnUpdateStopsTheRecorderProcessesACheckDoesNot)
{
    SANDBOX_REQUIRED();
    Sandbox sb;
    ASSERT_TRUE(PrepareDevice(sb, kTftpDir));
    StartTftp(sb, kTftpDir);
    // Not a check: the worker stops daemon and core before its install steps,
    // whatever those steps then do.
    RunResult r = sb.Shell(WithRecorderProcesses("/usr/bin/update -tftp 127.0.0.1 all -w"));
    EXPECT_FALSE(Has(r.out, "alive:daemon")) << r.out;
    EXPECT_FALSE(Has(r.out, "alive:core")) << r.out;
    EXPECT_FALSE(Has(r.out, "update check crc failed")) << r.out;
}
