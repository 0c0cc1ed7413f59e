/*
 * Wraps system calls for command-line applets in three layers. The Safe calls retry a single read
 * or write after EINTR, the Full calls loop over them until the count is moved, and the OrDie
 * calls turn an incomplete result into an exit through FUNC_Die. Callers that want their own error
 * text use the Full layer and check the count themselves.
 */
#include "die_wrappers.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

// Ends through exit, so text still buffered on standard output is flushed, but destructors of the
// callers' local objects do not run.
void FUNC_Die(const char *pszFmt, ...)
{
    va_list ap;
    va_start(ap, pszFmt);
    fputs("update: ", stderr);
    vfprintf(stderr, pszFmt, ap);
    va_end(ap);
    exit(1);
}

int FUNC_OpenModeOrDie(const char *pszPath, int lFlags, mode_t uMode)
{
    if (pszPath == nullptr) {
        pszPath = "";
    }
    int lFd = open(pszPath, lFlags, uMode);
    if (lFd < 0) {
        // errno is read straight after the failed call, before another library call can change it.
        FUNC_Die("can't open '%s' (error %s)\n", pszPath, strerror(errno));
    }
    return lFd;
}

// The mode matters only when the flags include O_CREAT, and the umask then narrows it.
int FUNC_OpenOrDie(const char *pszPath, int lFlags)
{
    return FUNC_OpenModeOrDie(pszPath, lFlags, 0666);
}

off_t FUNC_LseekOrDie(int lFd, off_t lOffset, int lWhence)
{
    off_t lPos = lseek(lFd, lOffset, lWhence);
    if (lPos == static_cast<off_t>(-1)) {
        // Only with SEEK_SET is the offset an absolute position worth printing as an unsigned
        // number.
        if (lWhence == SEEK_SET) {
            FUNC_Die("lseek(%lu) (error %s)\n", static_cast<unsigned long>(lOffset), strerror(errno));
        }
        FUNC_Die("lseek (error %s)\n", strerror(errno));
    }
    return lPos;
}

ssize_t FUNC_SafeRead(int lFd, void *pBuf, size_t ulCount)
{
    ssize_t lRet;
    do {
        lRet = read(lFd, pBuf, ulCount);
    } while (lRet < 0 && errno == EINTR);
    return lRet;
}

ssize_t FUNC_SafeWrite(int lFd, const void *pBuf, size_t ulCount)
{
    ssize_t lRet;
    do {
        lRet = write(lFd, pBuf, ulCount);
    } while (lRet < 0 && errno == EINTR);
    return lRet;
}

// Advances through the buffer by what each read delivered. If 8192 bytes are asked for and the
// second read fails after 5000, the result is 5000, so a caller must compare the count and not
// just test for -1.
ssize_t FUNC_FullRead(int lFd, void *pBuf, size_t ulCount)
{
    auto *pucBuf = static_cast<unsigned char *>(pBuf);
    size_t ulDone = 0;
    while (ulDone < ulCount) {
        ssize_t lRet = FUNC_SafeRead(lFd, pucBuf + ulDone, ulCount - ulDone);
        if (lRet < 0) {
            return ulDone > 0 ? static_cast<ssize_t>(ulDone) : -1;
        }
        if (lRet == 0) {
            break;
        }
        ulDone += static_cast<size_t>(lRet);
    }
    return static_cast<ssize_t>(ulDone);
}

ssize_t FUNC_FullWrite(int lFd, const void *pBuf, size_t ulCount)
{
    const auto *pucBuf = static_cast<const unsigned char *>(pBuf);
    size_t ulDone = 0;
    while (ulDone < ulCount) {
        ssize_t lRet = FUNC_SafeWrite(lFd, pucBuf + ulDone, ulCount - ulDone);
        if (lRet < 0) {
            return ulDone > 0 ? static_cast<ssize_t>(ulDone) : -1;
        }
        // A device that takes nothing would otherwise be asked forever; the
        // short count lets the caller report it.
        if (lRet == 0) {
            break;
        }
        ulDone += static_cast<size_t>(lRet);
    }
    return static_cast<ssize_t>(ulDone);
}

void FUNC_ReadOrDie(int lFd, void *pBuf, size_t ulCount)
{
    if (ulCount == 0) {
        return;
    }
    // An error, -1, and an early end of file both differ from the count, so one comparison catches
    // both.
    if (FUNC_FullRead(lFd, pBuf, ulCount) != static_cast<ssize_t>(ulCount)) {
        FUNC_Die("short read\n");
    }
}

void FUNC_WriteOrDie(int lFd, const void *pBuf, size_t ulCount)
{
    if (ulCount == 0) {
        return;
    }
    if (FUNC_FullWrite(lFd, pBuf, ulCount) != static_cast<ssize_t>(ulCount)) {
        FUNC_Die("short write\n");
    }
}

int FUNC_IoctlOrDie(int lFd, unsigned long ulRequest, void *pArg)
{
    int lRet = ioctl(lFd, ulRequest, pArg);
    // Only negative results are failures; a request may answer with a positive value, which is
    // handed back.
    if (lRet < 0) {
        FUNC_Die("ioctl %#x failed (error %s)\n", static_cast<unsigned>(ulRequest), strerror(errno));
    }
    return lRet;
}

void *FUNC_MallocOrDie(size_t ulSize)
{
    void *p = malloc(ulSize);
    // malloc(0) may return null without having failed, so a null result is fatal only for a
    // non-zero size.
    if (p == nullptr && ulSize != 0) {
        FUNC_Die("out-of-memory\n");
    }
    return p;
}
