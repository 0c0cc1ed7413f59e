// Fetch command lines and head reading, on the host: nothing here runs a
// fetch; the local transfer type only opens files of the test's own.
#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>
#include <string>
#include <vector>

#include "fetch.h"
#include "process.h"
#include "temp_dir.h"
#include "types.h"

namespace {

struct LoadCmd {
    int ret;
    std::string line;
};

LoadCmd GetLoadCmd(uint16_t type, const std::string &server, const std::string &user, const std::string &password,
                   const std::string &remoteFile)
{
    char cmd[UPDATE_LOAD_CMD_LEN];
    memset(cmd, 'x', sizeof(cmd));
    cmd[sizeof(cmd) - 1] = '\0';
    int ret = UPDATE_GetLoadCmd(type, server.c_str(), user.c_str(), password.c_str(), remoteFile.c_str(), "", cmd);
    return {ret, ret == 0 ? std::string(cmd) : std::string()};
}

// The words the shell makes of the fetch tool's part of a line: the line is
// cut between the mkdir and the error redirection and handed to printf, so
// any value that escaped its quotes would show as extra words or run.
std::vector<std::string> ShellWords(const std::string &line, const TempDir &dir)
{
    const std::string prefix = "mkdir -p /tmp;";
    const std::string suffix = " 2>>/var/log/update.log";
    EXPECT_EQ(line.compare(0, prefix.size(), prefix), 0) << line;
    EXPECT_GE(line.size(), prefix.size() + suffix.size());
    EXPECT_EQ(line.compare(line.size() - suffix.size(), suffix.size(), suffix), 0) << line;
    std::string middle = line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
    ProcessResult r = RunProcess({"/bin/sh", "-c", "cd '" + dir.Path() + "' && printf '%s\\n' " + middle});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> words;
    size_t start = 0;
    for (size_t pos; (pos = r.out.find('\n', start)) != std::string::npos; start = pos + 1) {
        words.push_back(r.out.substr(start, pos - start));
    }
    return words;
}

}  // namespace

TEST(LoadCmd, TftpAndFtpLinesExactly)
{
    struct Case {
        uint16_t type;
        const char *server, *user, *password, *remoteFile;
        const char *want;
    } cases[] = {
        {UPDATE_TRANS_TFTP, "192.168.1.10", "u", "p", "Program.bin",
         "mkdir -p /tmp;tftp -g -r 'Program.bin' -l /tmp/Program.bin.part '192.168.1.10' -b 8192 "
         "2>>/var/log/update.log"},
        {UPDATE_TRANS_TFTP, "10.0.0.1", "", "", "/fw/v2/Program.bin",
         "mkdir -p /tmp;tftp -g -r '/fw/v2/Program.bin' -l /tmp/Program.bin.part '10.0.0.1' -b 8192 "
         "2>>/var/log/update.log"},
        {UPDATE_TRANS_FTP, "192.168.1.10", "admin", "secret", "Program.bin",
         "mkdir -p /tmp;ftpget -u 'admin' -p 'secret' '192.168.1.10' /tmp/Program.bin.part 'Program.bin' "
         "2>>/var/log/update.log"},
        {UPDATE_TRANS_FTP, "h", "it's me", "a b;c'd", "dir with blank/Program.bin",
         "mkdir -p /tmp;ftpget -u 'it'\\''s me' -p 'a b;c'\\''d' 'h' /tmp/Program.bin.part "
         "'dir with blank/Program.bin' 2>>/var/log/update.log"},
        {UPDATE_TRANS_FTP, "h", "", "", "Program.bin",
         "mkdir -p /tmp;ftpget -u '' -p '' 'h' /tmp/Program.bin.part 'Program.bin' 2>>/var/log/update.log"},
    };
    for (const Case &c : cases) {
        LoadCmd got = GetLoadCmd(c.type, c.server, c.user, c.password, c.remoteFile);
        EXPECT_EQ(got.ret, 0) << c.want;
        EXPECT_EQ(got.line, c.want);
    }
}

TEST(LoadCmd, OutsideValuesStayOneWordEach)
{
    TempDir dir;
    const std::string hostile[] = {
        "a b",       "semi;touch pwned", "q'uote",    "\"dq\" `touch pwned`", "$(touch pwned)",
        "back\\slash", "'",                "''; touch pwned '", "tab\there",        "*",
    };
    for (const std::string &v : hostile) {
        LoadCmd tftp = GetLoadCmd(UPDATE_TRANS_TFTP, v, "u", "p", v + "/Program.bin");
        ASSERT_EQ(tftp.ret, 0) << v;
        EXPECT_EQ(ShellWords(tftp.line, dir), (std::vector<std::string>{"tftp", "-g", "-r", v + "/Program.bin", "-l",
                                                                       "/tmp/Program.bin.part", v, "-b", "8192"}));
        LoadCmd ftp = GetLoadCmd(UPDATE_TRANS_FTP, v, v, v, v);
        ASSERT_EQ(ftp.ret, 0) << v;
        EXPECT_EQ(ShellWords(ftp.line, dir),
                  (std::vector<std::string>{"ftpget", "-u", v, "-p", v, v, "/tmp/Program.bin.part", v}));
    }
    EXPECT_NE(access(dir.File("pwned").c_str(), F_OK), 0) << "a value ran as a command";
}

TEST(LoadCmd, LineOver511IsRefusedAndNothingRuns)
{
    // TFTP line without the two values: 82 characters, two quote pairs.
    const size_t fixed =
        std::string("mkdir -p /tmp;tftp -g -r  -l /tmp/Program.bin.part  -b 8192 2>>/var/log/update.log").size();
    std::string server = "s";
    std::string fitting(511 - fixed - 4 - server.size(), 'p');
    LoadCmd ok = GetLoadCmd(UPDATE_TRANS_TFTP, server, "", "", fitting);
    EXPECT_EQ(ok.ret, 0);
    EXPECT_EQ(ok.line.size(), 511u);
    EXPECT_EQ(GetLoadCmd(UPDATE_TRANS_TFTP, server, "", "", fitting + "p").ret, -1);

    // FTP: a password of 31 single quotes takes 126 characters quoted; with a
    // long path the line passes the bound only through the quoting.
    std::string quotes(31, '\'');
    std::string path(340, 'd');
    EXPECT_EQ(GetLoadCmd(UPDATE_TRANS_FTP, "srv", "user", quotes, path).ret, -1);
    EXPECT_EQ(GetLoadCmd(UPDATE_TRANS_FTP, "srv", "user", "plain", path).ret, 0);

    // The refused line is never run: the fetch gives up before any try.
    testing::internal::CaptureStdout();
    int ret = UPDATE_GetRemoteFile(UPDATE_TRANS_FTP, "srv", "user", quotes.c_str(), path.c_str(), "");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ret, -1);
    EXPECT_EQ(out, "Get remote bin file failed.\n");
}

TEST(LoadCmd, OtherTypesBuildNothing)
{
    for (uint16_t type : {UPDATE_TRANS_LOCAL, uint16_t{2}, uint16_t{4}, uint16_t{9}}) {
        char cmd[UPDATE_LOAD_CMD_LEN] = {};
        EXPECT_EQ(UPDATE_GetLoadCmd(type, "s", "u", "p", "Program.bin", "", cmd), 0);
        EXPECT_STREQ(cmd, "");
    }
}

namespace {

struct Head {
    int ret;
    std::string head, list, out;
};

Head ReadHead(const std::string &path)
{
    // One byte longer than what is read, zero-filled, as the worker passes them.
    std::vector<char> head(UPDATE_HEAD_SIZE + 1, 0);
    std::vector<char> list(UPDATE_COMPATLIST_SIZE + 1, 0);
    testing::internal::CaptureStdout();
    int ret = UPDATE_GetPackageHead(UPDATE_TRANS_LOCAL, "", "", "", path.c_str(), "", head.data(), list.data());
    std::string out = testing::internal::GetCapturedStdout();
    return {ret, head.data(), list.data(), out};
}

}  // namespace

TEST(PackageHead, LocalPackageReadInPlace)
{
    TempDir dir;
    std::string area(UPDATE_DATA_OFFSET, '\0');
    std::string headText = "V1$x$P1$123";
    std::string listText = "BOARD-A$BOARD-B";
    area.replace(0, headText.size(), headText);
    area.replace(UPDATE_COMPATLIST_OFFSET, listText.size(), listText);
    Head full = ReadHead(dir.Write("Program.bin", area + "data"));
    EXPECT_EQ(full.ret, 0);
    EXPECT_EQ(full.head, headText);
    EXPECT_EQ(full.list, listText);
    // The local type fetches nothing and says nothing of loading.
    EXPECT_EQ(full.out, "");

    // Full fields without a NUL end at the extra byte of each buffer.
    Head dense = ReadHead(dir.Write("dense", std::string(UPDATE_HEAD_SIZE, 'H') + std::string(2000, 'L')));
    EXPECT_EQ(dense.ret, 0);
    EXPECT_EQ(dense.head, std::string(UPDATE_HEAD_SIZE, 'H'));
    EXPECT_EQ(dense.list, std::string(UPDATE_COMPATLIST_SIZE, 'L'));

    // A package that ends early is no failure: what there was, zeros after.
    Head shortList = ReadHead(dir.Write("short", std::string(UPDATE_HEAD_SIZE, 'H') + "B1$B2"));
    EXPECT_EQ(shortList.ret, 0);
    EXPECT_EQ(shortList.list, "B1$B2");
    Head shortHead = ReadHead(dir.Write("tiny", "V9$x"));
    EXPECT_EQ(shortHead.ret, 0);
    EXPECT_EQ(shortHead.head, "V9$x");
    EXPECT_EQ(shortHead.list, "");
}

TEST(PackageHead, MissingOrUnreadablePackage)
{
    TempDir dir;
    Head missing = ReadHead(dir.File("absent/Program.bin"));
    EXPECT_EQ(missing.ret, -1);
    EXPECT_EQ(missing.out, "Get version failed (error No such file or directory)\n");

    // A directory opens but cannot be read.
    Head directory = ReadHead(dir.Path());
    EXPECT_EQ(directory.ret, -1);
    EXPECT_EQ(directory.out, "Read version file failed!\n");
}
