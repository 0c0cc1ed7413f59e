#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "instance_lock.h"
#include "raii.h"
#include "temp_dir.h"

namespace {

bool LockedElsewhere(const std::string &path)
{
    UniqueFd fd(open(path.c_str(), O_RDONLY));
    return fd.Valid() && flock(fd.Get(), LOCK_EX | LOCK_NB) != 0;
}

}  // namespace

// The lock is held for the life of the process, so one test walks through its
// states in order: refused while it cannot be taken, then held for good.
TEST(InstanceLock, RefusedUntilFreeThenKeepsTheDescriptionItWasHandedDown)
{
    TempDir dir;
    const std::string path = dir.File("update.lock");

    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    EXPECT_EQ(UPDATE_LockInstance(path.c_str()), -1) << "a lock file that cannot be opened refuses";
    ASSERT_EQ(rmdir(path.c_str()), 0);

    // Another process holds it until told to end.
    int aiToParent[2];
    int aiToChild[2];
    ASSERT_EQ(pipe(aiToParent), 0);
    ASSERT_EQ(pipe(aiToChild), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int fd = open(path.c_str(), O_RDONLY | O_CREAT, 0600);
        char c = flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
        (void)!write(aiToParent[1], &c, 1);
        (void)!read(aiToChild[0], &c, 1);
        _exit(0);
    }
    UniqueFd fdFromChild(aiToParent[0]);
    UniqueFd fdToChild(aiToChild[1]);
    close(aiToParent[1]);
    close(aiToChild[0]);
    char c = 0;
    ASSERT_EQ(read(fdFromChild.Get(), &c, 1), 1);
    ASSERT_EQ(c, 'y');
    EXPECT_EQ(UPDATE_LockInstance(path.c_str()), -1);
    EXPECT_EQ(UPDATE_ShareInstanceLock(), -1) << "nothing held, nothing to hand down";
    ASSERT_EQ(write(fdToChild.Get(), "x", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);

    // A locked description of the file, as a first stage hands it down.
    int fdHanded = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fdHanded, 0);
    ASSERT_EQ(flock(fdHanded, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(UPDATE_LockInstance(path.c_str()), 0);
    EXPECT_EQ(fcntl(fdHanded, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << "kept, and no longer passed on";
    EXPECT_TRUE(LockedElsewhere(path));
    EXPECT_EQ(UPDATE_LockInstance(path.c_str()), 0) << "held already";

    UniqueFd fdShared(UPDATE_ShareInstanceLock());
    ASSERT_TRUE(fdShared.Valid());
    EXPECT_EQ(fcntl(fdShared.Get(), F_GETFD) & FD_CLOEXEC, 0) << "the program started next inherits it";
    struct stat stShared {}, stHanded {};
    ASSERT_EQ(fstat(fdShared.Get(), &stShared), 0);
    ASSERT_EQ(fstat(fdHanded, &stHanded), 0);
    EXPECT_EQ(stShared.st_ino, stHanded.st_ino);
    fdShared.Reset();
    EXPECT_TRUE(LockedElsewhere(path)) << "closing a shared copy keeps the lock";
}
