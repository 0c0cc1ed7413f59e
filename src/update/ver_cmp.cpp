// Public version comparison: a version maps onto a nine-character value and
// a five-character type, compared over a short or a long length.
#include "ver_cmp.h"

#include <cstring>

#include "log.h"
#include "text.h"

namespace {

constexpr int VER_VALUE_LEN = 9;
constexpr int VER_TYPE_LEN = 5;
constexpr int VER_SHORT_TYPE_LEN = 2;
constexpr int VER_SHORT_VALUE_LEN = 7;

// The parser reads fixed positions; one past the end of the text reads as NUL,
// and nothing after the terminating NUL is ever touched.
char At(const char *pszText, size_t ulPos)
{
    return *UPDATE_TextFrom(pszText, ulPos);
}

char StageValue(char cStage)
{
    switch (cStage) {
    case 'D': return '0';
    case 'A': return '1';
    case 'T': return '2';
    case 'C': return '3';
    case 'B':
    case 'R': return '4';
    case 'E':
    case 'F': return '5';
    default: return '\0';
    }
}

// A test build on either side lets any update through.
bool IsTestBuild(const char *pszVer)
{
    size_t ulLen = strlen(pszVer);
    return ulLen > 0 && pszVer[ulLen - 1] == 'T';
}

}  // namespace

void VER_ParseCPart(const char *pszText, char *pszValue, char *pszType)
{
    pszType[2] = At(pszText, 0);
    pszType[3] = At(pszText, 1);
    pszType[4] = At(pszText, 2);
    pszValue[7] = At(pszText, 3);
    pszValue[8] = At(pszText, 4);
}

int VER_ParseAfterL(const char *pszText, char *pszValue, char *pszType, int *pbCFlag)
{
    char cMark = At(pszText, 0);
    if (cMark == '\0') {
        return 1;
    }
    if (cMark == 'C') {
        VER_ParseCPart(UPDATE_TextFrom(pszText, 1), pszValue, pszType);
        *pbCFlag = 1;
        return 1;
    }
    return 0;
}

int VER_Parse(const char *pszVer, char *pszValue, char *pszType, int *pbCFlag)
{
    memset(pszValue, '0', VER_VALUE_LEN);
    pszValue[VER_VALUE_LEN] = '\0';
    memset(pszType, '0', VER_TYPE_LEN);
    pszType[VER_TYPE_LEN] = '\0';
    if (pszVer == nullptr) {
        return 0;
    }

    char cStage = StageValue(At(pszVer, 0));
    if (cStage == '\0') {
        return 0;
    }
    pszValue[0] = cStage;
    pszType[0] = At(pszVer, 1);
    pszType[1] = At(pszVer, 2);
    pszValue[1] = At(pszVer, 3);
    pszValue[2] = At(pszVer, 4);

    switch (At(pszVer, 5)) {
    case '\0':
        return 1;
    case 'C':
        VER_ParseCPart(UPDATE_TextFrom(pszVer, 6), pszValue, pszType);
        *pbCFlag = 1;
        return 1;
    case 'P':
        pszValue[3] = At(pszVer, 6);
        pszValue[4] = At(pszVer, 7);
        switch (At(pszVer, 8)) {
        case '\0':
            return 1;
        case 'C':
            VER_ParseCPart(UPDATE_TextFrom(pszVer, 9), pszValue, pszType);
            *pbCFlag = 1;
            return 1;
        case 'L':
            pszValue[5] = At(pszVer, 9);
            pszValue[6] = At(pszVer, 10);
            return VER_ParseAfterL(UPDATE_TextFrom(pszVer, 11), pszValue, pszType, pbCFlag);
        default:
            return 0;
        }
    case 'L':
        pszValue[5] = At(pszVer, 6);
        pszValue[6] = At(pszVer, 7);
        return VER_ParseAfterL(UPDATE_TextFrom(pszVer, 8), pszValue, pszType, pbCFlag);
    default:
        return 0;
    }
}

int VER_CompareParsed(const char *pszImgType, const char *pszBoardType, const char *pszImgValue,
                      const char *pszBoardValue, int lTypeLen, int lValueLen)
{
    if (strncmp(pszImgType, pszBoardType, static_cast<size_t>(lTypeLen)) != 0) {
        return -1;
    }
    int lCmp = strncmp(pszImgValue, pszBoardValue, static_cast<size_t>(lValueLen));
    return lCmp > 0 ? 1 : (lCmp == 0 ? 0 : -1);
}

int VER_Compare(const char *pszImageVer, const char *pszBoardVer)
{
    if (pszImageVer == nullptr || pszBoardVer == nullptr) {
        return -1;
    }
    if (IsTestBuild(pszImageVer) || IsTestBuild(pszBoardVer)) {
        return 1;
    }

    // Each version is parsed from a zero-filled copy of the caller's size, so
    // positions past its end read as NUL whatever the caller handed in.
    char szImage[UPDATE_VERSION_TEXT_LEN] = {};
    char szBoard[UPDATE_VERSION_TEXT_LEN] = {};
    UPDATE_CopyBounded(szImage, sizeof(szImage), pszImageVer);
    UPDATE_CopyBounded(szBoard, sizeof(szBoard), pszBoardVer);

    char szImgValue[VER_VALUE_LEN + 1];
    char szImgType[VER_TYPE_LEN + 1];
    char szBoardValue[VER_VALUE_LEN + 1];
    char szBoardType[VER_TYPE_LEN + 1];
    int bImgC = 0;
    int bBoardC = 0;
    if (VER_Parse(szImage, szImgValue, szImgType, &bImgC) == 0) {
        UPDATE_LOGP("Invalid img version %s\n", szImage);
        return 0;
    }
    if (VER_Parse(szBoard, szBoardValue, szBoardType, &bBoardC) == 0) {
        UPDATE_LOGP("Invalid board version %s\n", szBoard);
        return 0;
    }
    UPDATE_LOGP("Image version %s (Type %s, Value %s, C %d), Board version %s (Type %s, Value %s, C %d)\n", szImage,
                szImgType, szImgValue, bImgC, szBoard, szBoardType, szBoardValue, bBoardC);

    // Older installed releases, and an installed C build against a plain
    // image, compare without the C part.
    bool bShort = strcmp("41600", szBoardValue) > 0 || (bImgC != bBoardC && bBoardC == 1);
    if (bShort) {
        return VER_CompareParsed(szImgType, szBoardType, szImgValue, szBoardValue, VER_SHORT_TYPE_LEN,
                                 VER_SHORT_VALUE_LEN);
    }
    return VER_CompareParsed(szImgType, szBoardType, szImgValue, szBoardValue, VER_TYPE_LEN, VER_VALUE_LEN);
}
