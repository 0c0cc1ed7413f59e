// Public version comparison.
#pragma once

// A version text (package head, installed version): at most 128 characters
// and the NUL. The parser reads fixed positions of a zero-filled buffer of
// this size, so positions past the text read as NUL.
constexpr unsigned UPDATE_VERSION_TEXT_LEN = 129;


// Compares an image's version with the board's: 1 for newer within one type or a test build, 0 for
// equal or unparsable, else -1.
int VER_Compare(const char *pszImageVer, const char *pszBoardVer);
int VER_Parse(const char *pszVer, char *pszValue, char *pszType, int *pbCFlag);
void VER_ParseCPart(const char *pszText, char *pszValue, char *pszType);
int VER_ParseAfterL(const char *pszText, char *pszValue, char *pszType, int *pbCFlag);
int VER_CompareParsed(const char *pszImgType, const char *pszBoardType, const char *pszImgValue,
                      const char *pszBoardValue, int lTypeLen, int lValueLen);
