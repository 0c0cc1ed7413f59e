// One update writes at a time: a run is refused while another holds the
// device, whatever name or path starts it and whatever state /tmp is in; a
// second stage started by its own first stage is never refused; queries and
// refused runs disturb nothing; a killed run leaves nothing that blocks the next.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sandbox.h"
#include "sandbox_board.h"
#include "sandbox_servers.h"
#include "text_match.h"

using namespace board_device;

namespace {

// Shell function: waits until the condition holds; status 97 after about
// 20 000 polls (at least ten seconds, more on a loaded machine).
constexpr const char *kWaitFor =
    "wait_for() { i=0; until eval \"$1\"; do i=$((i+1)); "
    "[ $i -lt 20000 ] || { echo \"timeout: $1\"; exit 97; }; sleep 0.05; done; }\n";

// Runs the words as a process that executes the built engine and then stays
// alive, blocked writing to a full pipe, until /run/release is written. Its
// exit status goes to /run/held.status, its output (after the 65536 bytes that
// fill the pipe) to /run/held.out through the reader $held. It is started by
// the test's shell, not by any update, so it inherits nothing of one.
std::string StartHeld(const std::string &words)
{
    return std::string("mkfifo /run/release\n"
                       "( sh -c 'echo $$ > /run/held.pid; head -c 65536 /dev/zero; exec \"$@\"' held ") +
           words +
           "; echo $? > /run/held.status ) 2> /run/held.err | { read -r _ < /run/release; cat > /run/held.out; } &\n"
           "held=$!\n"
           "wait_for '[ -s /run/held.pid ] && p=$(cat /run/held.pid) && "
           "case $(readlink /proc/$p/exe) in /usr/bin/update|/tmp/*) true;; *) false;; esac && "
           "grep -q pipe_write /proc/$p/wchan'\n";
}

// Waits for the reader too: it may still be copying the output when the held
// process has ended.
constexpr const char *kReleaseHeld = "echo > /run/release\nwait $held\nwait_for '[ -s /run/held.status ]'\n";

std::string HeldOutput(const Sandbox &sb)
{
    std::string out = sb.ReadFile("/run/held.out");
    return out.size() >= 65536 ? out.substr(65536) : out;
}

// The NAND writer stops at its first run (mtd4, the kernel) until the test
// lets it go on: /run/writing appears (holding the writer's number) once it waits.
void HoldFirstWrite(Sandbox &sb)
{
    sb.WriteFile("/usr/sbin/nandwrite-real", sb.ReadFile("/usr/sbin/nandwrite"), 0755);
    sb.WriteFile("/usr/sbin/nandwrite",
                 "#!/bin/sh\n"
                 "if mkdir /run/write-held 2>/dev/null; then\n"
                 "  echo $$ > /run/writing\n"
                 "  until [ -e /run/write-on ]; do sleep 0.05; done\n"
                 "fi\n"
                 "exec /usr/sbin/nandwrite-real \"$@\"\n",
                 0755);
}

// Whole erases of the partition in the flash journal.
int Erases(const Sandbox &sb, int index)
{
    int n = 0;
    for (const std::string &line : sb.MtdJournal()) {
        n += Has(line, "/dev/mtd" + std::to_string(index) + " MEMERASE start=0x0 ") ? 1 : 0;
    }
    return n;
}

// Another package on the TFTP server, so that a run let through would show.
void ServeOtherPackage(Sandbox &sb)
{
    Images other;
    other.kernel = std::string(4000, 'O');
    sb.MakeDir("/srv/tftp");
    ASSERT_TRUE(WriteTestPackage(sb.Host("/srv/tftp/Program.bin"), PackageSpec(other)).ok);
    StartTftp(sb, "/srv/tftp");
}

}  // namespace

// A two-stage update while an update query, or an update refused because this
// one runs, is alive at the very moment the first stage starts its second: the
// second stage goes on and writes the kernel. The launch line's chmod waits
// until the query sits blocked on its full output pipe.
TEST(SingleInstance, SecondStageIsNotStoppedByOtherUpdateProcesses)
{
    SANDBOX_REQUIRED();
    struct Case {
        const char *name;
        const char *held;
        int heldStatus;
        const char *heldOut;  // part of its output
    } cases[] = {
        {"VersionQuery", "/usr/bin/update -v", 0, "Current version:"},
        {"RefusedRun", "/usr/bin/update -tftp 127.0.0.1 uImage -w", 255, "Update is running, please wait.\n"},
        {"RefusedRunAsTheTool", "/tmp/busybox update -tftp 127.0.0.1 uImage -loop -w", 255,
         "Update is running, please wait.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb(std::string("SingleInstance.SecondStage.") + c.name);
        Images im;
        im.tool = sb.ReadFile(Sandbox::kUpdate);
        PrepareDevice(sb, im);
        ServeOtherPackage(sb);
        sb.WriteFile("/usr/sbin/chmod",
                     "#!/bin/sh\n"
                     "if mkdir /run/launch-held 2>/dev/null; then\n"
                     "  : > /run/at-launch\n"
                     "  until [ -e /run/go-on ]; do sleep 0.05; done\n"
                     "fi\n"
                     "exec /bin/chmod \"$@\"\n",
                     0755);

        RunResult r = sb.Shell(std::string(kWaitFor) +
                               "/usr/bin/update -local /mnt/usb uImage -w > /run/first.out 2>&1 & f=$!\n"
                               "wait_for '[ -e /run/at-launch ] || ! kill -0 $f 2>/dev/null'\n"
                               "[ -e /run/at-launch ] || { echo no-launch; exit 96; }\n" +
                               StartHeld(c.held) +
                               ": > /run/go-on\n"
                               "wait $f; echo \"first $?\"\n" +
                               kReleaseHeld);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        std::string first = sb.ReadFile("/run/first.out");
        EXPECT_EQ(r.out, "first 0\n") << first;
        EXPECT_FALSE(Has(first, "Update is running")) << first;
        EXPECT_TRUE(Has(first, "Launch update cmd (chmod +x /tmp/busybox; /tmp/busybox update")) << first;
        EXPECT_TRUE(Has(first, "update uImage success!\n")) << first;
        EXPECT_TRUE(sb.ReadMtd(4) == Filled(im.kernel, kPart)) << "mtd4 holds the kernel";
        EXPECT_EQ(sb.ReadFile("/run/held.status"), std::to_string(c.heldStatus) + "\n");
        EXPECT_TRUE(Has(HeldOutput(sb), c.heldOut)) << HeldOutput(sb);
        EXPECT_TRUE(ToolRuns(sb, "tftp").empty()) << "the refused run fetched nothing";
    }
}

// While an update writes the kernel, a run under another name or path, or
// with the process count unusable, is refused before it touches anything.
TEST(SingleInstance, RunWhileAnUpdateWritesIsRefused)
{
    SANDBOX_REQUIRED();
    struct Case {
        const char *name;
        const char *setup;  // before the first update starts
        const char *second;
    } cases[] = {
        // The path the installer gives the tool, with a second stage's words.
        {"AsTheTool", "", "/tmp/busybox update -tftp 127.0.0.1 uImage -loop -w"},
        {"CountFileADirectory", "mkdir /tmp/psResult", "/usr/bin/update -tftp 127.0.0.1 uImage -w"},
        {"CopyUnderAnotherName", "", "cp /usr/bin/update /run/nvrtool && /run/nvrtool -tftp 127.0.0.1 uImage -w"},
        {"DeviceBusybox", "", "/bin/busybox update -tftp 127.0.0.1 uImage -w"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb(std::string("SingleInstance.RunWhileWriting.") + c.name);
        Images im;
        PrepareDevice(sb, im);
        ServeOtherPackage(sb);
        HoldFirstWrite(sb);

        RunResult r = sb.Shell(std::string(kWaitFor) + c.setup +
                               "\n/usr/bin/update -local /mnt/usb uImage -w > /run/first.out 2>&1 & f=$!\n"
                               "wait_for '[ -s /run/writing ] || ! kill -0 $f 2>/dev/null'\n"
                               "[ -s /run/writing ] || { echo no-write; exit 96; }\n" +
                               c.second +
                               "\necho \"second $?\"\n"
                               ": > /run/write-on\n"
                               "wait $f; echo \"first $?\"\n");
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out, "Update is running, please wait.\nsecond 255\nfirst 0\n") << r.err;
        EXPECT_TRUE(ToolRuns(sb, "tftp").empty()) << "nothing fetched";
        EXPECT_EQ(ToolRuns(sb, "nandwrite").size(), 1u) << "only the first run wrote";
        EXPECT_EQ(Erases(sb, 4), 1) << "only the first run erased";
        EXPECT_TRUE(sb.ReadMtd(4) == Filled(im.kernel, kPart)) << "mtd4 holds the kernel";
    }
}

// A run that cannot tell whether another update holds the device does not go ahead.
TEST(SingleInstance, UnusableLockRefusesTheRun)
{
    SANDBOX_REQUIRED();
    Sandbox sb;
    PrepareDevice(sb);
    sb.MakeDir("/tmp/update.lock");
    RunResult r = sb.Run({Sandbox::kUpdate, "-local", kUsb, "uImage", "-w"});
    EXPECT_EQ(r.status, 255) << r.out << r.err;
    EXPECT_EQ(r.out, "Update is running, please wait.\n") << r.err;
    EXPECT_FALSE(sb.Exists("/tmp/memupdate"));
    EXPECT_FALSE(sb.Exists("/var/log/update.log"));
    EXPECT_TRUE(ToolRuns(sb, "nandwrite").empty());
    EXPECT_TRUE(Kept(sb, 4));
}

// An update killed while it writes: with its writer it keeps nothing out;
// killed alone, the writer it left still holds the partition, so the next
// run is refused until that writer has ended too.
TEST(SingleInstance, KilledRunDoesNotBlockTheNext)
{
    SANDBOX_REQUIRED();
    struct Case {
        const char *name;
        const char *kill;
        const char *out;
    } cases[] = {
        {"UpdateAlone", "kill -KILL $f", "first 137\nnext 255\nafter 0\n"},
        // A killed writer (and the child it waits with) holds the lock until it has died.
        {"WithItsWriter", "kill -KILL $f $w; wait_for 'flock -n /tmp/update.lock true'", "first 137\nnext 0\nafter 0\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb(std::string("SingleInstance.Killed.") + c.name);
        Images im;
        PrepareDevice(sb, im);
        HoldFirstWrite(sb);

        RunResult r = sb.Shell(std::string(kWaitFor) +
                               "/usr/bin/update -local /mnt/usb uImage -w > /run/first.out 2>&1 & f=$!\n"
                               "wait_for '[ -s /run/writing ] || ! kill -0 $f 2>/dev/null'\n"
                               "[ -s /run/writing ] || { echo no-write; exit 96; }\n"
                               "w=$(cat /run/writing)\n" +
                               c.kill +
                               "\nwait $f; echo \"first $?\"\n"
                               "/usr/bin/update -local /mnt/usb uImage -w > /run/next.out 2>&1; echo \"next $?\"\n"
                               "kill -KILL $w 2>/dev/null\n"
                               "wait_for 'flock -n /tmp/update.lock true'\n"
                               "/usr/bin/update -local /mnt/usb uImage -w > /run/after.out 2>&1; echo \"after $?\"\n");
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out, c.out) << sb.ReadFile("/run/next.out") << sb.ReadFile("/run/after.out");
        EXPECT_TRUE(sb.ReadMtd(4) == Filled(im.kernel, kPart)) << "mtd4 holds the kernel";
    }
}
