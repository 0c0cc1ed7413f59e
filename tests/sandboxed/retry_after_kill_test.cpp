// A run killed (SIGKILL of its whole process tree) or failed part-way, then
// the same update again without a reboot, as a technician retries: the retry
// succeeds as the first try would have, whatever the first one left in /tmp.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "random_bytes.h"
#include "sandbox.h"
#include "sandbox_board.h"
#include "sandbox_servers.h"
#include "temp_dir.h"
#include "text_match.h"

namespace fs = std::filesystem;
using namespace board_device;

namespace {

constexpr const char *kWebDir = "/srv/www";
constexpr const char *kTftpDir = "/srv/tftp";
constexpr const char *kFtpDir = "/srv/ftp";

// Shell lines that start cmd in a session of its own, wait (in real time)
// until the shell test ready holds, then kill the session's every process.
std::string KillWhen(const std::string &cmd, const std::string &ready, const std::string &outFile)
{
    return "setsid " + cmd + " > " + outFile + " 2>&1 &\n" +
           "pid=$!\n"
           "n=0\n"
           "until " + ready + "; do\n"
           "  n=$((n + 1)); [ $n -lt 6000 ] || { echo 'never ready' >&2; exit 99; }\n"
           "  SANDBOX_TIME_SCALE=1 sleep 0.01\n"
           "done\n"
           "kill -9 -$pid\n"
           "wait $pid\n";
}

// The package's bytes lie in no file of /tmp: no copy of it was left behind.
void ExpectNoPackageCopyInTmp(const Sandbox &sb, const std::string &package)
{
    for (const fs::directory_entry &e : fs::recursive_directory_iterator(sb.Host("/tmp"))) {
        if (e.is_regular_file() && !e.is_symlink() && e.file_size() == package.size()) {
            EXPECT_NE(TempDir::Read(e.path()), package) << e.path();
        }
    }
}

}  // namespace

// Killed inside the second stage while the NAND writer runs on the kernel
// partition: the retry writes every partition and leaves no package copy.
TEST(RetryAfterKill, SecondStageKilledWhileWritingTheKernel)
{
    SANDBOX_REQUIRED();
    Sandbox sb;
    Images im;
    im.tool = sb.ReadFile(Sandbox::kUpdate);
    PrepareDevice(sb, im);
    const std::string package = sb.ReadFile(std::string(kUsb) + "/Program.bin");
    sb.MakeDir(kTftpDir);
    sb.WriteFile(std::string(kTftpDir) + "/Program.bin", package);
    StartTftp(sb, kTftpDir);
    // While /run/hold-mtd4 exists the writer of mtd4 announces itself and waits.
    sb.WriteFile("/usr/sbin/nandwrite-real", sb.ReadFile("/usr/sbin/nandwrite"), 0755);
    sb.WriteFile("/usr/sbin/nandwrite",
                 "#!/bin/sh\n"
                 "case \" $* \" in *' /dev/mtd4 '*) [ -e /run/hold-mtd4 ] && { : > /run/writer-holds; exec sleep 100000; } ;; esac\n"
                 "exec /usr/sbin/nandwrite-real \"$@\"\n",
                 0755);
    sb.WriteFile("/run/hold-mtd4", "");

    const std::string update = std::string(Sandbox::kUpdate) + " -tftp 127.0.0.1 uImage program -w";
    RunResult r = sb.Shell(KillWhen(update, "[ -e /run/writer-holds ]", "/run/killed.out") +
                           "rm /run/hold-mtd4\n"
                           "exec " + update);
    const std::string killed = sb.ReadFile("/run/killed.out");
    ASSERT_TRUE(Has(killed, "/tmp/busybox flash_eraseall /dev/mtd4")) << killed;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(Has(r.out, "update check crc failed.")) << r.out;
    EXPECT_EQ(Count(r.out, "Launch update cmd ("), 2) << r.out;
    EXPECT_TRUE(sb.ReadMtd(4) == Filled(im.kernel, kPart)) << "kernel not written";
    EXPECT_TRUE(sb.ReadMtd(5) == Filled(im.program, kPart)) << "program not written";
    EXPECT_EQ(sb.ReadFile("/tmp/update_rate.log"), "100");
    ExpectNoPackageCopyInTmp(sb, package);
}

// Killed while the web server has stalled after the first bytes of the
// package, or after most of its head and records: the retry downloads it
// again and installs it.
TEST(RetryAfterKill, KilledDuringADownload)
{
    SANDBOX_REQUIRED();
    for (long stallAfter : {1000L, 500000L}) {
        SCOPED_TRACE(stallAfter);
        Sandbox sb("RetryAfterKill.KilledDuringADownload." + std::to_string(stallAfter));
        Images im;
        im.kernel = RandomBytes(300000, 1);
        im.program = RandomBytes(300000, 2);
        PrepareDevice(sb, im);
        const std::string package = sb.ReadFile(std::string(kUsb) + "/Program.bin");
        sb.MakeDir(kWebDir);
        sb.WriteFile(std::string(kWebDir) + "/Program.bin", package);
        HttpOptions options;
        options.all.stallAfter = stallAfter;  // the first request only
        StartHttp(sb, kWebDir, options);

        const std::string update =
            std::string(Sandbox::kUpdate) + " -skyfile http://127.0.0.1/Program.bin uImage program -w";
        // Every byte before the stall has reached /tmp, under whatever name.
        const std::string arrived =
            "[ \"$(cat /tmp/Program.bin* 2>/dev/null | wc -c)\" -ge " + std::to_string(stallAfter) + " ]";
        RunResult r = sb.Shell(KillWhen(update, arrived, "/run/killed.out") + "exec " + update);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(sb.ReadMtd(4) == Filled(im.kernel, kPart)) << "kernel not written";
        EXPECT_TRUE(sb.ReadMtd(5) == Filled(im.program, kPart)) << "program not written";
        std::vector<HttpRequest> requests = HttpRequests(sb);
        EXPECT_EQ(requests.size(), 2u) << r.out;
        if (requests.size() == 2) {
            EXPECT_EQ(requests[1].range, "-");
            EXPECT_EQ(requests[1].status, 200);
        }
        ExpectNoPackageCopyInTmp(sb, package);
    }
}

// Killed while the package is being made in /tmp for the run: fetched over
// TFTP (the client holds part-way) or copied there for the hand-over to the
// package's tool (a cp that holds after the first bytes). No /tmp/Program.bin
// is left, and a later web update downloads the package and installs it.
TEST(RetryAfterKill, KilledWhileThePackageIsMade)
{
    SANDBOX_REQUIRED();
    struct Case {
        const char *name;
        std::string args;  // of the killed run
        const char *hold;  // the file that holds it, with its content
        const char *holdContent;
        const char *held;  // appears once it holds
    } cases[] = {
        {"TftpFetch", "-tftp 127.0.0.1 uImage program -w", "/var/sandbox-tools/tftp.hold", "1000",
         "/var/sandbox-tools/tftp.held"},
        {"PackageCopy", std::string("-local ") + kUsb + " uImage program -w", "/run/hold-cp", "", "/run/cp-holds"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb(std::string("RetryAfterKill.KilledWhileThePackageIsMade.") + c.name);
        Images im;
        im.tool = sb.ReadFile(Sandbox::kUpdate);
        PrepareDevice(sb, im);
        const std::string package = sb.ReadFile(std::string(kUsb) + "/Program.bin");
        for (const char *dir : {kTftpDir, kWebDir}) {
            sb.MakeDir(dir);
            sb.WriteFile(std::string(dir) + "/Program.bin", package);
        }
        StartTftp(sb, kTftpDir);
        StartHttp(sb, kWebDir);
        // A copy into /tmp's package name holds after its first bytes.
        sb.WriteFile("/usr/bin/cp-real", TempDir::Read("/usr/bin/cp"), 0755);
        sb.WriteFile("/usr/bin/cp",
                     "#!/bin/sh\nfor a; do src=$dst; dst=$a; done\n"
                     "case $dst in /tmp/Program.bin*) [ -e /run/hold-cp ] && {\n"
                     "  head -c 1000 \"$src\" > \"$dst\"; : > /run/cp-holds; exec sleep 100000; } ;; esac\n"
                     "exec /usr/bin/cp-real \"$@\"\n",
                     0755);
        sb.WriteFile(c.hold, c.holdContent);

        const std::string killed = std::string(Sandbox::kUpdate) + " " + c.args;
        const std::string retry =
            std::string(Sandbox::kUpdate) + " -skyfile http://127.0.0.1/Program.bin uImage program -w";
        RunResult r = sb.Shell(KillWhen(killed, std::string("[ -e ") + c.held + " ]", "/run/killed.out") +
                               "rm -f " + c.hold + "\n"
                               "ls -a /tmp > /run/tmp-after-kill\n"
                               "exec " + retry);
        const std::string left = sb.ReadFile("/run/tmp-after-kill");
        EXPECT_FALSE(Has("\n" + left, "\nProgram.bin\n")) << left;
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_FALSE(Has(r.out, "Read image file failed.")) << r.out;
        EXPECT_TRUE(sb.ReadMtd(4) == Filled(im.kernel, kPart)) << "kernel not written";
        EXPECT_TRUE(sb.ReadMtd(5) == Filled(im.program, kPart)) << "program not written";
        EXPECT_EQ(HttpRequests(sb).size(), 1u) << "the retry downloads the package";
        ExpectNoPackageCopyInTmp(sb, package);
    }
}

namespace {

// A shell line that gives the RAM file system at /tmp a size of bytes, as
// the sandbox mounted it otherwise (the mount tool is a stand-in there).
std::string ResizeTmp(uint64_t bytes)
{
    return "python3 -c 'import ctypes, os, sys\n"
           "libc = ctypes.CDLL(None, use_errno=True)\n"
           "MS_NOSUID, MS_NODEV, MS_REMOUNT = 2, 4, 32\n"
           "if libc.mount(b\"tmpfs\", b\"/tmp\", b\"tmpfs\", MS_REMOUNT | MS_NOSUID | MS_NODEV, sys.argv[1].encode()):\n"
           "    sys.exit(\"resize /tmp: \" + os.strerror(ctypes.get_errno()))' size=" +
           std::to_string(bytes) + "\n";
}

}  // namespace

// /tmp, a small RAM file system, fills up during one step of the run: the
// run fails and reports it, nothing cut short stays behind, and once /tmp is
// larger the same update succeeds.
TEST(RetryAfterKill, TmpFillingUpFailsTheRunAndLeavesNothingCut)
{
    SANDBOX_REQUIRED();
    struct Case {
        const char *name;
        bool tool;          // the package carries its own update tool
        std::string args;   // after the update command
        const char *cut;    // the file being made when /tmp filled up
        const char *whole;  // what it holds when made whole (in the root), empty: nothing of it may stay
        const char *failure;
    } cases[] = {
        {"CopyToBusybox", false, std::string("-local ") + kUsb + " uImage -w", "/tmp/busybox", Sandbox::kUpdate,
         "exec cmd cp  -f"},
        {"ToolUnpack", true, std::string("-local ") + kUsb + " uImage -w", "/tmp/busybox", Sandbox::kUpdate,
         "write new file fail"},
        {"FtpFetch", false, "-ftp 127.0.0.1 -u installer -p secret uImage -w", "/tmp/Program.bin", "",
         "load bin file failed! please try again!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb(std::string("RetryAfterKill.TmpFillingUp.") + c.name);
        Images im;
        im.kernel = RandomBytes(900000, 3);
        if (c.tool) {
            im.tool = sb.ReadFile(Sandbox::kUpdate);
        }
        PrepareDevice(sb, im);
        sb.MakeDir(kFtpDir);
        sb.WriteFile(std::string(kFtpDir) + "/Program.bin", sb.ReadFile(std::string(kUsb) + "/Program.bin"));
        StartFtp(sb, kFtpDir, "installer", "secret");
        sb.AddTmpfs("/tmp");
        // A fetch tool that leaves what it wrote when it fails.
        sb.WriteFile("/var/sandbox-tools/ftpget.keep-cut", "");
        // Room for the relocated engine and a little more: a second copy of
        // it is cut inside its code, the package inside its first image.
        const uint64_t exeSize = sb.ReadFile(Sandbox::kUpdate).size();
        const std::string update = std::string(Sandbox::kUpdate) + " " + c.args;

        RunResult r = sb.Shell(ResizeTmp(exeSize + (64u << 10)) + update + " > /run/failed.out 2>&1\n" +
                               "echo $? > /run/failed.status\n"
                               "mkdir /run/tmp-after-failure\n"
                               "for f in update_rate.log busybox Program.bin; do\n"
                               "  [ ! -e /tmp/$f ] || cp -a /tmp/$f /run/tmp-after-failure/\n"
                               "done\n" +
                               ResizeTmp(64u << 20) + "exec " + update);
        const std::string failed = sb.ReadFile("/run/failed.out");
        EXPECT_NE(sb.ReadFile("/run/failed.status"), "0\n") << failed;
        EXPECT_TRUE(Has(failed, c.failure)) << failed;
        // The failure is published: there was room for the rate again.
        EXPECT_EQ(sb.ReadFile("/run/tmp-after-failure/update_rate.log"), "101") << failed;
        const std::string left = std::string("/run/tmp-after-failure/") + fs::path(c.cut).filename().string();
        EXPECT_FALSE(sb.Exists(left + ".part")) << "a partial file stays";
        if (*c.whole == '\0') {
            EXPECT_FALSE(sb.Exists(left));
        } else if (sb.Exists(left)) {
            EXPECT_TRUE(sb.ReadFile(left) == sb.ReadFile(c.whole)) << left << " is cut";
        }

        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(sb.ReadMtd(4) == Filled(im.kernel, kPart)) << "kernel not written\n" << r.out;
    }
}

// The package's tool is put in place by a rename, which also works on the
// file a process runs from: a tool that hands its words over again, running
// as /tmp/busybox, must still not replace itself and start a third stage.
TEST(RetryAfterKill, ToolNotKnowingItsWordsStartsNoThirdStage)
{
    SANDBOX_REQUIRED();
    Sandbox sb;
    Images im;
    im.tool = sb.ReadFile(Sandbox::kUpdate);
    PrepareDevice(sb, im);

    RunResult r = sb.Run({Sandbox::kUpdate, "-local", kUsb, "uImage", "bogus", "-w"}, {}, 60);
    EXPECT_FALSE(r.timedOut);
    EXPECT_NE(r.status, 0) << r.out << r.err;
    // One launch line, and the report that it failed.
    EXPECT_EQ(Count(r.out, "-loop)\n"), 1) << r.out;
    EXPECT_EQ(Count(r.out, "RelocateUpdate failed.\n"), 1) << r.out;
    EXPECT_TRUE(sb.ReadFile("/tmp/busybox") == im.tool);
    EXPECT_TRUE(Kept(sb, 4));
}

// A run killed between making a file under its partial name and renaming it
// leaves the partial name behind, here the link to the device's /tmp/update
// that a killed "ln -s" made: the retry neither fails on it nor writes
// through it into the file it names.
TEST(RetryAfterKill, PartialNameLeftByAKilledRunIsReplaced)
{
    SANDBOX_REQUIRED();
    struct Case {
        const char *name;
        bool tool;  // the package carries its own update tool
    } cases[] = {
        {"LinkToTheDeviceTool", false},
        {"ToolUnpack", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb(std::string("RetryAfterKill.PartialName.") + c.name);
        Images im;
        const std::string engine = sb.ReadFile(Sandbox::kUpdate);
        if (c.tool) {
            im.tool = engine;
        }
        PrepareDevice(sb, im);
        // The device's own tool: the engine with bytes of its own behind it.
        const std::string deviceTool = engine + "device tool";
        sb.WriteFile("/tmp/update", deviceTool, 0755);

        RunResult r = sb.Shell("ln -s /tmp/update /tmp/busybox.part\n"
                               "exec " + std::string(Sandbox::kUpdate) + " -local " + kUsb + " uImage -w");
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(sb.ReadMtd(4) == Filled(im.kernel, kPart)) << "kernel not written\n" << r.out;
        EXPECT_TRUE(sb.ReadFile("/tmp/update") == deviceTool) << "written through the leftover link";
        EXPECT_FALSE(fs::is_symlink(sb.Host("/tmp/busybox.part")));
    }
}

// A fetch killed part-way leaves the package's partial file, as large as the
// package. A next run that fetches nothing (a local package here) still gives
// its room back: on a small RAM /tmp it needs that room for its own copies.
TEST(RetryAfterKill, PackagePartLeftByAKilledFetchGivesItsRoomBack)
{
    SANDBOX_REQUIRED();
    Sandbox sb;
    Images im;
    PrepareDevice(sb, im);
    sb.AddTmpfs("/tmp");
    const uint64_t exeSize = sb.ReadFile(Sandbox::kUpdate).size();
    // Room for the relocated engine and the applets' copy of it, not for a
    // third file of that size as well.
    RunResult r = sb.Shell(ResizeTmp(2 * exeSize + (512u << 10)) + "head -c " + std::to_string(exeSize) +
                           " /dev/zero > /tmp/Program.bin.part\n"
                           "exec " + Sandbox::kUpdate + " -local " + kUsb + " uImage -w");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(sb.ReadMtd(4) == Filled(im.kernel, kPart)) << "kernel not written\n" << r.out;
    EXPECT_FALSE(sb.Exists("/tmp/Program.bin.part"));
}
