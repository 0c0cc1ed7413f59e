// Exit-on-error file and device helpers of the flash applets. A wrapper ending
// in OrDie returns the call's result or, when the call fails, writes one
// "update: ..." line to standard error and ends the process with status 1.
#pragma once

#include <cstddef>
#include <sys/types.h>

// Writes "update: " and the formatted message to standard error, then exit(1).
[[noreturn]] void FUNC_Die(const char *pszFmt, ...) __attribute__((format(printf, 1, 2)));

// A null path is opened as the empty path, so a missing operand gets the
// ordinary open message instead of a crash.
int FUNC_OpenModeOrDie(const char *pszPath, int lFlags, mode_t uMode);
int FUNC_OpenOrDie(const char *pszPath, int lFlags);
off_t FUNC_LseekOrDie(int lFd, off_t lOffset, int lWhence);

// read/write repeated while they fail with EINTR before moving any data.
ssize_t FUNC_SafeRead(int lFd, void *pBuf, size_t ulCount);
ssize_t FUNC_SafeWrite(int lFd, const void *pBuf, size_t ulCount);

// Repeat until the count is moved. Read stops early at end of file; write stops
// early when write reports no progress. Both give the bytes moved so far after
// a later failure, and -1 when the first call fails.
ssize_t FUNC_FullRead(int lFd, void *pBuf, size_t ulCount);
ssize_t FUNC_FullWrite(int lFd, const void *pBuf, size_t ulCount);

// Nothing for a count of 0; otherwise the whole count or "short read"/"short write".
void FUNC_ReadOrDie(int lFd, void *pBuf, size_t ulCount);
void FUNC_WriteOrDie(int lFd, const void *pBuf, size_t ulCount);

int FUNC_IoctlOrDie(int lFd, unsigned long ulRequest, void *pArg);
void *FUNC_MallocOrDie(size_t ulSize);
