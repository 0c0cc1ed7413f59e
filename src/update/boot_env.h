// Boot-loader environment CRC rewrite.
#pragma once

#include <cstdint>

extern const uint32_t g_aulCrc32Table[256];

int UPDATE_NeedUpdateEnv();
int UPDATE_UpdateEnvCrc();
uint32_t CRC32_Calc(uint32_t ulCrc, const unsigned char *pucBuf, uint32_t ulLen);
uint32_t CRC32_Update(uint32_t ulCrc, const unsigned char *pucBuf, uint32_t ulLen);

constexpr uint32_t UPDATE_ENV_SIZE_LARGE = 0x80000;
constexpr uint32_t UPDATE_ENV_SIZE_SMALL = 0x20000;

// The decision behind UPDATE_NeedUpdateEnv for given texts (installed inner
// version, image public version, boot-loader revision): 1 with its message
// when the environment must be rewritten, else 0.
int UPDATE_EnvNeedsRewrite(const char *pszLocalInner, const char *pszImagePub, const char *pszUbootRev);
// The environment size that goes with an image public version.
uint32_t UPDATE_EnvSize(const char *pszImagePub);
