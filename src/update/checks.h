// Board and version checks of a fetched package.
#pragma once

#include <cstdint>

#include "ver_cmp.h"

extern char g_szImagePubVersion[UPDATE_VERSION_TEXT_LEN];
extern char g_szLocalInnerVersion[UPDATE_VERSION_TEXT_LEN];

int UPDATE_CheckUpdateValid(uint16_t usForceFlag, char *pszHead, char *pszCompatList, uint32_t *puCrcNum);
int UPDATE_CheckBoardCompatible(char *pszCompatList, const char *pszBoardType);

// Pieces of the check that read no device file.

// Splits the head text in place at every '$' (at most its first 256
// characters): field 0 into pszInnerVer, field 2 into pszPubVer (buffers of
// UPDATE_VERSION_TEXT_LEN, emptied first), field 3 into *puCrcNum when the
// head has it. Returns the number of fields.
int UPDATE_SplitHead(char *pszHead, char *pszInnerVer, char *pszPubVer, uint32_t *puCrcNum);
// The head's CRC field: its first 16 characters as a signed decimal number
// (leading blanks, a sign, digits up to the first other character; 0 when
// there are none), of which the low 32 bits are the CRC.
uint32_t UPDATE_ParseCrcField(const char *pszField);
