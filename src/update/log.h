// The update log: every line carries date, time, source file and line.
#pragma once

#include <cstdio>

// Stream of /var/log/update.log; null while the log is not open.
extern FILE *g_pstLogFile;

// Writes the message to the log (while it is open) with the line prefix and,
// when bPrint is set, a second time to standard output without it. The text
// is written as formatted: callers add the line end where the line has one.
void UPDATE_LogWrite(const char *pszFile, int lLine, int bPrint, const char *pszFmt, ...)
    __attribute__((format(printf, 4, 5)));

// Opens the log for appending and reading; 0, or -1 when it cannot be opened.
int UPDATE_OpenLog(const char *pszPath);
// Closes the log when it is open.
void UPDATE_CloseLog();

// Logged only.
#define UPDATE_LOG(...) UPDATE_LogWrite(__FILE__, __LINE__, 0, __VA_ARGS__)
// Logged and printed.
#define UPDATE_LOGP(...) UPDATE_LogWrite(__FILE__, __LINE__, 1, __VA_ARGS__)

// Printed only, flushed at once.
void UPDATE_Print(const char *pszFmt, ...) __attribute__((format(printf, 1, 2)));

// What stands in for the FTP password in every logged or printed line.
constexpr const char *UPDATE_PASSWORD_MASK = "******";
