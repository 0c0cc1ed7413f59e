// Public version comparison.
#pragma once

// Compares an image's version with the board's: 1 for newer within one type or a test build, 0 for
// equal or unparsable, else -1.
int VER_Compare(const char *pszImageVer, const char *pszBoardVer);
int VER_Parse(const char *pszVer, char *pszValue, char *pszType, int *pbCFlag);
void VER_ParseCPart(const char *pszText, char *pszValue, char *pszType);
int VER_ParseAfterL(const char *pszText, char *pszValue, char *pszType, int *pbCFlag);
int VER_CompareParsed(const char *pszImgType, const char *pszBoardType, const char *pszImgValue,
                      const char *pszBoardValue, int lTypeLen, int lValueLen);
