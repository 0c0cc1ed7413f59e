// Board and version checks of a fetched package.
#pragma once

#include <cstdint>

constexpr unsigned UPDATE_VERSION_TEXT_LEN = 129;

extern char g_szImagePubVersion[UPDATE_VERSION_TEXT_LEN];
extern char g_szLocalInnerVersion[UPDATE_VERSION_TEXT_LEN];

int UPDATE_CheckUpdateValid(uint16_t usForceFlag, char *pszHead, char *pszCompatList, uint32_t *puCrcNum);
int UPDATE_CheckBoardCompatible(char *pszCompatList, const char *pszBoardType);
