#include "instance_lock.h"

#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "raii.h"

namespace {

int g_lInstanceLockFd = -1;

bool SameFile(int fd, const struct stat &stLock)
{
    struct stat st {};
    return fstat(fd, &st) == 0 && st.st_dev == stLock.st_dev && st.st_ino == stLock.st_ino;
}

// A descriptor of the lock file this process was started with whose open file
// description holds the lock, or may take it: only the run that holds the lock
// hands such a descriptor down. -1 when there is none.
int FindInheritedLock(const struct stat &stLock, int fdOwn)
{
    UniqueDir dir(opendir("/proc/self/fd"));
    if (!dir) {
        return -1;
    }
    while (const dirent *pstEntry = readdir(dir.get())) {
        char *pszEnd = nullptr;
        long lFd = strtol(pstEntry->d_name, &pszEnd, 10);
        if (pszEnd == pstEntry->d_name || *pszEnd != '\0' || lFd == fdOwn || lFd == dirfd(dir.get())) {
            continue;
        }
        int fd = static_cast<int>(lFd);
        if (SameFile(fd, stLock) && flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return fd;
        }
    }
    return -1;
}

}  // namespace

int UPDATE_LockInstance(const char *pszPath)
{
    if (g_lInstanceLockFd >= 0) {
        return 0;
    }
    // Non-blocking open: something else made at the path (a FIFO) must not hold us here.
    UniqueFd fdOwn(open(pszPath, O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
    struct stat stLock {};
    if (!fdOwn.Valid() || fstat(fdOwn.Get(), &stLock) != 0) {
        return -1;
    }
    int fdInherited = FindInheritedLock(stLock, fdOwn.Get());
    if (fdInherited >= 0) {
        // Kept from here on by this run alone: no writer or shell tool it
        // starts may keep later updates out after it ends.
        if (fcntl(fdInherited, F_SETFD, FD_CLOEXEC) != 0) {
            return -1;
        }
        g_lInstanceLockFd = fdInherited;
        return 0;
    }
    if (flock(fdOwn.Get(), LOCK_EX | LOCK_NB) != 0) {
        return -1;
    }
    g_lInstanceLockFd = fdOwn.Release();
    return 0;
}

int UPDATE_ShareInstanceLock()
{
    // A duplicate without close-on-exec, sharing the locked open file description.
    return g_lInstanceLockFd >= 0 ? fcntl(g_lInstanceLockFd, F_DUPFD, 0) : -1;
}
