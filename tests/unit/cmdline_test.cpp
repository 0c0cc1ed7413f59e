/*
 * Checks the command-line parser, the detection of password arguments and the building of package
 * file names against fixed expectations. The parser tests go through Parse, which sets up the
 * global board information, runs one command line and hands back the return code, the filled
 * parameters and the text of unknown words. That lets a test look at the parameters of a refused
 * line too. The other tests call their function directly with arguments of their own.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "board.h"
#include "build_config.h"
#include "cmdline.h"
#include "process.h"

namespace {

struct Parsed {
    int ret;
    UPDATE_PARAM_S param;
    std::string unknown;
};

Parsed Parse(std::vector<std::string> words)
{
    EXPECT_EQ(0, UPDATE_InitBoardInfo(&g_pstBoardInfo));
    // The tests list only the words behind the program name. It has to go in before argv and the
    // count are taken from the list.
    words.insert(words.begin(), "update");
    std::vector<char *> argv = ArgvOf(words);
    // Zeroed, so a field the parser leaves alone reads as 0 or as an empty string and can be
    // compared.
    Parsed p{};
    char szUnknown[UPDATE_UNKNOWN_LEN] = {};
    p.ret = UPDATE_ParseCmdLine(static_cast<int>(words.size()), argv.data(), &p.param, szUnknown);
    p.unknown = szUnknown;
    return p;
}

}  // namespace

// Runs whole command lines and compares every listed field, for refused lines as well. The rows
// refused by the gate show the starting values: cmdType 30, reboot 1, the rest zero or empty.
TEST(ParseCmdLine, TableOfCommandLines)
{
    // The updateType values add up by bits: "all" gives 0xa3 with -local and 0xe3 with -tftp,
    // which is 0xa3 | 0x40. With -tftp, uImage gives 0x41, and the four image names of the last
    // row together give 0x6e. Order matters too: "-v all" keeps 0xa3 but "all -v" leaves 0, and of
    // -w and -r the later one decides the reboot flag. A -local after -tftp changes transType to 3
    // while the remote address stays. Unknown words are collected with a blank behind each, as in
    // "foo bar ".
    struct Case {
        std::vector<std::string> words;
        int ret;
        uint16_t updateType;
        uint16_t cmdType;
        uint16_t transType;
        uint16_t reboot;
        uint16_t pathFlag;
        const char *remote;
        const char *path;
        const char *unknown;
    } cases[] = {
        // The gate refuses before anything is parsed.
        {{"-tftp", "1.2.3.4"}, -1, 0, 30, 0, 1, 0, "", "", ""},
        {{"-fix"}, -1, 0, 30, 0, 1, 0, "", "", ""},
        {{"-skyfile", "u", "all", "1", "2", "3", "4", "5", "6", "7"}, -1, 0, 30, 0, 1, 0, "", "", ""},
        {{"-tftp", "1.2.3.4", "all"}, 0, 0xe3, 30, 0, 1, 0, "1.2.3.4", "", ""},
        {{"-local", "/mnt/usb", "all", "-loop"}, 0, 0xa3, 30, 3, 1, 1, "", "/mnt/usb", ""},
        {{"all", "-v"}, 0, 0, 20, 0, 1, 0, "", "", ""},
        {{"-v", "all"}, 0, 0xa3, 20, 0, 1, 0, "", "", ""},
        {{"all", "-h", "-i"}, 0, 0, 0, 0, 1, 0, "", "", ""},
        {{"-loop"}, 0, 0, 30, 0, 1, 0, "", "", ""},
        {{"-tftp", "1.2.3.4", "all", "foo", "bar"}, -1, 0xe3, 30, 0, 1, 0, "1.2.3.4", "", "foo bar "},
        {{"-web", "1.2.3.4"}, -1, 0x40, 30, 0, 1, 0, "", "", "-web 1.2.3.4 "},
        {{"-tftp", "1.2.3.4", "slvaeuboot"}, 0, 0x40, 30, 0, 1, 0, "1.2.3.4", "", ""},
        // A value-taking option consumes the next word whatever it is.
        {{"-tftp", "-ftp", "all"}, 0, 0xe3, 30, 0, 1, 0, "-ftp", "", ""},
        {{"-tftp", "1.2.3.4", "uImage", "-w", "-r"}, 0, 0x41, 30, 0, 1, 0, "1.2.3.4", "", ""},
        {{"-tftp", "1.2.3.4", "uImage", "-r", "-w"}, 0, 0x41, 30, 0, 0, 0, "1.2.3.4", "", ""},
        {{"-tftp", "1.2.3.4", "all", "-w", "-local", "/d"}, 0, 0xe3, 30, 3, 1, 1, "1.2.3.4", "/d", ""},
        {{"-tftp", "1.2.3.4", "all", "-P", "/srv"}, 0, 0xe3, 30, 0, 1, 1, "1.2.3.4", "/srv", ""},
        // "-p" is the password, "-P" the path, compared case-sensitively.
        {{"-tftp", "1.2.3.4", "ALL"}, -1, 0x40, 30, 0, 1, 0, "1.2.3.4", "", "ALL "},
        {{"-tftp", "1.2.3.4", "u-boot.bin", "program.img", "config.img", "activex.img"},
         0, 0x6e, 30, 0, 1, 0, "1.2.3.4", "", ""},
    };
    for (const auto &c : cases) {
        // All rows share one test and a failed EXPECT does not stop it, so the joined words tell
        // which row failed.
        std::string label;
        for (const auto &w : c.words) {
            label += w + " ";
        }
        Parsed p = Parse(c.words);
        EXPECT_EQ(c.ret, p.ret) << label;
        EXPECT_EQ(c.updateType, p.param.usUpdateType) << label;
        EXPECT_EQ(c.cmdType, p.param.usCmdType) << label;
        EXPECT_EQ(c.transType, p.param.usTransType) << label;
        EXPECT_EQ(c.reboot, p.param.usRebootFlag) << label;
        EXPECT_EQ(c.pathFlag, p.param.usPathFlag) << label;
        EXPECT_STREQ(c.remote, p.param.szRemote) << label;
        EXPECT_STREQ(c.path, p.param.szPath) << label;
        EXPECT_EQ(c.unknown, p.unknown) << label;
    }
}

TEST(ParseCmdLine, CredentialsDefaultToTheBuildSetting)
{
    // Besides the credentials this line fixes that -ftp gives transType 1 and that -w clears the
    // reboot flag.
    Parsed p = Parse({"-ftp", "1.2.3.4", "all", "-u", "alice", "-p", "s3cret", "-w"});
    EXPECT_EQ(0, p.ret);
    EXPECT_STREQ("alice", p.param.szUser);
    EXPECT_STREQ("s3cret", p.param.szPassword);
    EXPECT_EQ(0, p.param.usRebootFlag);
    EXPECT_EQ(1, p.param.usTransType);

    // One build setting serves as both user name and password when neither option is given.
    p = Parse({"-ftp", "1.2.3.4", "all"});
    EXPECT_STREQ(UPDATE_DEFAULT_FTP_LOGIN, p.param.szUser);
    EXPECT_STREQ(UPDATE_DEFAULT_FTP_LOGIN, p.param.szPassword);

    // An option without its value keeps the field.
    p = Parse({"-ftp", "1.2.3.4", "all", "-u"});
    // A trailing -u without a value is no error either: the line is accepted and the default
    // stays.
    EXPECT_EQ(0, p.ret);
    EXPECT_STREQ(UPDATE_DEFAULT_FTP_LOGIN, p.param.szUser);
}

TEST(ParseCmdLine, FixAndDebugAndCheck)
{
    // The value makes the difference: -fix alone is refused in the table above, -fix 1 is accepted
    // without any image name.
    Parsed p = Parse({"-fix", "1"});
    EXPECT_EQ(0, p.ret);
    EXPECT_EQ(1, p.param.usFixFlag);
    EXPECT_EQ(1, p.param.usFixValue);

    p = Parse({"-tftp", "1.2.3.4", "all", "-d", "-c", "-f"});
    EXPECT_EQ(1, p.param.usDebugFlag);
    EXPECT_EQ(1, p.param.usCheckFlag);
    EXPECT_EQ(1, p.param.usForceFlag);
}

TEST(ParseCmdLine, EveryCopiedValueIsBounded)
{
    // 600 characters are longer than any of the fields, so each check shows where the copy stops.
    // The limits leave one byte for the terminator: 31 characters of address, user and password,
    // 511 of the path.
    const std::string longWord(600, 'x');
    Parsed p = Parse({"-tftp", std::string(40, '9'), "all", "-u", longWord, "-p", longWord});
    EXPECT_EQ(std::string(31, '9'), p.param.szRemote);
    EXPECT_EQ(std::string(31, 'x'), p.param.szUser);
    EXPECT_EQ(std::string(31, 'x'), p.param.szPassword);

    p = Parse({"-local", longWord, "all", "-skyfile", longWord});
    EXPECT_EQ(std::string(511, 'x'), p.param.szPath);
    // A cut URL would name another file: one that does not fit is left out.
    EXPECT_STREQ("", p.param.szUrl);
    // 255 characters still fit the URL and arrive whole, in contrast to the 600 above, which leave
    // it empty.
    p = Parse({"-skyfile", std::string(255, 'x'), "all"});
    EXPECT_EQ(std::string(255, 'x'), p.param.szUrl);
}

TEST(ParseCmdLine, UnknownWordsThatDoNotFitAreLeftOut)
{
    // 510 characters and a blank fill the buffer; a second word cannot follow.
    Parsed p = Parse({"-tftp", "1.2.3.4", std::string(510, 'a'), "b"});
    EXPECT_EQ(-1, p.ret);
    EXPECT_EQ(std::string(510, 'a') + " ", p.unknown);

    // 511 characters and their blank would leave no room for the terminator, so the long word is
    // skipped. The shorter "b" behind it is still taken: leaving one word out does not end the
    // collecting.
    p = Parse({"-tftp", "1.2.3.4", std::string(511, 'a'), "b"});
    EXPECT_EQ(-1, p.ret);
    EXPECT_EQ("b ", p.unknown);
}

TEST(IsPasswordArg, MarksOnlyTheValueOfThePasswordOption)
{
    // Looking only at the word before would also mark index 3 (behind the "-p" that is the server)
    // and index 8 (behind the "-p" that is the user name). The expected 5 and 9 therefore need the
    // options walked from the start, each taking its value along.
    std::vector<std::string> words = {"update", "-ftp", "-p", "all", "-p", "pw", "-u", "-p", "-password", "x"};
    std::vector<char *> argv = ArgvOf(words);
    int argc = static_cast<int>(words.size());
    std::vector<int> masked;
    for (int i = 0; i < argc; i++) {
        if (UPDATE_IsPasswordArg(argc, argv.data(), i)) {
            masked.push_back(i);
        }
    }
    // "-p" after "-ftp" is the server; "-p" after "-u" is the user name.
    EXPECT_EQ((std::vector<int>{5, 9}), masked);
}

TEST(GetBinFileName, RemoteAndLocalNames)
{
    // TFTP and FTP put the path in front of the remote name only and always store to /tmp. The
    // local and cloud rows expect the same name twice: with a path it is the file under that path,
    // and cloud without one uses /tmp.
    struct Case {
        uint16_t trans;
        uint16_t pathFlag;
        const char *path;
        const char *remote;
        const char *local;
    } cases[] = {
        {UPDATE_TRANS_TFTP, 0, "", "Program.bin", "/tmp/Program.bin"},
        {UPDATE_TRANS_FTP, 0, "", "Program.bin", "/tmp/Program.bin"},
        {UPDATE_TRANS_TFTP, 1, "/fw", "/fw/Program.bin", "/tmp/Program.bin"},
        {UPDATE_TRANS_FTP, 1, "fw", "fw/Program.bin", "/tmp/Program.bin"},
        {UPDATE_TRANS_LOCAL, 1, "/mnt/usb", "/mnt/usb/Program.bin", "/mnt/usb/Program.bin"},
        {UPDATE_TRANS_CLOUD, 0, "", "/tmp/Program.bin", "/tmp/Program.bin"},
        {UPDATE_TRANS_CLOUD, 1, "/data", "/data/Program.bin", "/data/Program.bin"},
    };
    for (const auto &c : cases) {
        UPDATE_PARAM_S param{};
        param.usTransType = c.trans;
        param.usPathFlag = c.pathFlag;
        strcpy(param.szPath, c.path);
        char remote[512];
        char local[512];
        UPDATE_GetBinFileName(&param, remote, local);
        EXPECT_STREQ(c.remote, remote) << c.path;
        EXPECT_STREQ(c.local, local) << c.path;
    }

    UPDATE_PARAM_S param{};
    param.usTransType = UPDATE_TRANS_LOCAL;
    param.usPathFlag = 1;
    // The path fills its field up to the terminator left by the zeroing. With the 12 characters of
    // "/Program.bin" the name would need 523, so it has to be cut to the 511 that fit the 512-byte
    // buffer.
    memset(param.szPath, 'd', 511);
    char remote[512];
    char local[512];
    UPDATE_GetBinFileName(&param, remote, local);
    EXPECT_EQ(511u, strlen(remote));
}
