#include "device_info.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "log.h"
#include "raii.h"
#include "text.h"
#include "types.h"

namespace {

constexpr size_t VERSION_LINE_LEN = 128;

// Copies the next blank-separated word at *ppsz into a buffer of ulSize
// bytes (cut) and moves the cursor past it; false when there is none.
bool TakeWord(const char **ppsz, char *pszOut, size_t ulSize)
{
    const char *p = *ppsz;
    while (*p != '\0' && isspace(static_cast<unsigned char>(*p))) {
        p++;
    }
    const char *pszStart = p;
    while (*p != '\0' && !isspace(static_cast<unsigned char>(*p))) {
        p++;
    }
    *ppsz = p;
    size_t n = static_cast<size_t>(p - pszStart);
    if (n == 0) {
        return false;
    }
    UPDATE_CopyPiece(pszOut, ulSize, pszStart, n);
    return true;
}

}  // namespace

int UPDATE_ReadFirstLine(const char *pszCommand, char *pszBuf)
{
    UniquePipe pipe(popen(pszCommand, "r"));
    char szLine[256] = {};
    if (pipe == nullptr || fgets(szLine, sizeof(szLine), pipe.get()) == nullptr) {
        UPDATE_CopyBounded(pszBuf, UPDATE_INFO_TEXT_LEN, UPDATE_UNKNOWN);
        return -1;
    }
    size_t n = strlen(szLine);
    if (n > 0 && szLine[n - 1] == '\n') {
        szLine[n - 1] = '\0';
    }
    UPDATE_CopyBounded(pszBuf, UPDATE_INFO_TEXT_LEN, szLine);
    return 0;
}

int UPDATE_GetBoardType(char *pszBuf)
{
    return UPDATE_ReadFirstLine("cat /proc/board_type", pszBuf);
}

int UPDATE_GetUbootRev(char *pszBuf)
{
    return UPDATE_ReadFirstLine("cat /proc/uboot_rev", pszBuf);
}

int UPDATE_ParseVersionFile(const char *pszPath, char *pszPubVer, char *pszInnerVer, char *pszBuildDate,
                            char *pszBuildTime)
{
    UniqueFile file(fopen(pszPath, "r"));
    if (file == nullptr) {
        UPDATE_LOGP("open version file error\n");
        UPDATE_CopyBounded(pszPubVer, UPDATE_INFO_TEXT_LEN, UPDATE_UNKNOWN);
        UPDATE_CopyBounded(pszInnerVer, UPDATE_INFO_TEXT_LEN, UPDATE_UNKNOWN);
        return -1;
    }
    // A longer line is read in 127-character pieces, each taken as a line.
    char szLine[VERSION_LINE_LEN];
    while (fgets(szLine, sizeof(szLine), file.get()) != nullptr) {
        const char *p = szLine;
        if (strncmp(szLine, "PUB:", 4) == 0) {
            p += 4;
            (void)TakeWord(&p, pszPubVer, UPDATE_INFO_TEXT_LEN);
        } else if (strncmp(szLine, "INN:", 4) == 0) {
            p += 4;
            (void)TakeWord(&p, pszInnerVer, UPDATE_INFO_TEXT_LEN);
        } else if (strncmp(szLine, "BUILD:", 6) == 0) {
            p += 6;
            if (TakeWord(&p, pszBuildDate, UPDATE_BUILD_DATE_LEN)) {
                (void)TakeWord(&p, pszBuildTime, UPDATE_BUILD_TIME_LEN);
            }
        }
    }
    return 0;
}

int UPDATE_GetLocalVersion(char *pszPubVer, char *pszInnerVer, char *pszBuildDate, char *pszBuildTime)
{
    return UPDATE_ParseVersionFile(UPDATE_VERSION_FILE, pszPubVer, pszInnerVer, pszBuildDate, pszBuildTime);
}
