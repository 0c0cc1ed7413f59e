// The sandbox's tool stand-ins against real servers and the MTD emulation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "random_bytes.h"
#include "sandbox.h"
#include "sandbox_servers.h"
#include "text.h"

namespace {

constexpr size_t kMiB = 1024 * 1024;

} // namespace

TEST(StandIns, TftpAndFtpStandInsFetchByteExact)
{
    SANDBOX_REQUIRED();
    Sandbox sb;
    const std::string data = RandomBytes(kMiB, 1);
    // The blank, both kinds of quote and the semicolon would each split or end the argument if the
    // quoting failed.
    const std::string password = "se cret'\"; x";
    sb.WriteFile("/srv/Program.bin", data);
    StartTftp(sb, "/srv");
    StartFtp(sb, "/srv", "admin", password);

    // The command lines as the engine builds them, values quoted for the shell.
    auto result = sb.Shell("tftp -g -r 'Program.bin' -l /tmp/t.bin '127.0.0.1' -b 8192 && "
                            "ftpget -u 'admin' -p " + UPDATE_ShellQuoted(password) +
                            " '127.0.0.1' /tmp/f.bin 'Program.bin' && "
                            "! ftpget -u admin -p wrong 127.0.0.1 /tmp/w.bin Program.bin && "
                            "! tftp -g -r missing.bin -l /tmp/m.bin 127.0.0.1 -b 8192 && "
                            "test ! -e /tmp/w.bin && test ! -e /tmp/m.bin");
    // The commands are chained with &&, so 0 means that both downloads worked, both faulty ones
    // failed, and the faulty ones left no partial file.
    EXPECT_EQ(result.status, 0) << result.err;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing a megabyte of binary data.
    EXPECT_TRUE(sb.ReadFile("/tmp/t.bin") == data);
    EXPECT_TRUE(sb.ReadFile("/tmp/f.bin") == data);
    // The successful login and the refused one are both recorded.
    ASSERT_EQ(ToolRunArgs(sb, "ftpget").size(), 2u);
    // The arguments start with -u, admin and -p, so index 3 is the password, which must have
    // arrived as one argument.
    EXPECT_EQ(ToolRunArgs(sb, "ftpget")[0][3], password);
}

TEST(StandIns, HttpServerResumesWithRange)
{
    SANDBOX_REQUIRED();
    Sandbox sb;
    const std::string data = RandomBytes(kMiB, 2);
    sb.WriteFile("/srv/Program.bin", data);
    HttpOptions options;
    // The server pauses after 300000 bytes for much longer than curl's limit of 1 second, so curl
    // gives up with status 28 and leaves a partial file of that length.
    options.files["/Program.bin"].stallAfter = 300000;
    options.files["/Program.bin"].stallSeconds = 30;
    StartHttp(sb, "/srv", options);

    // The first transfer is cut during the stall; the second resumes.
    auto result = sb.Shell("curl -s --max-time 1 -o /tmp/h.bin http://127.0.0.1/Program.bin; "
                            "test $? = 28 && curl -s -S -C - -o /tmp/h.bin http://127.0.0.1/Program.bin");
    EXPECT_EQ(result.status, 0) << result.err;
    // A gap or an overlap at byte 300000 would make the joined file differ.
    EXPECT_TRUE(sb.ReadFile("/tmp/h.bin") == data);
    auto requests = HttpRequests(sb);
    ASSERT_EQ(requests.size(), 2u);
    // A dash stands for a request without a Range header. The resumed request asks for the bytes
    // from the length of the partial file onwards, and is answered with 206 instead of 200.
    EXPECT_EQ(requests[0].range, "-");
    EXPECT_EQ(requests[0].status, 200);
    EXPECT_EQ(requests[1].range, "bytes=300000-");
    EXPECT_EQ(requests[1].status, 206);
}

TEST(StandIns, HttpServerErrorRedirectLengthlessAndEarlyStall)
{
    SANDBOX_REQUIRED();
    Sandbox sb;
    sb.WriteFile("/srv/Program.bin", RandomBytes(20000, 3));
    sb.WriteFile("/srv/slow", "data");
    HttpOptions options;
    options.files["/missing"].status = 404;
    options.files["/missing"].bodySize = 12000;
    options.files["/Program.bin"].noLength = "chunked";
    options.files["/old"].redirect = "/Program.bin";
    // A stall after 0 bytes lets the headers through but no body, so curl reports 200 and size 0
    // before it times out.
    options.files["/slow"].stallAfter = 0;
    StartHttp(sb, "/srv", options);

    // The second line of the output ends in a blank because a chunked answer has no content length
    // to print. The last format has no newline, so the exit status 28 lands on the same line.
    auto result = sb.Shell("curl -s -o /dev/null -w '%{http_code} %{size_download}\\n' http://127.0.0.1/missing; "
                            "curl -s -o /dev/null -w '%{http_code} %{size_download} %header{content-length}\\n' "
                            "http://127.0.0.1/Program.bin; "
                            "curl -s -L -o /dev/null -w '%{http_code} %{num_redirects}\\n' http://127.0.0.1/old; "
                            "curl -s --max-time 1 -o /dev/null -w '%{http_code} %{size_download} ' http://127.0.0.1/slow; "
                            "echo $?");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "404 12000\n200 20000 \n200 1\n200 0 28\n");
}

// Four 16 KiB blocks of 2 KiB pages, the second one bad.
TEST(StandIns, NandWriterSkipsBadBlocksAndRefusesUnerasedPages)
{
    SANDBOX_REQUIRED();
    Sandbox sb;
    MtdSpec spec;
    spec.index = 4;
    spec.nand = true;
    spec.size = 4 * 16384;
    spec.eraseSize = 16384;
    spec.writeSize = 2048;
    spec.badBlocks = {1};
    sb.AddMtd(spec);
    const std::string data = RandomBytes(50000, 4);
    sb.WriteFile("/tmp/pkg", data);

    // Reading starts at byte 100 of the package and takes 40000 bytes, which are split as 16384 +
    // 16384 + 7232.
    auto first = sb.Run({"/usr/sbin/nandwrite", "-p", "/dev/mtd4", "-g", "100", "-l", "40000", "-m", "/tmp/pkg"});
    EXPECT_EQ(first.status, 0) << first.err;
    const std::string erased(16384, '\xFF');
    // The bad block 1 stays erased and the data moves on by one block, so block 2 carries on where
    // block 0 stopped. The remaining 7232 bytes go to block 3.
    std::string expected = data.substr(100, 16384) + erased + data.substr(100 + 16384, 16384) +
                           data.substr(100 + 32768, 40000 - 32768);
    // The image is 56384 bytes long so far; the other 9152 bytes up to 65536 must still read as
    // erased.
    expected += std::string(4 * 16384 - expected.size(), '\xFF');
    EXPECT_TRUE(sb.ReadMtd(4) == expected);

    // Written again without an erase: refused, the flash unchanged.
    auto second = sb.Run({"/usr/sbin/nandwrite", "-o", "/dev/mtd4", "-g", "0", "-l", "2048", "-m", "/tmp/pkg"});
    EXPECT_NE(second.status, 0);
    EXPECT_NE(second.err.find("not erased"), std::string::npos) << second.err;
    EXPECT_TRUE(sb.ReadMtd(4) == expected);
    // The refused run is recorded as well. An entry holds the arguments joined by blanks, without
    // the tool's name.
    EXPECT_EQ(ToolRuns(sb, "nandwrite"),
              (std::vector<std::string>{"-p /dev/mtd4 -g 100 -l 40000 -m /tmp/pkg",
                                        "-o /dev/mtd4 -g 0 -l 2048 -m /tmp/pkg"}));
}

TEST(StandIns, StandInsRecordTheirRunsAndFailWhenTold)
{
    SANDBOX_REQUIRED();
    Sandbox sb;
    sb.WriteFile("/tmp/bootlogo_non.gz", "logo");
    // The numbers are the exit status and how many runs fail with it: romburn returns 3 twice and
    // then succeeds. Without a count, as for nandwrite, the single run below fails too.
    SetToolFailure(sb, "romburn", 3, 2);
    SetToolFailure(sb, "nandwrite", 5);
    SetToolFailure(sb, "tftp", 7, 1);
    auto result = sb.Shell("for i in 1 2 3; do romburn w /tmp/bootlogo_non.gz; echo $?; done; "
                            "cfgimport /tmp/bootlogo_non.gz CfgInfo; echo $?; "
                            "mount -o remount,ro -t yaffs2 /dev/mtdblock3 /var/runtime; echo $?; "
                            "reboot; echo $?; "
                            "/usr/sbin/nandwrite -p /dev/mtd4 -g 0 -l 1 -m /tmp/bootlogo_non.gz; echo $?; "
                            "tftp -g -r Program.bin -l /tmp/Program.bin 127.0.0.1 -b 8192; echo $?");
    // The eight values are three romburn runs, then cfgimport, mount, reboot, nandwrite and tftp.
    EXPECT_EQ(result.out, "3\n3\n0\n0\n0\n0\n5\n7\n");
    EXPECT_EQ(ToolRuns(sb, "romburn"), std::vector<std::string>(3, "w /tmp/bootlogo_non.gz"));
    // Runs are numbered from 1, so 3 is the last of the three. The copy preserves what the file
    // held when the tool ran.
    EXPECT_EQ(ToolFileCopy(sb, "romburn", 3, "bootlogo_non.gz"), "logo");
    EXPECT_EQ(ToolRuns(sb, "cfgimport"), std::vector<std::string>{"/tmp/bootlogo_non.gz CfgInfo"});
    EXPECT_EQ(ToolRuns(sb, "mount"),
              std::vector<std::string>{"-o remount,ro -t yaffs2 /dev/mtdblock3 /var/runtime"});
    // A run without arguments gives an empty entry, so it can be told apart from no run at all.
    EXPECT_EQ(ToolRuns(sb, "reboot"), std::vector<std::string>{""});
}
