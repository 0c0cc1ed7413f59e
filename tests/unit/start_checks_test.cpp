// The checks and the log line a run starts with.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "process.h"
#include "scratch_log.h"
#include "start_checks.h"

TEST(CheckIpAddr, DottedFormAndItsMessages)
{
    struct Case {
        const char *text;
        int ret;
        const char *line;
    } cases[] = {
        {"1.2.3.4", 0, ""},
        {"999.0.00.1", 0, ""},
        {"1.2.3", -1, "ip address  error(i)\n"},
        {"1..2.3", -1, "ip address  error(j)\n"},
        {".1.2.3", -1, "ip address  error(j)\n"},
        {"1.2.3.1234", -1, "ip address  error(i)\n"},
        {"1.2.3.4.5", -1, "ip address  error(i)\n"},
        {"1234.2.3.4", -1, "ip address  error(j)\n"},
        {"1.2.3.", -1, "ip address  error(i)\n"},
        {"", -1, "ip address  error(i)\n"},
        {"host.example", -1, ""},
        {"1.2.3.4;reboot", -1, ""},
    };
    for (const auto &c : cases) {
        testing::internal::CaptureStdout();
        int ret = UPDATE_CheckIpAddr(c.text);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.ret, ret) << c.text;
        EXPECT_EQ(c.line, out) << c.text;
    }
}

TEST(CheckRemoteAddr, ServerNeededOnlyForTftpAndFtp)
{
    UPDATE_PARAM_S param{};
    param.usTransType = UPDATE_TRANS_LOCAL;
    EXPECT_EQ(0, UPDATE_CheckRemoteAddr(&param));
    param.usTransType = UPDATE_TRANS_CLOUD;
    strcpy(param.szRemote, "garbage");
    EXPECT_EQ(0, UPDATE_CheckRemoteAddr(&param));

    param.usTransType = UPDATE_TRANS_TFTP;
    param.szRemote[0] = '\0';
    testing::internal::CaptureStdout();
    EXPECT_EQ(-1, UPDATE_CheckRemoteAddr(&param));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(0u, out.find("Update v2.01\n"));
    EXPECT_EQ(std::string::npos, out.find("invalid remote address"));

    param.usTransType = UPDATE_TRANS_FTP;
    strcpy(param.szRemote, "1.2.x.4");
    testing::internal::CaptureStdout();
    EXPECT_EQ(-1, UPDATE_CheckRemoteAddr(&param));
    EXPECT_EQ("invalid remote address: 1.2.x.4\n", testing::internal::GetCapturedStdout());
}

TEST(LogStartInfo, NeverShowsThePassword)
{
    std::vector<std::string> words = {"update", "-ftp", "1.2.3.4", "all", "-p", "topsecret", "-u", "bob"};
    std::vector<char *> argv = ArgvOf(words);
    UPDATE_PARAM_S param{};
    param.usTransType = UPDATE_TRANS_FTP;
    param.usUpdateType = 0xe3;
    strcpy(param.szRemote, "1.2.3.4");
    strcpy(param.szUser, "bob");
    strcpy(param.szPassword, "topsecret");

    ScratchLog log;
    testing::internal::CaptureStdout();
    UPDATE_LogStartInfo(static_cast<int>(words.size()), argv.data(), &param);
    std::string out = testing::internal::GetCapturedStdout();
    std::string text = log.Text();

    EXPECT_EQ("Start update process: update -ftp 1.2.3.4 all -p ****** -u bob \n", out);
    EXPECT_EQ(std::string::npos, text.find("topsecret"));
    EXPECT_NE(std::string::npos, text.find("Start update process: update -ftp 1.2.3.4 all -p ****** -u bob \n"));
    EXPECT_NE(std::string::npos,
              text.find("TransType:1, UpdateType:227, ForceFlag:0, remote:1.2.3.4, user:bob, password:******\n"));
}

TEST(LogStartInfo, CutsTheJoinedLineAt511Characters)
{
    std::vector<std::string> words = {"update", std::string(600, 'w')};
    std::vector<char *> argv = ArgvOf(words);
    UPDATE_PARAM_S param{};
    testing::internal::CaptureStdout();
    UPDATE_LogStartInfo(2, argv.data(), &param);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ("Start update process: update " + std::string(504, 'w') + "\n", out);
}
