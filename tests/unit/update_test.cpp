// The exit status a run's result becomes, and the built executable as a real
// process for the commands that are safe on a development machine (nothing
// here reaches the update flow).
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "paths.h"
#include "process.h"
#include "temp_dir.h"
#include "update.h"

TEST(ExitStatus, AFailureNeverExitsZero)
{
    struct Case {
        int result, status;
    } cases[] = {
        {0, 0},
        // The codes of the run keep their values.
        {-1, -1}, {-4, -4}, {-5, -5}, {1, 1}, {2, 2}, {255, 255}, {257, 257},
        // Raw wait statuses and other codes whose low 8 bits are 0.
        {512, -1}, {256, -1}, {-256, -1}, {0x10000, -1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(UPDATE_ExitStatus(c.result), c.status) << c.result;
        EXPECT_EQ(c.result == 0, (UPDATE_ExitStatus(c.result) & 0xff) == 0) << c.result;
    }
}

namespace {

// The host's update log must not change: none of these commands opens it.
struct LogStamp {
    bool exists;
    off_t size;
    timespec mtime;
};

LogStamp StampHostLog()
{
    struct stat st {};
    if (stat("/var/log/update.log", &st) != 0) {
        return {false, 0, {}};
    }
    return {true, st.st_size, st.st_mtim};
}

void ExpectSameStamp(const LogStamp &a, const LogStamp &b)
{
    EXPECT_EQ(a.exists, b.exists);
    EXPECT_EQ(a.size, b.size);
    EXPECT_EQ(a.mtime.tv_sec, b.mtime.tv_sec);
    EXPECT_EQ(a.mtime.tv_nsec, b.mtime.tv_nsec);
}

// Runs the executable with standard output and error into a pipe nobody
// reads any more; its wait status.
int StatusWithoutReader(std::vector<std::string> words)
{
    int aiPipe[2];
    if (pipe(aiPipe) != 0) {
        return -1;
    }
    close(aiPipe[0]);
    std::vector<char *> argv = ArgvOf(words);
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);
        dup2(aiPipe[1], 1);
        dup2(aiPipe[1], 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(aiPipe[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

}  // namespace

TEST(Executable, NoArgumentShowsUsageAndFails)
{
    ProcessResult r = RunProcess({TestExePath()});
    EXPECT_EQ(255, r.status);
    EXPECT_EQ(TempDir::Read(TestSourceDir() + "/tests/unit/golden/usage.txt"), r.out);
}

TEST(Executable, InformationCommandsOpenNoLog)
{
    LogStamp before = StampHostLog();
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> lines;
    } cases[] = {
        {{"-h"}, {"Update v2.01\n"}},
        {{"-help"}, {"Update v2.01\n"}},
        {{"-loop"}, {"Update v2.01\n"}},
        {{"-v"}, {"Current version: ", "Inerversion: ", "Board type: ", "Uboot version: ", "Build date: "}},
        {{"all", "-v"}, {"Current version: "}},
        {{"-i"}, {"Inerversion: "}},
        {{"all", "-h", "-i"}, {"Inerversion: "}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> argv = {TestExePath()};
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        ProcessResult r = RunProcess(argv);
        EXPECT_EQ(0, r.status) << c.words[0];
        size_t at = 0;
        for (const auto &line : c.lines) {
            size_t found = r.out.find(line, at);
            EXPECT_NE(std::string::npos, found) << c.words[0] << ": " << line << " in\n" << r.out;
            at = found == std::string::npos ? at : found;
        }
    }
    // "-i" prints one line of its own, never the public version.
    ProcessResult r = RunProcess({TestExePath(), "-i"});
    EXPECT_EQ(std::string::npos, r.out.find("Current version"));
    ExpectSameStamp(before, StampHostLog());
}

TEST(Executable, FixEndsAtOnce)
{
    LogStamp before = StampHostLog();
    for (const char *value : {"0", "1"}) {
        ProcessResult r = RunProcess({TestExePath(), "-fix", value});
        EXPECT_EQ(0, r.status);
        EXPECT_EQ("", r.out);
    }
    ExpectSameStamp(before, StampHostLog());
}

TEST(Executable, AppletWordsReachTheApplets)
{
    TempDir dir;
    std::string file = dir.Write("plain", "data");
    // A plain file is no flash device: both applets refuse it with status 1.
    ProcessResult r = RunProcess({TestExePath(), "flash_eraseall", file});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(0u, r.err.find("update: ")) << r.err;

    r = RunProcess({TestExePath(), "flashcp", "-h"});
    EXPECT_EQ(1, r.status);
    EXPECT_FALSE(r.err.empty());

    // "update" as first word runs the update applet again on the shifted words.
    r = RunProcess({TestExePath(), "update", "-h"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(0u, r.out.find("Update v2.01\n"));
    r = RunProcess({TestExePath(), "update"});
    EXPECT_EQ(255, r.status);
}

// Only an update run ignores a reader that went away: the safe commands and
// the applets started as commands end as any program does.
TEST(Executable, SafeCommandsAndAppletsKeepTheDefaultSignals)
{
    TempDir dir;
    std::string file = dir.Write("plain", "data");
    const std::vector<std::vector<std::string>> cases = {
        {}, {"-h"}, {"-v"}, {"-i"}, {"flash_eraseall", file}, {"flashcp", "-h"},
    };
    for (const auto &words : cases) {
        std::vector<std::string> argv = {TestExePath()};
        argv.insert(argv.end(), words.begin(), words.end());
        int status = StatusWithoutReader(argv);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE)
            << (words.empty() ? "no argument" : words[0]) << ": status " << status;
    }
}
