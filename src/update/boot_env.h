// Boot-loader environment CRC rewrite.
#pragma once

#include <cstdint>

#include "raii.h"

extern const uint32_t g_aulCrc32Table[256];

// One environment copy as a re-seal read it.
struct UPDATE_ENV_COPY_S {
    UniqueHeap<unsigned char> pucBuf;  // 512 KiB; the copy as read, then as sealed
    unsigned char aucReadCrc[4] = {};  // the seal word read
    bool bValid = false;               // its seal verified, so it was (to be) re-sealed
};

// Both copies (/dev/mtd2, /dev/mtd7) as the re-seal read them, kept so that a
// boot-loader write failing after it can put them back.
struct UPDATE_ENV_KEPT_S {
    UPDATE_ENV_COPY_S astCopy[2];
    uint32_t ulSize = 0;  // the size re-sealed; 0 until a re-seal sealed a copy
};

int UPDATE_NeedUpdateEnv();
int UPDATE_UpdateEnvCrc();
// UPDATE_UpdateEnvCrc keeping what it read: only a copy whose seal verifies
// over 128 KiB or 512 KiB is re-sealed, the others are left as they are.
int UPDATE_ResealEnv(UPDATE_ENV_KEPT_S *pstKept);
// Puts both copies back as the successful re-seal read them; 0 when they
// hold those bytes again.
int UPDATE_RestoreEnv(UPDATE_ENV_KEPT_S *pstKept);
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
