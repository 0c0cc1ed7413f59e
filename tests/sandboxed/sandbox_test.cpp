// The device sandbox itself: isolation, init, board files and test time.
#include "sandbox.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using testing::HasSubstr;
using testing::Not;

namespace {

// This is real time of the test process, which SetTimeScale does not change, and the steady clock
// ignores changes to the system time.
double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Reads from the test process, outside any sandbox. A missing file and an empty one both return an
// empty string, so callers must compare the flag as well; the pointer must not be null.
std::string HostFile(const std::string &path, bool *exists)
{
    std::ifstream in(path, std::ios::binary);
    *exists = bool(in);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST(SandboxInit, PassesStatusStreamsAndInput)
{
    SANDBOX_REQUIRED();
    Sandbox sb;
    // The script uses each stream once and ends with an unusual status, so swapped streams or a
    // lost status would show.
    RunResult r = sb.Shell("read x; echo out:$x; echo err >&2; exit 7", "hello\n");
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(r.out, "out:hello\n");
    EXPECT_EQ(r.err, "err\n");

    r = sb.Shell("kill -KILL $$");
    // The shell kills itself here. Death by a signal is reported the way shells do it: 128 + 9 =
    // 137.
    EXPECT_EQ(r.status, 128 + SIGKILL);
}

TEST(SandboxInit, SignalsToProcessOneReachOurInitAndNothingOutside)
{
    SANDBOX_REQUIRED();
    // A process of the host that the command tries to reach by its number.
    pid_t host = fork();
    ASSERT_GE(host, 0);
    // The child waits for a signal and leaves with _exit, so it never runs the test program's own
    // exit handling.
    if (host == 0) {
        pause();
        _exit(0);
    }
    Sandbox sb;
    // The arguments in /proc/1/cmdline are separated by null bytes, which tr turns into blanks.
    // The host's process number means nothing inside, so that kill fails and prints "unreachable".
    RunResult r = sb.Shell("echo me=$$; tr '\\0' ' ' < /proc/1/cmdline; echo; kill -TERM 1; kill -HUP 1; "
                           "kill -INT 1; kill -TERM " + std::to_string(host) + " 2>/dev/null || echo unreachable; "
                           "echo alive");
    EXPECT_EQ(r.status, 0) << r.err;
    // Init is process 1 and the command comes right after it. The sender check below relies on
    // this number.
    EXPECT_THAT(r.out, HasSubstr("me=2\n"));
    EXPECT_THAT(r.out, HasSubstr("sandbox_run"));
    EXPECT_THAT(r.out, HasSubstr("unreachable\nalive\n"));

    std::vector<SignalEvent> sig = sb.Signals();
    // Signals pending together are taken lowest number first.
    std::vector<int> numbers;
    for (const SignalEvent &e : sig) {
        numbers.push_back(e.signo);
        // kill is built into the shell, so the sender is the shell itself and not a child with a
        // higher number.
        EXPECT_EQ(e.senderPid, 2);
    }
    EXPECT_THAT(numbers, testing::UnorderedElementsAre(SIGTERM, SIGHUP, SIGINT));
    // The host's process is still there and never got the signal.
    int st;
    // With WNOHANG, 0 means that the child exists and has not changed state. A delivered SIGTERM
    // would have ended it, and its pid would be returned.
    EXPECT_EQ(waitpid(host, &st, WNOHANG), 0);
    kill(host, SIGKILL);
    waitpid(host, &st, 0);
    // The signal that ended the child must be the SIGKILL sent just above, which excludes a late
    // SIGTERM.
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL);
}

TEST(SandboxInit, ReapsOrphansAndEndsLeftoversWithTheCommand)
{
    SANDBOX_REQUIRED();
    Sandbox sb;
    // In real time the leftover sleep would last 1000 seconds, so a run that waited for it would
    // break the time limit below.
    sb.SetTimeScale(1);
    auto start = std::chrono::steady_clock::now();
    // Each subshell exits at once and orphans its child, which init then has to reap. The grep
    // counts processes in state Z, so 0 means that no zombie remained after the pause.
    RunResult r = sb.Shell("for i in 1 2 3; do (true &); done; sleep 0.3; ps -eo stat= | grep -c '^Z'; "
                           "(sleep 1000 &); echo left");
    EXPECT_EQ(r.out, "0\nleft\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_LT(SecondsSince(start), 30.0);
}

// Services run one after another in the order they were added, each to its end, before the command
// starts. A process that a service leaves in the background lives on during the command.
TEST(SandboxInit, ServicesRunBeforeTheCommandAndAFailedOneStopsTheRun)
{
    SANDBOX_REQUIRED();
    Sandbox sb;
    sb.AddService("cat > /tmp/service-input; echo one > /tmp/order");
    // This one appends while the first overwrites, so in reverse order the file would hold just
    // "one".
    sb.AddService("(while :; do sleep 1; done) & echo $! > /tmp/svc.pid; echo two >> /tmp/order");
    sb.SetEnv("GREETING", "hi there");
    RunResult r = sb.Shell("cat /tmp/order; kill -0 $(cat /tmp/svc.pid) && echo running; echo \"$GREETING\"; cat",
                           "for the command\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "one\ntwo\nrunning\nhi there\nfor the command\n");
    // The service's cat met the end of its input at once. The text meant for the command was not
    // consumed, and the command's own cat prints it.
    EXPECT_EQ(sb.ReadFile("/tmp/service-input"), "");

    Sandbox bad("SandboxInit.FailedService");
    bad.AddService("exit 3");
    r = bad.Shell("echo ran");
    // The status is 125 and not the service's 3, and the empty output shows that the command never
    // started.
    EXPECT_EQ(r.status, 125);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr("service failed"));
}

TEST(SandboxInit, TimeoutEndsTheWholeSandbox)
{
    SANDBOX_REQUIRED();
    Sandbox sb;
    sb.SetTimeScale(1);
    auto start = std::chrono::steady_clock::now();
    // The last argument is the time limit. It must be far below the sleep, which runs in real time
    // here.
    RunResult r = sb.Shell("sleep 1000", {}, 1);
    EXPECT_TRUE(r.timedOut);
    // No exit status exists after a timeout, so callers should look at timedOut before they
    // interpret the status.
    EXPECT_EQ(r.status, -1);
    EXPECT_LT(SecondsSince(start), 10.0);
}

// Three processes take part: the test, a caller it forks, and the launcher forked by the caller.
// The launcher is thus a grandchild, so its pid has to come back through a pipe and waitpid cannot
// be used on it.
TEST(SandboxInit, EndsWhenItsCallerDies)
{
    SANDBOX_REQUIRED();
    Sandbox sb;
    int fds[2];
    // Close-on-exec keeps the launcher from holding the pipe open once it has become sandbox_run.
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    pid_t caller = fork();
    ASSERT_GE(caller, 0);
    if (caller == 0) {
        pid_t launcher = fork();
        if (launcher == 0) {
            // The launcher is cut off from the test's own streams, so that it cannot hold them
            // open or write into the test output.
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            execl(SANDBOX_RUN_PATH, SANDBOX_RUN_PATH, sb.Root().c_str(), "--", "/bin/sleep", "1000", nullptr);
            _exit(127);
        }
        (void)!write(fds[1], &launcher, sizeof(launcher));
        pause();
        _exit(0);
    }
    // If this end stayed open, the read below would block forever should the caller die before
    // writing.
    close(fds[1]);
    pid_t launcher = 0;
    ASSERT_EQ(read(fds[0], &launcher, sizeof(launcher)), ssize_t(sizeof(launcher)));
    close(fds[0]);
    // Once init runs (its journal exists), the caller goes.
    auto start = std::chrono::steady_clock::now();
    // Killing the caller before init is up would test the start rather than a running sandbox. The
    // wait gives up after 10 seconds.
    while (!sb.Exists("/.sandbox/signals.log") && SecondsSince(start) < 10) {
        usleep(10000);
    }
    // SIGKILL cannot be caught, so the caller has no chance to stop the launcher itself.
    kill(caller, SIGKILL);
    waitpid(caller, nullptr, 0);
    // Gone, or a zombie waiting for the host's reaper.
    auto gone = [&] {
        // The first three fields of the stat file are pid, name in parentheses and state. Reading
        // the name as one word works because it has no blank. A vanished file makes the read fail,
        // which counts as gone.
        std::ifstream stat("/proc/" + std::to_string(launcher) + "/stat");
        std::string pid, comm, state;
        return !(stat >> pid >> comm >> state) || state == "Z";
    };
    start = std::chrono::steady_clock::now();
    while (!gone() && SecondsSince(start) < 10) {
        usleep(10000);
    }
    EXPECT_TRUE(gone());
    // After a failed check the launcher is ended here, so that it does not outlive the test.
    if (!gone()) {
        kill(launcher, SIGKILL);
    }
}

TEST(SandboxIsolation, HostTmpAndLogsAreUntouched)
{
    SANDBOX_REQUIRED();
    // The pid makes the name unique on the host, so a file left by another run cannot spoil the
    // checks.
    std::string name = "sandbox-isolation-" + std::to_string(getpid());
    bool logExisted;
    // Content and existence are noted before the run, because the host may or may not have such a
    // log. Both must be the same afterwards.
    std::string logBefore = HostFile("/var/log/update.log", &logExisted);
    Sandbox sb;
    RunResult r = sb.Shell("echo inside > /tmp/" + name + "; echo entry >> /var/log/update.log; "
                           "mkdir -p /var/runtime/log; echo rec > /var/runtime/log/update_record.log; "
                           "echo stand-in > /usr/sbin/" + name + "; ls /sys | wc -l");
    EXPECT_EQ(r.status, 0) << r.err;
    // The zero is the number of entries in /sys: the host's devices are not visible inside.
    EXPECT_EQ(r.out, "0\n");
    struct stat st;
    EXPECT_NE(stat(("/tmp/" + name).c_str(), &st), 0);
    EXPECT_NE(stat(("/usr/sbin/" + name).c_str(), &st), 0);
    bool logExists;
    EXPECT_EQ(HostFile("/var/log/update.log", &logExists), logBefore);
    EXPECT_EQ(logExists, logExisted);
    // What the command wrote stays in the root for the test.
    EXPECT_EQ(sb.ReadFile("/tmp/" + name), "inside\n");
    EXPECT_EQ(sb.ReadFile("/var/log/update.log"), "entry\n");
    EXPECT_EQ(sb.ReadFile("/usr/sbin/" + name), "stand-in\n");
}

TEST(SandboxIsolation, OwnLoopbackOnly)
{
    SANDBOX_REQUIRED();
    Sandbox sb;
    // One thread can play both sides because the kernel completes the connection from the listen
    // queue before accept is called. Port 0 lets the kernel choose a free one. The last line skips
    // the two header lines of /proc/net/dev and lists the interfaces.
    RunResult r = sb.Run({"/usr/bin/python3", "-c",
                          "import socket\n"
                          "s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen()\n"
                          "c = socket.create_connection(s.getsockname()); a, _ = s.accept()\n"
                          "c.sendall(b'ping'); print(a.recv(4).decode())\n"
                          "print(sorted(l.split(':')[0].strip() for l in open('/proc/net/dev').readlines()[2:]))\n"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ping\n['lo']\n");
}

TEST(SandboxIsolation, StandInsAtFixedPathsShadowTheHost)
{
    SANDBOX_REQUIRED();
    Sandbox sb;
    // The mode must include execute permission, or the shell could not run the script.
    sb.WriteFile("/usr/sbin/reboot", "#!/bin/sh\necho reboot \"$@\" >> /tmp/reboot.log\n", 0755);
    RunResult r = sb.Shell("reboot -f; cmp -s /bin/busybox /usr/bin/update && echo same; cat /tmp/reboot.log");
    EXPECT_THAT(r.out, HasSubstr("same\nreboot -f\n"));
}

TEST(SandboxTerminal, PseudoTerminalAsInput)
{
    SANDBOX_REQUIRED();
    Sandbox sb;
    // Raw mode is set before the prompt appears. Otherwise the terminal would turn the carriage
    // return into a newline and echo the answer. dd takes exactly two bytes, "y" and the carriage
    // return, and the latter shows up in the expected output.
    RunResult r = sb.RunWithPty({"/bin/sh", "-c",
                                 "[ -t 0 ] && echo tty; stty raw -echo; printf 'ask:'; "
                                 "c=$(dd bs=1 count=2 2>/dev/null); stty sane; echo \"got:$c\""},
                                "y\r", "ask:");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "tty\nask:got:y\r\n");
    EXPECT_TRUE(sb.Exists("/dev")); // the pts instance is the sandbox's own
}

TEST(SandboxProc, BoardFilesAreServedOrMissing)
{
    SANDBOX_REQUIRED();
    Sandbox sb;
    sb.SetProc("board_type", "NVR-7X-4K\n");
    sb.SetProc("mtd", "dev:    size   erasesize  name\nmtd0: 00100000 00020000 \"boot\"\n");
    // Files that were set can be read, even in part by head, but not written. Those not set do not
    // exist at all. The link /proc/self/exe must still name the process that reads it.
    RunResult r = sb.Shell("cat /proc/board_type; head -1 /proc/mtd; cat /proc/uboot_rev 2>/dev/null || echo no-uboot; "
                           "[ -e /proc/nvram ] || echo no-nvram; readlink /proc/self/exe; "
                           "echo x > /proc/board_type 2>/dev/null || echo read-only; "
                           "echo r > /proc/rmc/test 2>/dev/null || echo no-reset");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "NVR-7X-4K\ndev:    size   erasesize  name\nno-uboot\nno-nvram\n/usr/bin/readlink\n"
                     "read-only\nno-reset\n");
    // The refused write must not have created the file behind the served one either.
    EXPECT_FALSE(sb.Exists("/.sandbox/proc/rmc/test"));
    EXPECT_EQ(sb.ReadProc("board_type"), "NVR-7X-4K\n");

    r = sb.Run({"/usr/bin/python3", "-c", "print(open('/proc/board_type').read().strip())"});
    EXPECT_EQ(r.out, "NVR-7X-4K\n");
}

TEST(SandboxProc, ResetControlKeepsEveryWrite)
{
    SANDBOX_REQUIRED();
    Sandbox sb;
    sb.SetProc("rmc/test", "");
    // A plain > would normally empty the file first. Here "r" and then "r" with a newline must add
    // up.
    RunResult r = sb.Shell("printf r > /proc/rmc/test; echo r > /proc/rmc/test");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sb.ReadProc("rmc/test"), "rr\n");
}

TEST(SandboxTime, LongSleepsRunInTestTime)
{
    SANDBOX_REQUIRED();
    Sandbox sb;
    // 801 test seconds times 0.005 are about 4 real seconds.
    sb.SetTimeScale(0.005);
    auto start = std::chrono::steady_clock::now();
    // Two different programs sleep, so the scaling must not depend on the sleep tool alone.
    RunResult r = sb.Shell("sleep 601; /usr/bin/python3 -c 'import time; time.sleep(200)'; echo done");
    double took = SecondsSince(start);
    EXPECT_EQ(r.out, "done\n");
    // The lower bound shows that the sleeps were shortened and not skipped.
    EXPECT_GT(took, 3.0); // 801 test seconds at 1/200
    EXPECT_LT(took, 30.0);
}

TEST(SandboxTime, SignalTimesAreTestTime)
{
    SANDBOX_REQUIRED();
    Sandbox sb;
    sb.SetTimeScale(0.05);
    RunResult r = sb.Shell("sleep 6; kill -TERM 1; sleep 2; kill -TERM 1; sleep 1; kill -TERM 1");
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<SignalEvent> sig = sb.Signals();
    ASSERT_EQ(sig.size(), 3u);
    // Starting the shell and the sleeps costs real time that the scale
    // magnifies, more so on a loaded machine, and init notes a signal when it
    // gets to it: a sleep never ends early, so the times since the start are
    // checked from below. The upper bound, in real time, catches an unscaled
    // sleep (9 real seconds in all).
    const double want[] = {6, 8, 9};
    const double rounding = 0.01;
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(sig[i].signo, SIGTERM);
        EXPECT_NEAR(sig[i].seconds * 0.05, sig[i].realSeconds, 0.002) << "journal in test time";
        EXPECT_GE(sig[i].seconds, want[i] - rounding);
    }
    EXPECT_LT(sig[2].realSeconds, 4.5);
}
