// Boot-loader environment CRC rewrite.
#pragma once

#include <cstdint>

extern const uint32_t g_aulCrc32Table[256];

int UPDATE_NeedUpdateEnv();
int UPDATE_UpdateEnvCrc();
uint32_t CRC32_Calc(uint32_t ulCrc, const unsigned char *pucBuf, uint32_t ulLen);
uint32_t CRC32_Update(uint32_t ulCrc, const unsigned char *pucBuf, uint32_t ulLen);
