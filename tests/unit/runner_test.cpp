// Runners with real child processes; only files under the test's own
// scratch directory are touched.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "process.h"
#include "runner.h"
#include "scratch_log.h"
#include "temp_dir.h"
#include "text.h"

namespace fs = std::filesystem;

namespace {

// A scratch directory with an argument recorder script, and a scratch log; the
// log and standard output of each call are captured. The tests run in the
// scratch directory and name the script by a path relative to it: the
// runner's word limit must not depend on where the build tree lies.
class RunnerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = m_tmp.Path();
        m_cwd = fs::current_path();
        fs::current_path(m_dir);
        m_show = "./show.sh";
        m_out = m_dir + "/argv.out";
        std::ofstream(m_show) << "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > '" << m_out
                              << "'\n";
        chmod(m_show.c_str(), 0755);
        ASSERT_TRUE(m_log.Opened());
        ::testing::internal::CaptureStdout();
        m_capturing = true;
    }
    void TearDown() override
    {
        if (m_capturing) {
            ::testing::internal::GetCapturedStdout();
        }
        fs::current_path(m_cwd);
    }
    // Standard output since SetUp (or the last call), and stops capturing.
    std::string Stdout()
    {
        m_capturing = false;
        return ::testing::internal::GetCapturedStdout();
    }
    std::string Log() const { return m_log.Text(); }
    // Arguments the recorder script received, one per line, or "" when it did not run.
    std::string Recorded() { return fs::exists(m_out) ? TempDir::Read(m_out) : std::string(); }

    TempDir m_tmp;
    ScratchLog m_log;
    fs::path m_cwd;
    std::string m_dir;
    std::string m_show;
    std::string m_out;
    bool m_capturing = false;
};

int ExecArgs(std::vector<std::string> args)
{
    return FUNC_ExecCmd(ArgvOf(args).data());
}

}  // namespace

TEST_F(RunnerTest, SystemTurnsWaitStatusIntoOneNumber)
{
    // Exit codes pass through unchanged and death by a signal becomes -1. The shell itself answers
    // 127 for a program it cannot find, so that case looks the same as an explicit exit 127.
    struct Case {
        const char *cmd;
        int result;
    } cases[] = {
        {"exit 0", 0},
        {"exit 3", 3},
        {"exit 127", 127},
        {"/nonexistent/program-of-nobody 2>/dev/null", 127},
        {"kill -KILL $$", -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.result, FUNC_System(c.cmd)) << c.cmd;
    }
    EXPECT_EQ("", Stdout());
    EXPECT_EQ("", Log());
}

TEST_F(RunnerTest, ExecCmdReturnsExitStatus)
{
    for (int status : {0, 3, 127}) {
        EXPECT_EQ(status, ExecArgs({"/bin/sh", "-c", "exit " + std::to_string(status)}));
    }
    EXPECT_EQ("", Stdout());
}

TEST_F(RunnerTest, ExecCmdReportsChildKilledBySignal)
{
    EXPECT_EQ(-1, ExecArgs({"/bin/sh", "-c", "kill -KILL $$"}));
    std::string out = Stdout();
    // The child's pid is not known here, hence the pattern. regex_match must cover the whole text,
    // which also proves that nothing else was printed.
    EXPECT_TRUE(std::regex_match(out, std::regex("[0-9]+ killed by signal 9\n"))) << out;
    EXPECT_NE(std::string::npos, Log().find(out));
}

TEST_F(RunnerTest, ExecCmdWaitsOnThroughStopAndContinue)
{
    // The shell stops itself; its background child wakes it up again. It
    // lingers after waking so the continue is seen before the exit.
    EXPECT_EQ(4, ExecArgs({"/bin/sh", "-c", "(sleep 0.2; kill -CONT $$) & kill -STOP $$; sleep 0.3; exit 4"}));
    std::string out = Stdout();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(out, m, std::regex("([0-9]+) stopped by signal ([0-9]+)\n([0-9]+) continued by signal\n")))
        << out;
    // The signal number is taken from the platform's header, and the two pids must match, since
    // both lines are about the same child.
    EXPECT_EQ(std::to_string(SIGSTOP), m[2].str());
    EXPECT_EQ(m[1].str(), m[3].str());
    EXPECT_NE(std::string::npos, Log().find(" continued by signal\n"));
}

TEST_F(RunnerTest, ExecCmdMissingProgramGivesOne)
{
    // A program that cannot be started yields 1, which the return value alone cannot tell from a
    // program that exits with 1. The printed message makes the difference.
    EXPECT_EQ(1, ExecArgs({m_dir + "/no-such-program"}));
    std::string expected = std::string("Failed to exe cmd ") + strerror(ENOENT) + "\n";
    EXPECT_EQ(expected, Stdout());
    // The bracket closes the log's source position prefix, so this checks that the message follows
    // it directly.
    EXPECT_NE(std::string::npos, Log().find("]" + expected));
}

TEST_F(RunnerTest, ExecCmdLineSplitsAtBlanksAndTabs)
{
    // Leading, trailing and repeated separators make no empty arguments: the recorder sees its own
    // path and exactly two words.
    EXPECT_EQ(0, FUNC_ExecCmdLine((" \t " + m_show + "  flash_eraseall\t\t/dev/mtd4 \t ").c_str()));
    EXPECT_EQ(m_show + "\nflash_eraseall\n/dev/mtd4\n", Recorded());
    EXPECT_EQ("", Stdout());
}

TEST_F(RunnerTest, ExecCmdLineWithoutWordsFailsLikeMissingProgram)
{
    // Refused before any child is made, with the missing program's result and line.
    EXPECT_EQ(1, FUNC_ExecCmdLine(""));
    EXPECT_EQ(1, FUNC_ExecCmdLine(" \t "));
    const std::string expected = std::string("Failed to exe cmd ") + strerror(ENOENT) + "\n";
    EXPECT_EQ(expected + expected, Stdout());
}

TEST_F(RunnerTest, ExecCmdLineLimits)
{
    // The count n includes the program path, so words(30) is the path plus 29 arguments. At 31
    // words the refusal names index 30, counted from zero.
    auto words = [&](int n) {
        std::string line = m_show;
        for (int i = 1; i < n; ++i) {
            line += " w";
        }
        return line;
    };
    // Trailing blanks add to the line length but not to the words, so this reaches the length
    // limit without touching the other two.
    auto padded = [&](size_t len) { return m_show + std::string(len - m_show.size(), ' '); };
    auto longWord = [&](size_t len) { return m_show + " " + std::string(len, 'x'); };
    // Keeps the limits apart. The longest word case adds 65 characters to the path and words(31)
    // adds 60, so both stay within 511 and fail for their own reason. It also keeps the
    // subtraction in padded from wrapping.
    ASSERT_LT(m_show.size() + 64, 511u);

    struct Case {
        std::string line;
        int result;
        std::string message;
    } cases[] = {
        {padded(511), 0, ""},
        {padded(512), -1, "Invalid argument: cmd len 512\n"},
        {words(30), 0, ""},
        {words(31), -1, "Invalid argument: arg num 30 arg len 1\n"},
        {longWord(63), 0, ""},
        {longWord(64), -1, "Invalid argument: arg num 1 arg len 64\n"},
    };
    std::string expectedOut;
    for (const auto &c : cases) {
        // A record left by an earlier accepted line would make a refused one look as if it had
        // run.
        fs::remove(m_out);
        EXPECT_EQ(c.result, FUNC_ExecCmdLine(c.line.c_str())) << c.line;
        // The recorder leaves output exactly when the line is accepted, so a refused line starts
        // no program.
        EXPECT_EQ(c.result == 0, !Recorded().empty()) << c.line;
        // One capture spans the whole loop, so the expected messages are joined in case order.
        expectedOut += c.message;
    }
    EXPECT_EQ(expectedOut, Stdout());
    EXPECT_NE(std::string::npos, Log().find("]Invalid argument: cmd len 512\n"));
}

TEST_F(RunnerTest, QuotedValueReachesProgramAsOneArgument)
{
    // Each touch sits behind a different shell construct: a semicolon, backticks, $( ) and a pipe.
    // If the quoting let one through, its numbered marker file would appear.
    std::string marker = m_dir + "/ran";
    std::string value = "a b  'c' \"d\"; touch " + marker + "1 `touch " + marker + "2` $(touch " + marker +
                        "3) | touch " + marker + "4 \\ $HOME";
    std::string quoted = UPDATE_ShellQuoted(value);
    EXPECT_EQ(0, FUNC_System((m_show + " " + quoted).c_str()));
    // The recorder prints one line per argument, so the value on a single line, with $HOME
    // unexpanded, shows that it arrived whole.
    EXPECT_EQ(m_show + "\n" + value + "\n", Recorded());
    for (int i = 1; i <= 4; ++i) {
        EXPECT_FALSE(fs::exists(marker + std::to_string(i)));
    }
}
