// The confirmation runs in a forked child whose standard input and output are
// a pipe or a pseudo-terminal of the test's own; the parent types and reads.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "confirm.h"

namespace {

// The pipe test compares the whole output with this text, line breaks included.
constexpr const char *PROMPT =
    "\r\nplease make sure the device will not be powered off or rebooted while updating!\r\nplease confirm (y/n):";

// The -99 survives when the child delivers no usable report, so a crashed or hanging child cannot
// pass for an answer of 0 or -1.
struct Answer {
    int ret = -99;
    std::string line;
    std::string out;      // what reached standard output
    bool restored = false;  // terminal attributes as before (pty only)
};

// Child side: the call's result, the buffer and whether the terminal was put
// back, written to the report pipe.
[[noreturn]] void RunInChild(bool bConfirm, int reportFd, int goFd)
{
    // Holds the child back until the parent has finished typing ahead. A closed pipe releases it
    // as well, and -1 means there is nothing to wait for.
    if (goFd >= 0) {
        char go;
        (void)!read(goFd, &go, 1);
    }
    // On a pipe tcgetattr fails, tty is false and restored stays 0.
    struct termios before {};
    bool tty = tcgetattr(0, &before) == 0;
    int ret = bConfirm ? UPDATE_UserConfirm() : UPDATE_ReadInputLine(g_szInputBuf);
    // The report is the int result, one byte for restored, then the input line without a length:
    // it runs to the end of the pipe.
    struct termios after {};
    char restored = 0;
    if (tty && tcgetattr(0, &after) == 0) {
        restored = before.c_lflag == after.c_lflag && before.c_iflag == after.c_iflag &&
                   before.c_oflag == after.c_oflag && before.c_cflag == after.c_cflag;
    }
    (void)!write(reportFd, &ret, sizeof(ret));
    (void)!write(reportFd, &restored, 1);
    (void)!write(reportFd, g_szInputBuf, strlen(g_szInputBuf));
    // A plain exit would run the exit handlers and flush the stdio buffers inherited from the test
    // process. With _exit, output still buffered is lost, so only what the tested code flushed
    // itself reaches the parent.
    _exit(0);
}

// Reads what is there within the time limit; false at end of file or error.
bool ReadSome(int fd, std::string &into, int timeoutMs)
{
    struct pollfd pfd {fd, POLLIN, 0};
    if (poll(&pfd, 1, timeoutMs) <= 0) {
        return false;
    }
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof(buf));
    // On Linux a read from the pty master fails once the child's side is closed, so an error
    // counts as the end just like 0 bytes.
    if (n <= 0) {
        return false;
    }
    into.append(buf, static_cast<size_t>(n));
    return true;
}

bool ReadUntil(int fd, std::string &into, const std::string &what)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The whole collected text is searched, so a match split over two reads is found, and text
    // from an earlier call counts too.
    while (into.find(what) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline || !ReadSome(fd, into, 100)) {
            return into.find(what) != std::string::npos;
        }
    }
    return true;
}

void CollectReport(int reportFd, pid_t pid, Answer &answer)
{
    std::string report;
    // Ends when the last write end of the pipe closes, which is why the parent must have closed
    // its own copy before this call.
    while (ReadSome(reportFd, report, 5000)) {
    }
    close(reportFd);
    int status = 0;
    // A child that has not exited by now is killed, so that the second waitpid cannot block. The
    // report is already read, and the exit status is not used.
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    // Shorter than result and flag together means no report, and the answer keeps its defaults.
    if (report.size() >= sizeof(int) + 1) {
        memcpy(&answer.ret, report.data(), sizeof(int));
        answer.restored = report[sizeof(int)] != 0;
        answer.line = report.substr(sizeof(int) + 1);
    }
}

Answer ThroughPipe(const std::string &input, bool bConfirm = true)
{
    int in[2], out[2], rep[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(rep) != 0) {
        ADD_FAILURE() << "pipe";
        return {};
    }
    // Text waiting in the buffer would be copied by fork, and a flush in the child would then send
    // it into the captured output.
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        // Closing in[1] here is essential: as long as the child holds a write end of its own
        // input, it never sees the end of it.
        close(in[0]), close(in[1]), close(out[0]), close(out[1]), close(rep[0]);
        RunInChild(bConfirm, rep[1], -1);
    }
    close(in[0]), close(out[1]), close(rep[1]);
    (void)!write(in[1], input.data(), input.size());
    // This is the end of input for the child. All input is written before any output is read,
    // which works because even the longest case, 1111 bytes, fits into the pipe.
    close(in[1]);
    Answer answer;
    while (ReadSome(out[0], answer.out, 5000)) {
    }
    close(out[0]);
    CollectReport(rep[0], pid, answer);
    return answer;
}

// On Linux the master shows the settings of the child's terminal, so a cleared ICANON tells that
// the child has switched modes. Gives up after 5000 tries of about a millisecond.
bool WaitForRawMode(int master)
{
    for (int i = 0; i < 5000; ++i) {
        struct termios t {};
        if (tcgetattr(master, &t) == 0 && (t.c_lflag & ICANON) == 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Types typeAhead before the question (seen echoed by the terminal), then
// input once the terminal is raw. Answer::out holds what came after the prompt.
Answer ThroughPty(const std::string &input, const std::string &typeAhead = {})
{
    int rep[2], go[2];
    if (pipe(rep) != 0 || pipe(go) != 0) {
        ADD_FAILURE() << "pipe";
        return {};
    }
    fflush(stdout);
    int master = -1;
    // The child gets the new terminal as standard input, output and error.
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        close(rep[0]), close(go[1]);
        RunInChild(true, rep[1], go[0]);
    }
    close(rep[1]), close(go[0]);
    Answer answer;
    std::string seen;
    if (!typeAhead.empty()) {
        (void)!write(master, typeAhead.data(), typeAhead.size());
        // The terminal echoes the text itself at this point. Seeing the echo proves that the text
        // arrived before the child is let go.
        EXPECT_TRUE(ReadUntil(master, seen, typeAhead)) << seen;
    }
    (void)!write(go[1], "g", 1);
    close(go[1]);
    EXPECT_TRUE(ReadUntil(master, seen, "please confirm (y/n):")) << seen;
    // Input sent before raw mode would be echoed by the terminal and have its \r turned into \n,
    // or be thrown away with the type-ahead.
    EXPECT_TRUE(WaitForRawMode(master));
    (void)!write(master, input.data(), input.size());
    while (ReadSome(master, seen, 2000)) {
    }
    close(master);
    // Cuts off the type-ahead echo and the prompt. If the prompt never came, everything seen is
    // returned, so the failure message shows it.
    size_t at = seen.find("please confirm (y/n):");
    answer.out = at == std::string::npos ? seen : seen.substr(at + strlen("please confirm (y/n):"));
    CollectReport(rep[0], pid, answer);
    return answer;
}

struct EditCase {
    const char *label;
    std::string input;
    int ret;
    std::string line;
    std::string echo;
};

// Only the exact lines "y" and "yes" are accepted. A backspace that removes something echoes back,
// blank, back; on an empty line it echoes nothing. Escape, "[" and the letter of a cursor key
// vanish, and so does a lone "[". The "\x1b" "A" literal is split because A would otherwise be
// read as another hex digit. Of 600 characters 511 are kept and echoed; 510 backspaces then leave
// one "y", which is accepted.
const EditCase kEditCases[] = {
    {"y", "y\r", 0, "y", "y"},
    {"yes", "yes\r", 0, "yes", "yes"},
    {"upper Y", "Y\r", -1, "Y", "Y"},
    {"upper YES", "YES\r", -1, "YES", "YES"},
    {"leading blank", " y\r", -1, " y", " y"},
    {"trailing blank", "yes \r", -1, "yes ", "yes "},
    {"empty line", "\r", -1, "", ""},
    {"backspaces", "yes\b\b\by\r", 0, "y", "yes\b \b\b \b\b \by"},
    {"backspace on empty line", "\b\by\r", 0, "y", "y"},
    {"cursor up", "\x1b[Ay\r", 0, "y", "y"},
    {"cursor keys around", "y\x1b[D\x1b[C\x1b[B\r", 0, "y", "y"},
    {"escape x [ A", "\x1bx[A\r", -1, "x", "x"},
    {"bracket alone", "[y\r", 0, "y", "y"},
    {"bracket without escape", "[A\r", -1, "A", "A"},
    {"escape without bracket", "\x1b" "A\r", -1, "A", "A"},
    {"other bytes ignored", "y\n\x7f\x01\xff\r", 0, "y", "y"},
    {"ctrl-c ends it unanswered", "yes\x03y\r", -1, "yes", "yes"},
    {"overlong, surplus dropped", std::string(600, 'a') + "\r", -1, std::string(511, 'a'), std::string(511, 'a')},
    {"overlong, backspaced back", std::string(600, 'y') + std::string(510, '\b') + "\r", 0, "y",
     std::string(511, 'y') + [] {
         std::string s;
         for (int i = 0; i < 510; ++i) {
             s += "\b \b";
         }
         return s;
     }()},
};

}  // namespace

TEST(UserConfirm, LineEditorThroughAPipe)
{
    for (const auto &c : kEditCases) {
        Answer a = ThroughPipe(c.input);
        EXPECT_EQ(c.ret, a.ret) << c.label;
        EXPECT_EQ(c.line, a.line) << c.label;
        EXPECT_EQ(PROMPT + c.echo, a.out) << c.label;
    }
}

// Only \r completes a line. A newline is ignored, so "y\n" and even "yes" end at the end of input
// and are refused, though the buffer keeps what was typed.
TEST(UserConfirm, EndOfInputRefuses)
{
    struct Case {
        const char *input;
        std::string line;
    } cases[] = {{"y\n", "y"}, {"yes", "yes"}, {"", ""}};
    for (const auto &c : cases) {
        Answer a = ThroughPipe(c.input);
        EXPECT_EQ(-1, a.ret) << c.input;
        EXPECT_EQ(c.line, a.line) << c.input;
        // The same input through the line reader alone: it reports the end of input itself.
        a = ThroughPipe(c.input, false);
        EXPECT_EQ(-1, a.ret) << c.input;
        EXPECT_EQ(c.line, a.line) << c.input;
    }
    // The line stops at the \r, and the characters behind it do not get into the buffer.
    Answer a = ThroughPipe("ab\rcd", false);
    EXPECT_EQ(0, a.ret);
    EXPECT_EQ("ab", a.line);
}

TEST(UserConfirm, OnATerminalRawWithoutEchoAndRestored)
{
    for (const auto &c : kEditCases) {
        if (c.input.size() > 100) {
            continue;  // beyond what a terminal line takes in one write
        }
        Answer a = ThroughPty(c.input);
        EXPECT_EQ(c.ret, a.ret) << c.label;
        EXPECT_EQ(c.line, a.line) << c.label;
        // If the terminal still echoed, each typed character would show up twice.
        EXPECT_EQ(c.echo, a.out) << c.label;  // the program's echo only, once
        EXPECT_TRUE(a.restored) << c.label;
    }
}

TEST(UserConfirm, TypeAheadIsDiscarded)
{
    // Were the early "yes" kept, the bare \r would confirm it; the result must be an empty,
    // refused line.
    Answer a = ThroughPty("\r", "yes");
    EXPECT_EQ(-1, a.ret);
    EXPECT_EQ("", a.line);
    // The reverse case: with the "n" kept, the line would read "ny" and be refused.
    a = ThroughPty("y\r", "n");
    EXPECT_EQ(0, a.ret);
    EXPECT_EQ("y", a.line);
}
