/*
 * Checks the wrappers around read, write, open, lseek, ioctl and malloc, both the ones that return
 * short counts and the ones that end the program. Pipes and temporary files produce the
 * interruptions, partial transfers and errors that the wrappers must handle. The fatal cases run
 * as exit tests in a child process, which must end with code 1 and print exactly the expected line
 * on standard error. Successful calls are made in the test process itself, where their results and
 * effects can be inspected.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "die_wrappers.h"
#include "process.h"
#include "temp_dir.h"
#include "raii.h"

namespace {

// The whole of standard error, exactly, as an extended regular expression.
std::string Exactly(const std::string &text)
{
    // The anchors make the match cover the whole output, so extra text before or after the message
    // fails the test. Special characters are escaped because paths and error texts may contain
    // them.
    std::string re = "^";
    for (char c : text) {
        if (strchr("\\^$.|?*+()[]{}", c) != nullptr) {
            re += '\\';
        }
        re += c;
    }
    return re + "$";
}

// The wording comes from the C library, so it is looked up instead of being written into the
// tests.
std::string ErrText(int err) { return strerror(err); }

struct Pipe {
    Pipe(int flags = 0)
    {
        int fds[2];
        if (pipe2(fds, flags) == 0) {
            rd.Reset(fds[0]);
            wr.Reset(fds[1]);
        }
    }
    UniqueFd rd;
    UniqueFd wr;
};

// Atomic because it is changed inside a signal handler.
std::atomic<int> g_signals{0};
void CountSignal(int) { ++g_signals; }

class DieWrappers : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(DieWrappers, SafeReadRepeatsAReadInterruptedBeforeData)
{
    struct sigaction sa {};
    struct sigaction old {};
    sa.sa_handler = CountSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no SA_RESTART: the blocked read fails with EINTR
    ASSERT_EQ(0, sigaction(SIGUSR1, &sa, &old));
    g_signals = 0;

    Pipe p;
    // The signal must go to this very thread, since another one taking it would not interrupt the
    // read.
    pthread_t reader = pthread_self();
    // The first pause gives the main thread time to block in read, and the second lets it go back
    // to reading before the data comes. A wrapper that passed EINTR on would return -1 instead of
    // 4.
    std::thread writer([&] {
        usleep(50000);
        pthread_kill(reader, SIGUSR1);
        usleep(50000);
        ASSERT_EQ(4, write(p.wr.Get(), "data", 4));
    });
    char buf[16] = {};
    ssize_t n = FUNC_SafeRead(p.rd.Get(), buf, sizeof(buf));
    writer.join();
    // The handler is process-wide, so the old one is put back for later tests.
    sigaction(SIGUSR1, &old, nullptr);

    // Confirms that the signal really arrived; without this the test could pass with no
    // interruption at all.
    EXPECT_EQ(1, g_signals.load());
    ASSERT_EQ(4, n);
    EXPECT_EQ("data", std::string(buf, 4));
}

TEST_F(DieWrappers, FullReadCollectsDataArrivingInPieces)
{
    Pipe p;
    ASSERT_EQ(3, write(p.wr.Get(), "abc", 3));
    // A plain read would return after the first three bytes. The pauses make the other two pieces
    // arrive later, and 3 + 3 + 2 fills the buffer of 8, so the call ends without end of file.
    std::thread writer([&] {
        usleep(20000);
        ASSERT_EQ(3, write(p.wr.Get(), "def", 3));
        usleep(20000);
        ASSERT_EQ(2, write(p.wr.Get(), "gh", 2));
    });
    char buf[8] = {};
    EXPECT_EQ(8, FUNC_FullRead(p.rd.Get(), buf, sizeof(buf)));
    writer.join();
    EXPECT_EQ("abcdefgh", std::string(buf, 8));
}

TEST_F(DieWrappers, FullReadStopsAtEndOfFileAndKeepsDataBeforeAFailure)
{
    // End of file: the bytes that were there.
    dir.Write("f", "12345");
    UniqueFd f(open(dir.File("f").c_str(), O_RDONLY));
    char buf[8192];
    EXPECT_EQ(5, FUNC_FullRead(f.Get(), buf, sizeof(buf)));

    // A read failing after 4096 bytes (an empty non-blocking pipe) gives the 4096.
    Pipe p(O_NONBLOCK);
    std::string data(4096, 'x');
    ASSERT_EQ(4096, write(p.wr.Get(), data.data(), data.size()));
    EXPECT_EQ(4096, FUNC_FullRead(p.rd.Get(), buf, sizeof(buf)));
    // The same failure on the first read gives -1.
    errno = 0;
    EXPECT_EQ(-1, FUNC_FullRead(p.rd.Get(), buf, sizeof(buf)));
    EXPECT_EQ(EAGAIN, errno);
}

TEST_F(DieWrappers, FullWriteReportsBytesBeforeAFailure)
{
    Pipe p(O_NONBLOCK);
    int cap = fcntl(p.wr.Get(), F_GETPIPE_SZ);
    ASSERT_GT(cap, 0);
    // Twice the pipe's capacity: the first call fills the pipe, then fails and reports what it
    // wrote. The second finds no room from the start and returns -1.
    std::string data(static_cast<size_t>(cap) * 2, 'y');
    EXPECT_EQ(cap, FUNC_FullWrite(p.wr.Get(), data.data(), data.size()));
    EXPECT_EQ(-1, FUNC_FullWrite(p.wr.Get(), data.data(), data.size()));

    dir.Write("f", "");
    UniqueFd f(open(dir.File("f").c_str(), O_RDWR));
    EXPECT_EQ(10, FUNC_FullWrite(f.Get(), "0123456789", 10));
    EXPECT_EQ("0123456789", TempDir::Read(dir.File("f")));
}

TEST_F(DieWrappers, ReadOrDieEndsWithShortRead)
{
    dir.Write("f", std::string(5000, 'z'));
    // The file is opened inside the statement because that part runs in the child. 5000 bytes
    // cannot fill a buffer of 8192, so end of file counts as fatal.
    EXPECT_EXIT(
        {
            int fd = open(dir.File("f").c_str(), O_RDONLY);
            char buf[8192];
            FUNC_ReadOrDie(fd, buf, sizeof(buf));
        },
        ::testing::ExitedWithCode(1), Exactly("update: short read\n"));
    // A write that fails outright gives the same message as a partial one.
    EXPECT_EXIT(FUNC_WriteOrDie(-1, "x", 1), ::testing::ExitedWithCode(1), Exactly("update: short write\n"));
}

TEST_F(DieWrappers, CountZeroDoesNothingWhateverTheDescriptor)
{
    // With a bad descriptor and a null buffer, simply returning shows that a zero count is not
    // treated as an error.
    FUNC_ReadOrDie(-1, nullptr, 0);
    FUNC_WriteOrDie(-1, nullptr, 0);

    dir.Write("f", "abcd");
    UniqueFd f(open(dir.File("f").c_str(), O_RDONLY));
    char buf[4];
    FUNC_ReadOrDie(f.Get(), buf, sizeof(buf));
    EXPECT_EQ("abcd", std::string(buf, 4));
}

TEST_F(DieWrappers, OpenNamesThePathInQuotes)
{
    // The blank and the quotes in the name must appear in the message unchanged.
    const std::string missing = dir.File("no such 'file'");
    EXPECT_EXIT(FUNC_OpenOrDie(missing.c_str(), O_RDONLY), ::testing::ExitedWithCode(1),
                Exactly("update: can't open '" + missing + "' (error " + ErrText(ENOENT) + ")\n"));
    // A missing operand arrives as a null path.
    EXPECT_EXIT(FUNC_OpenOrDie(nullptr, O_RDWR), ::testing::ExitedWithCode(1),
                Exactly("update: can't open '' (error " + ErrText(ENOENT) + ")\n"));

    // Mode 0666 reaches open (the umask still applies).
    mode_t oldMask = umask(0);
    UniqueFd f(FUNC_OpenOrDie(dir.File("new").c_str(), O_RDWR | O_CREAT));
    umask(oldMask);
    struct stat st {};
    ASSERT_EQ(0, fstat(f.Get(), &st));
    EXPECT_EQ(0666u, st.st_mode & 0777);
}

TEST_F(DieWrappers, LseekMessageNamesTheOffsetOnlyForSeekSet)
{
    Pipe p;
    // A pipe cannot seek, so each call fails with ESPIPE whatever the offset. The number is
    // printed for SEEK_SET only.
    const std::string seekErr = ErrText(ESPIPE);
    EXPECT_EXIT(FUNC_LseekOrDie(p.rd.Get(), 4096, SEEK_SET), ::testing::ExitedWithCode(1),
                Exactly("update: lseek(4096) (error " + seekErr + ")\n"));
    EXPECT_EXIT(FUNC_LseekOrDie(p.rd.Get(), 4096, SEEK_CUR), ::testing::ExitedWithCode(1),
                Exactly("update: lseek (error " + seekErr + ")\n"));
    EXPECT_EXIT(FUNC_LseekOrDie(p.rd.Get(), 0, SEEK_END), ::testing::ExitedWithCode(1),
                Exactly("update: lseek (error " + seekErr + ")\n"));

    dir.Write("f", "0123456789");
    UniqueFd f(open(dir.File("f").c_str(), O_RDONLY));
    EXPECT_EQ(4, FUNC_LseekOrDie(f.Get(), 4, SEEK_SET));
    EXPECT_EQ(10, FUNC_LseekOrDie(f.Get(), 0, SEEK_END));
}

TEST_F(DieWrappers, IoctlMessageNamesTheRequestInHex)
{
    dir.Write("f", "not a device");
    UniqueFd f(open(dir.File("f").c_str(), O_RDWR));
    erase_info_user stErase{0, 0x10000};
    char request[32];
    snprintf(request, sizeof(request), "%#x", static_cast<unsigned>(MEMERASE));
    // The numeric code of a request depends on the platform's ioctl encoding. Checking it first
    // makes a difference show up here and not as a puzzling mismatch in the exit test.
    ASSERT_STREQ("0x40084d02", request);
    EXPECT_EXIT(FUNC_IoctlOrDie(f.Get(), MEMERASE, &stErase), ::testing::ExitedWithCode(1),
                Exactly("update: ioctl 0x40084d02 failed (error " + ErrText(ENOTTY) + ")\n"));
    EXPECT_EQ("not a device", TempDir::Read(dir.File("f")));

    int lAvail = -1;
    // On a regular file this request gives the bytes left after the current offset, here all 12 of
    // "not a device".
    EXPECT_EQ(0, FUNC_IoctlOrDie(f.Get(), FIONREAD, &lAvail));
    EXPECT_EQ(12, lAvail);
}

TEST_F(DieWrappers, MallocFailsOnlyForANonzeroSize)
{
    // malloc may return null for size 0, which must not count as running out of memory; free
    // accepts either result.
    free(FUNC_MallocOrDie(0));
    void *p = FUNC_MallocOrDie(8192);
    EXPECT_NE(nullptr, p);
    free(p);
    // No allocator can satisfy this size, so the failure does not depend on how much memory the
    // machine has.
    EXPECT_EXIT(FUNC_MallocOrDie(SIZE_MAX), ::testing::ExitedWithCode(1), Exactly("update: out-of-memory\n"));
}

} // namespace
