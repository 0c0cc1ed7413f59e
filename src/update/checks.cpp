// Board and version checks of a fetched package.
#include "checks.h"

#include <cctype>
#include <cstring>

#include "device_info.h"
#include "log.h"
#include "text.h"
#include "types.h"
#include "ver_cmp.h"

// Decides whether a fetched package may be installed on this board. UPDATE_CheckUpdateValid drives
// the work: it reads the installed versions, splits the package head, matches the board against
// the compatibility list and, unless forced, compares public versions. Both text buffers are cut
// up in place at their '$' separators. The two globals keep the installed inner version and the
// package's public version for the later boot-environment decision, so that decision must come
// after this check.
char g_szImagePubVersion[UPDATE_VERSION_TEXT_LEN] = {};
char g_szLocalInnerVersion[UPDATE_VERSION_TEXT_LEN] = {};

namespace {

constexpr size_t CRC_FIELD_LEN = 16;
constexpr int COMPAT_MAX_ENTRIES = 64;
// Longer names are cut to this length, and the comparison looks no further either.
constexpr size_t COMPAT_NAME_LEN = 19;

}  // namespace

// Parses decimal text after optional blanks and one sign, stopping at the first other character;
// text without digits gives 0. For example, "4294967297" gives 1 and "-1" gives 4294967295.
uint32_t UPDATE_ParseCrcField(const char *pszField)
{
    char szText[CRC_FIELD_LEN + 1] = {};
    UPDATE_CopyBounded(szText, sizeof(szText), pszField);
    const char *p = szText;
    while (isspace(static_cast<unsigned char>(*p))) {
        p++;
    }
    bool bNegative = false;
    if (*p == '+' || *p == '-') {
        bNegative = *p == '-';
        p++;
    }
    // Sixteen digits fit a 64-bit value; the CRC is its low 32 bits, also on
    // a target whose long is 32 bits wide.
    int64_t llValue = 0;
    while (*p >= '0' && *p <= '9') {
        llValue = llValue * 10 + (*p - '0');
        p++;
    }
    if (bNegative) {
        llValue = -llValue;
    }
    return static_cast<uint32_t>(static_cast<uint64_t>(llValue));
}

int UPDATE_SplitHead(char *pszHead, char *pszInnerVer, char *pszPubVer, uint32_t *puCrcNum)
{
    pszInnerVer[0] = '\0';
    pszPubVer[0] = '\0';
    size_t ulLen = strnlen(pszHead, UPDATE_HEAD_SIZE);
    int lField = 0;
    size_t ulStart = 0;
    for (size_t i = 0; i <= ulLen; ++i) {
        if (i < ulLen && pszHead[i] != '$') {
            continue;
        }
        if (i < ulLen) {
            pszHead[i] = '\0';
        }
        const char *pszField = pszHead + ulStart;
        size_t ulFieldLen = i - ulStart;
        if (lField == 0) {
            UPDATE_CopyPiece(pszInnerVer, UPDATE_VERSION_TEXT_LEN, pszField, ulFieldLen);
        } else if (lField == 2) {
            UPDATE_CopyPiece(pszPubVer, UPDATE_VERSION_TEXT_LEN, pszField, ulFieldLen);
        } else if (lField == 3) {
            char szCrc[CRC_FIELD_LEN + 1];
            UPDATE_CopyPiece(szCrc, sizeof(szCrc), pszField, ulFieldLen);
            *puCrcNum = UPDATE_ParseCrcField(szCrc);
            UPDATE_LOG("crcSum:%s, *puCrcNum:%u\n", szCrc, *puCrcNum);
        }
        lField++;
        ulStart = i + 1;
    }
    return lField;
}

int UPDATE_CheckBoardCompatible(char *pszCompatList, const char *pszBoardType)
{
    if (pszBoardType == nullptr) {
        pszBoardType = "";
    }
    size_t ulLen = pszCompatList != nullptr ? strnlen(pszCompatList, UPDATE_COMPATLIST_SIZE) : 0;
    size_t ulPos = 0;
    for (int lEntry = 0; lEntry < COMPAT_MAX_ENTRIES && ulPos < ulLen; ++lEntry) {
        char *pszEntry = pszCompatList + ulPos;
        char *pszDollar = static_cast<char *>(memchr(pszEntry, '$', ulLen - ulPos));
        size_t ulEntryLen = pszDollar != nullptr ? static_cast<size_t>(pszDollar - pszEntry) : ulLen - ulPos;
        if (pszDollar != nullptr) {
            *pszDollar = '\0';
        }
        char szName[COMPAT_NAME_LEN + 1] = {};
        UPDATE_CopyPiece(szName, sizeof(szName), pszEntry, ulEntryLen);
        UPDATE_LOG("Get compatible board type: %s, pszBoardType: %s\n", szName, pszBoardType);
        if (strncmp(pszBoardType, szName, COMPAT_NAME_LEN) == 0) {
            UPDATE_LOG("Board Compatible\n");
            return 0;
        }
        ulPos += ulEntryLen + 1;
    }
    UPDATE_LOGP("Board type is not compatible.\n");
    return -1;
}

int UPDATE_CheckUpdateValid(uint16_t usForceFlag, char *pszHead, char *pszCompatList, uint32_t *puCrcNum)
{
    char szLocalPub[UPDATE_VERSION_TEXT_LEN] = {};
    char szLocalInner[UPDATE_VERSION_TEXT_LEN] = {};
    char szBuildDate[UPDATE_BUILD_DATE_LEN] = {};
    char szBuildTime[UPDATE_BUILD_TIME_LEN] = {};
    if (UPDATE_GetLocalVersion(szLocalPub, szLocalInner, szBuildDate, szBuildTime) != 0) {
        UPDATE_LOG("get Currentversion failed!\n");
        return -2;
    }
    // Zero-filled whole: the boot-environment decision reads fixed positions.
    memset(g_szLocalInnerVersion, 0, sizeof(g_szLocalInnerVersion));
    UPDATE_CopyBounded(g_szLocalInnerVersion, sizeof(g_szLocalInnerVersion), szLocalInner);

    char szImageInner[UPDATE_VERSION_TEXT_LEN] = {};
    char szImagePub[UPDATE_VERSION_TEXT_LEN] = {};
    UPDATE_SplitHead(pszHead, szImageInner, szImagePub, puCrcNum);
    memset(g_szImagePubVersion, 0, sizeof(g_szImagePubVersion));
    UPDATE_CopyBounded(g_szImagePubVersion, sizeof(g_szImagePubVersion), szImagePub);

    char szBoardType[UPDATE_VERSION_TEXT_LEN] = {};
    UPDATE_CopyBounded(szBoardType, sizeof(szBoardType), UPDATE_UNKNOWN);
    (void)UPDATE_GetBoardType(szBoardType);
    if (UPDATE_CheckBoardCompatible(pszCompatList, szBoardType) != 0) {
        return -3;
    }
    if (usForceFlag == 1) {
        return 0;
    }

    UPDATE_LOG("BoardType:%s, \nLocal InnerVersion: %s, \nImage InnerVersion: %s, \nLocal PubVersion: %s, \nImage "
               "PubVersion: %s\n",
               szBoardType, szLocalInner, szImageInner, szLocalPub, szImagePub);
    if (VER_Compare(szImagePub, szLocalPub) > 0) {
        return 0;
    }
    UPDATE_LOGP("Local version bigger than or equal as update version, not need update!\n");
    return -2;
}
