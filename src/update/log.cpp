#include "log.h"

#include <cstdarg>
#include <cstring>
#include <ctime>

FILE *g_pstLogFile = nullptr;

namespace {

// Shortens "src/update/log.cpp" to "log.cpp"; a path without a slash comes back whole.
const char *BaseName(const char *pszPath)
{
    const char *pszSlash = std::strrchr(pszPath, '/');
    return pszSlash != nullptr ? pszSlash + 1 : pszPath;
}

}  // namespace

void UPDATE_LogWrite(const char *pszFile, int lLine, int bPrint, const char *pszFmt, ...)
{
    FILE *pstLog = g_pstLogFile;
    if (pstLog != nullptr) {
        time_t now = time(nullptr);
        struct tm stTm {};
        localtime_r(&now, &stTm);
        char szDate[32];
        char szTime[32];
        snprintf(szDate, sizeof(szDate), "%.4d-%.2d-%.2d", stTm.tm_year + 1900, stTm.tm_mon + 1, stTm.tm_mday);
        snprintf(szTime, sizeof(szTime), "%.2d:%.2d:%.2d", stTm.tm_hour, stTm.tm_min, stTm.tm_sec);
        // One lock around prefix and text keeps the worker's lines whole.
        flockfile(pstLog);
        fprintf(pstLog, "%s %s[%s %d]", szDate, szTime, BaseName(pszFile), lLine);
        va_list ap;
        va_start(ap, pszFmt);
        vfprintf(pstLog, pszFmt, ap);
        va_end(ap);
        // Flushing each message keeps it from being lost in the stdio buffer if the process ends
        // abruptly.
        fflush(pstLog);
        funlockfile(pstLog);
    }
    if (bPrint) {
        va_list ap;
        // vfprintf uses up its argument list, so printing needs a fresh va_start.
        va_start(ap, pszFmt);
        vfprintf(stdout, pszFmt, ap);
        va_end(ap);
        fflush(stdout);
    }
}

void UPDATE_Print(const char *pszFmt, ...)
{
    va_list ap;
    va_start(ap, pszFmt);
    vfprintf(stdout, pszFmt, ap);
    va_end(ap);
    fflush(stdout);
}

int UPDATE_OpenLog(const char *pszPath)
{
    g_pstLogFile = fopen(pszPath, "a+");
    return g_pstLogFile != nullptr ? 0 : -1;
}

void UPDATE_CloseLog()
{
    if (g_pstLogFile != nullptr) {
        fclose(g_pstLogFile);
        // Clearing the pointer keeps later messages off the closed stream and makes a second close
        // harmless.
        g_pstLogFile = nullptr;
    }
}
