// Boot-loader environment: both copies re-sealed with the CRC over the size
// that goes with the package, their data kept byte for byte.
#include "boot_env.h"

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "checks.h"
#include "device_info.h"
#include "die_wrappers.h"
#include "log.h"
#include "progress.h"
#include "raii.h"
#include "text.h"
#include "types.h"

// Reflected CRC-32, polynomial 0xEDB88320.
const uint32_t g_aulCrc32Table[256] = {
    0x00000000U, 0x77073096U, 0xee0e612cU, 0x990951baU, 0x076dc419U, 0x706af48fU,
    0xe963a535U, 0x9e6495a3U, 0x0edb8832U, 0x79dcb8a4U, 0xe0d5e91eU, 0x97d2d988U,
    0x09b64c2bU, 0x7eb17cbdU, 0xe7b82d07U, 0x90bf1d91U, 0x1db71064U, 0x6ab020f2U,
    0xf3b97148U, 0x84be41deU, 0x1adad47dU, 0x6ddde4ebU, 0xf4d4b551U, 0x83d385c7U,
    0x136c9856U, 0x646ba8c0U, 0xfd62f97aU, 0x8a65c9ecU, 0x14015c4fU, 0x63066cd9U,
    0xfa0f3d63U, 0x8d080df5U, 0x3b6e20c8U, 0x4c69105eU, 0xd56041e4U, 0xa2677172U,
    0x3c03e4d1U, 0x4b04d447U, 0xd20d85fdU, 0xa50ab56bU, 0x35b5a8faU, 0x42b2986cU,
    0xdbbbc9d6U, 0xacbcf940U, 0x32d86ce3U, 0x45df5c75U, 0xdcd60dcfU, 0xabd13d59U,
    0x26d930acU, 0x51de003aU, 0xc8d75180U, 0xbfd06116U, 0x21b4f4b5U, 0x56b3c423U,
    0xcfba9599U, 0xb8bda50fU, 0x2802b89eU, 0x5f058808U, 0xc60cd9b2U, 0xb10be924U,
    0x2f6f7c87U, 0x58684c11U, 0xc1611dabU, 0xb6662d3dU, 0x76dc4190U, 0x01db7106U,
    0x98d220bcU, 0xefd5102aU, 0x71b18589U, 0x06b6b51fU, 0x9fbfe4a5U, 0xe8b8d433U,
    0x7807c9a2U, 0x0f00f934U, 0x9609a88eU, 0xe10e9818U, 0x7f6a0dbbU, 0x086d3d2dU,
    0x91646c97U, 0xe6635c01U, 0x6b6b51f4U, 0x1c6c6162U, 0x856530d8U, 0xf262004eU,
    0x6c0695edU, 0x1b01a57bU, 0x8208f4c1U, 0xf50fc457U, 0x65b0d9c6U, 0x12b7e950U,
    0x8bbeb8eaU, 0xfcb9887cU, 0x62dd1ddfU, 0x15da2d49U, 0x8cd37cf3U, 0xfbd44c65U,
    0x4db26158U, 0x3ab551ceU, 0xa3bc0074U, 0xd4bb30e2U, 0x4adfa541U, 0x3dd895d7U,
    0xa4d1c46dU, 0xd3d6f4fbU, 0x4369e96aU, 0x346ed9fcU, 0xad678846U, 0xda60b8d0U,
    0x44042d73U, 0x33031de5U, 0xaa0a4c5fU, 0xdd0d7cc9U, 0x5005713cU, 0x270241aaU,
    0xbe0b1010U, 0xc90c2086U, 0x5768b525U, 0x206f85b3U, 0xb966d409U, 0xce61e49fU,
    0x5edef90eU, 0x29d9c998U, 0xb0d09822U, 0xc7d7a8b4U, 0x59b33d17U, 0x2eb40d81U,
    0xb7bd5c3bU, 0xc0ba6cadU, 0xedb88320U, 0x9abfb3b6U, 0x03b6e20cU, 0x74b1d29aU,
    0xead54739U, 0x9dd277afU, 0x04db2615U, 0x73dc1683U, 0xe3630b12U, 0x94643b84U,
    0x0d6d6a3eU, 0x7a6a5aa8U, 0xe40ecf0bU, 0x9309ff9dU, 0x0a00ae27U, 0x7d079eb1U,
    0xf00f9344U, 0x8708a3d2U, 0x1e01f268U, 0x6906c2feU, 0xf762575dU, 0x806567cbU,
    0x196c3671U, 0x6e6b06e7U, 0xfed41b76U, 0x89d32be0U, 0x10da7a5aU, 0x67dd4accU,
    0xf9b9df6fU, 0x8ebeeff9U, 0x17b7be43U, 0x60b08ed5U, 0xd6d6a3e8U, 0xa1d1937eU,
    0x38d8c2c4U, 0x4fdff252U, 0xd1bb67f1U, 0xa6bc5767U, 0x3fb506ddU, 0x48b2364bU,
    0xd80d2bdaU, 0xaf0a1b4cU, 0x36034af6U, 0x41047a60U, 0xdf60efc3U, 0xa867df55U,
    0x316e8eefU, 0x4669be79U, 0xcb61b38cU, 0xbc66831aU, 0x256fd2a0U, 0x5268e236U,
    0xcc0c7795U, 0xbb0b4703U, 0x220216b9U, 0x5505262fU, 0xc5ba3bbeU, 0xb2bd0b28U,
    0x2bb45a92U, 0x5cb36a04U, 0xc2d7ffa7U, 0xb5d0cf31U, 0x2cd99e8bU, 0x5bdeae1dU,
    0x9b64c2b0U, 0xec63f226U, 0x756aa39cU, 0x026d930aU, 0x9c0906a9U, 0xeb0e363fU,
    0x72076785U, 0x05005713U, 0x95bf4a82U, 0xe2b87a14U, 0x7bb12baeU, 0x0cb61b38U,
    0x92d28e9bU, 0xe5d5be0dU, 0x7cdcefb7U, 0x0bdbdf21U, 0x86d3d2d4U, 0xf1d4e242U,
    0x68ddb3f8U, 0x1fda836eU, 0x81be16cdU, 0xf6b9265bU, 0x6fb077e1U, 0x18b74777U,
    0x88085ae6U, 0xff0f6a70U, 0x66063bcaU, 0x11010b5cU, 0x8f659effU, 0xf862ae69U,
    0x616bffd3U, 0x166ccf45U, 0xa00ae278U, 0xd70dd2eeU, 0x4e048354U, 0x3903b3c2U,
    0xa7672661U, 0xd06016f7U, 0x4969474dU, 0x3e6e77dbU, 0xaed16a4aU, 0xd9d65adcU,
    0x40df0b66U, 0x37d83bf0U, 0xa9bcae53U, 0xdebb9ec5U, 0x47b2cf7fU, 0x30b5ffe9U,
    0xbdbdf21cU, 0xcabac28aU, 0x53b39330U, 0x24b4a3a6U, 0xbad03605U, 0xcdd70693U,
    0x54de5729U, 0x23d967bfU, 0xb3667a2eU, 0xc4614ab8U, 0x5d681b02U, 0x2a6f2b94U,
    0xb40bbe37U, 0xc30c8ea1U, 0x5a05df1bU, 0x2d02ef8dU,
};

namespace {

constexpr const char *ENV_DEVICE = "/dev/mtd2";
constexpr const char *BAKENV_DEVICE = "/dev/mtd7";
constexpr size_t ENV_CRC_LEN = 4;

// Inner versions of the two releases whose environment may need a new seal.
constexpr const char *ENV_RELEASE_A = "KQXTV510R006B08";
constexpr const char *ENV_RELEASE_B = "HQXTV510R004B16";
constexpr size_t ENV_RELEASE_LEN = 15;

// Two characters of a version text at a fixed position, compared like strncmp;
// a text that ends earlier compares below.
int CompareAt(const char *pszText, size_t ulPos, const char *pszWith)
{
    return strncmp(UPDATE_TextFrom(pszText, ulPos), pszWith, 2);
}

// The package is 22.15 or later.
bool IsAtLeast2215(const char *pszImagePub)
{
    int lMajor = CompareAt(pszImagePub, 3, "22");
    return lMajor > 0 || (lMajor == 0 && CompareAt(pszImagePub, 6, "15") >= 0);
}

uint32_t LoadLe32(const unsigned char *puc)
{
    uint32_t ulWord;
    memcpy(&ulWord, puc, sizeof(ulWord));
    if constexpr (std::endian::native == std::endian::big) {
        ulWord = __builtin_bswap32(ulWord);
    }
    return ulWord;
}

void StoreLe32(unsigned char *puc, uint32_t ulValue)
{
    puc[0] = static_cast<unsigned char>(ulValue);
    puc[1] = static_cast<unsigned char>(ulValue >> 8);
    puc[2] = static_cast<unsigned char>(ulValue >> 16);
    puc[3] = static_cast<unsigned char>(ulValue >> 24);
}

inline uint32_t Step(uint32_t ulCrc, unsigned char ucByte)
{
    return g_aulCrc32Table[(ulCrc ^ ucByte) & 0xFF] ^ (ulCrc >> 8);
}

// One copy of the environment while it is read, re-sealed or put back.
struct EnvCopy {
    const char *pszDevice;
    UPDATE_ENV_COPY_S &stKept;
    UniqueFd fd;
    bool bErased = false;  // an erase was started: the device may hold no environment now
};

// Whether the device holds these bytes at this offset.
bool Holds(int fd, uint32_t ulOff, const unsigned char *pucWant, unsigned char *pucScratch, uint32_t ulLen)
{
    return lseek(fd, static_cast<off_t>(ulOff), SEEK_SET) == static_cast<off_t>(ulOff) &&
           FUNC_FullRead(fd, pucScratch, ulLen) == static_cast<ssize_t>(ulLen) && memcmp(pucScratch, pucWant, ulLen) == 0;
}

// Puts the bytes read at the start back, CRC word included. Block by block
// where the device's erase size divides the size: a block that still holds
// what was read is left as it is (an erase that failed before reaching it,
// or data a re-seal wrote back unchanged), the others are erased and written
// again. 0 when the device holds what was read.
int RestoreEnv(EnvCopy &stCopy, uint32_t ulSize)
{
    unsigned char *pucBuf = stCopy.stKept.pucBuf.get();
    memcpy(pucBuf, stCopy.stKept.aucReadCrc, ENV_CRC_LEN);
    int fd = stCopy.fd.Get();
    uint32_t ulBlock = ulSize;
    mtd_info_user stInfo {};
    if (ioctl(fd, MEMGETINFO, &stInfo) == 0 && stInfo.erasesize != 0 && stInfo.erasesize < ulSize &&
        ulSize % stInfo.erasesize == 0) {
        ulBlock = stInfo.erasesize;
    }
    UniqueHeap<unsigned char> scratch(static_cast<unsigned char *>(malloc(ulBlock)));
    int lRet = scratch != nullptr ? 0 : -1;
    for (uint32_t ulOff = 0; scratch != nullptr && ulOff < ulSize; ulOff += ulBlock) {
        const unsigned char *pucWant = pucBuf + ulOff;
        if (Holds(fd, ulOff, pucWant, scratch.get(), ulBlock)) {
            continue;
        }
        FLASH_ERASE_INFO_S stErase {ulOff, ulBlock};
        if (ioctl(fd, MEMERASE, &stErase) != 0 ||
            lseek(fd, static_cast<off_t>(ulOff), SEEK_SET) != static_cast<off_t>(ulOff) ||
            FUNC_FullWrite(fd, pucWant, ulBlock) != static_cast<ssize_t>(ulBlock)) {
            lRet = -1;
        }
    }
    if (lRet != 0) {
        UPDATE_LOGP("Failed to restore %s\n", stCopy.pszDevice);
    } else {
        UPDATE_LOG("Restored %s\n", stCopy.pszDevice);
    }
    return lRet;
}

// Whether the seal word read fits the data over either environment size;
// ulHave is how many bytes of the copy were read.
bool SealVerifies(const unsigned char *pucBuf, uint32_t ulHave)
{
    uint32_t ulWord = LoadLe32(pucBuf);
    for (uint32_t ulSize : {UPDATE_ENV_SIZE_SMALL, UPDATE_ENV_SIZE_LARGE}) {
        if (ulHave >= ulSize && CRC32_Calc(0, pucBuf + ENV_CRC_LEN, ulSize - ENV_CRC_LEN) == ulWord) {
            return true;
        }
    }
    return false;
}

// Reads size bytes from byte 0; a short read is a failure, so that nothing is
// erased after an incomplete read. Up to 512 KiB are read where the device
// has them, so that a seal over either size can be verified.
bool ReadEnv(EnvCopy &stCopy, uint32_t ulSize)
{
    unsigned char *pucBuf = stCopy.stKept.pucBuf.get();
    (void)lseek(stCopy.fd.Get(), 0, SEEK_SET);
    ssize_t lRead = FUNC_FullRead(stCopy.fd.Get(), pucBuf, ulSize);
    if (lRead != static_cast<ssize_t>(ulSize)) {
        return false;
    }
    uint32_t ulHave = ulSize;
    if (ulSize < UPDATE_ENV_SIZE_LARGE) {
        lRead = FUNC_FullRead(stCopy.fd.Get(), pucBuf + ulSize, UPDATE_ENV_SIZE_LARGE - ulSize);
        ulHave += lRead > 0 ? static_cast<uint32_t>(lRead) : 0;
    }
    memcpy(stCopy.stKept.aucReadCrc, pucBuf, ENV_CRC_LEN);
    stCopy.stKept.bValid = SealVerifies(pucBuf, ulHave);
    if (!stCopy.stKept.bValid) {
        // Sealing it would make an erased or broken copy pass for a valid one.
        UPDATE_LOGP("%s: boot env seal fits neither 128 KiB nor 512 KiB, left as it is.\n", stCopy.pszDevice);
    }
    return true;
}

int SeekStart(const EnvCopy &stCopy)
{
    off_t lPos = lseek(stCopy.fd.Get(), 0, SEEK_SET);
    if (lPos != 0) {
        UPDATE_LOGP("Failed to opt file postion\n");
        return static_cast<int>(lPos);
    }
    return 0;
}

int EraseEnv(EnvCopy &stCopy, FLASH_ERASE_INFO_S *pstFhEraseInfo, const char *pszWhich)
{
    stCopy.bErased = true;
    int lRet = ioctl(stCopy.fd.Get(), MEMERASE, pstFhEraseInfo);
    if (lRet != 0) {
        UPDATE_LOGP("%s Failed to erase flash stFhEraseInfo (0x%x, 0x%x), lRet=%d\n", pszWhich,
                    pstFhEraseInfo->ulStart, pstFhEraseInfo->ulLength, lRet);
    }
    return lRet;
}

// A write that moves fewer bytes than size fails too.
int WriteEnv(const EnvCopy &stCopy, uint32_t ulSize)
{
    ssize_t lWritten = FUNC_FullWrite(stCopy.fd.Get(), stCopy.stKept.pucBuf.get(), ulSize);
    if (lWritten < 0) {
        return static_cast<int>(lWritten);
    }
    return lWritten == static_cast<ssize_t>(ulSize) ? 0 : -1;
}

// Steps from the seeks before the erase to the last write, for the copies
// whose seal verified; the caller puts the environments back when this
// fails after an erase was started.
int EraseAndWrite(EnvCopy &stEnv, EnvCopy &stBak, FLASH_ERASE_INFO_S *pstFhEraseInfo, uint32_t ulSize)
{
    const bool bEnv = stEnv.stKept.bValid, bBak = stBak.stKept.bValid;
    int lRet = 0;
    if ((bEnv && (lRet = SeekStart(stEnv)) != 0) || (bBak && (lRet = SeekStart(stBak)) != 0)) {
        return lRet;
    }
    pstFhEraseInfo->ulStart = 0;
    pstFhEraseInfo->ulLength = ulSize;
    if ((bEnv && (lRet = EraseEnv(stEnv, pstFhEraseInfo, "Env")) != 0) ||
        (bBak && (lRet = EraseEnv(stBak, pstFhEraseInfo, "BakEnv")) != 0)) {
        return lRet;
    }
    // Each copy is sealed over its own data.
    for (EnvCopy *pstCopy : {&stEnv, &stBak}) {
        if (!pstCopy->stKept.bValid) {
            continue;
        }
        unsigned char *pucBuf = pstCopy->stKept.pucBuf.get();
        StoreLe32(pucBuf, CRC32_Calc(0, pucBuf + ENV_CRC_LEN, ulSize - ENV_CRC_LEN));
    }
    if (bEnv && ((lRet = SeekStart(stEnv)) != 0 || (lRet = WriteEnv(stEnv, ulSize)) != 0)) {
        return lRet;
    }
    if (!bBak || (lRet = SeekStart(stBak)) != 0) {
        return lRet;
    }
    if ((lRet = WriteEnv(stBak, ulSize)) != 0) {
        UPDATE_LOGP("Failed to wirte bakenv");
    }
    return lRet;
}

}  // namespace

uint32_t CRC32_Update(uint32_t ulCrc, const unsigned char *pucBuf, uint32_t ulLen)
{
    while (ulLen > 0 && (reinterpret_cast<uintptr_t>(pucBuf) & 3) != 0) {
        ulCrc = Step(ulCrc, *pucBuf++);
        ulLen--;
    }
    while (ulLen >= 4) {
        ulCrc ^= LoadLe32(pucBuf);
        ulCrc = g_aulCrc32Table[ulCrc & 0xFF] ^ (ulCrc >> 8);
        ulCrc = g_aulCrc32Table[ulCrc & 0xFF] ^ (ulCrc >> 8);
        ulCrc = g_aulCrc32Table[ulCrc & 0xFF] ^ (ulCrc >> 8);
        ulCrc = g_aulCrc32Table[ulCrc & 0xFF] ^ (ulCrc >> 8);
        pucBuf += 4;
        ulLen -= 4;
    }
    while (ulLen > 0) {
        ulCrc = Step(ulCrc, *pucBuf++);
        ulLen--;
    }
    return ulCrc;
}

uint32_t CRC32_Calc(uint32_t ulCrc, const unsigned char *pucBuf, uint32_t ulLen)
{
    return ~CRC32_Update(~ulCrc, pucBuf, ulLen);
}

uint32_t UPDATE_EnvSize(const char *pszImagePub)
{
    return IsAtLeast2215(pszImagePub) ? UPDATE_ENV_SIZE_SMALL : UPDATE_ENV_SIZE_LARGE;
}

int UPDATE_EnvNeedsRewrite(const char *pszLocalInner, const char *pszImagePub, const char *pszUbootRev)
{
    if (strncmp(pszLocalInner, ENV_RELEASE_A, ENV_RELEASE_LEN) != 0 &&
        strncmp(pszLocalInner, ENV_RELEASE_B, ENV_RELEASE_LEN) != 0) {
        return 0;
    }
    if (!IsAtLeast2215(pszImagePub)) {
        UPDATE_LOGP("Image need to update env\n");
        return 1;
    }
    if (CompareAt(pszUbootRev, 2, "58") < 0) {
        UPDATE_LOGP("Local need to update env\n");
        return 1;
    }
    return 0;
}

int UPDATE_NeedUpdateEnv()
{
    char szUbootRev[UPDATE_INFO_TEXT_LEN] = {};
    (void)UPDATE_GetUbootRev(szUbootRev);
    return UPDATE_EnvNeedsRewrite(g_szLocalInnerVersion, g_szImagePubVersion, szUbootRev);
}

int UPDATE_UpdateEnvCrc()
{
    UPDATE_ENV_KEPT_S stKept;
    return UPDATE_ResealEnv(&stKept);
}

int UPDATE_ResealEnv(UPDATE_ENV_KEPT_S *pstKept)
{
    // Erasing and rewriting the environment must never be cut short by the
    // watch loop's idle limit and the reboot that follows it.
    UPDATE_BusyScope busy(UPDATE_BUSY_WRITE_POLLS);
    uint32_t ulSize = UPDATE_EnvSize(g_szImagePubVersion);
    UPDATE_ENV_COPY_S &stEnvKept = pstKept->astCopy[0];
    UPDATE_ENV_COPY_S &stBakKept = pstKept->astCopy[1];

    stEnvKept.pucBuf.reset(static_cast<unsigned char *>(malloc(UPDATE_ENV_SIZE_LARGE)));
    if (stEnvKept.pucBuf == nullptr) {
        UPDATE_LOGP("malloc environment failed.\n");
        return -1;
    }
    stBakKept.pucBuf.reset(static_cast<unsigned char *>(malloc(UPDATE_ENV_SIZE_LARGE)));
    if (stBakKept.pucBuf == nullptr) {
        UPDATE_LOGP("malloc environment_bak failed.\n");
        return -1;
    }
    UniqueHeap<FLASH_ERASE_INFO_S> stFhEraseInfo(static_cast<FLASH_ERASE_INFO_S *>(malloc(sizeof(FLASH_ERASE_INFO_S))));
    if (stFhEraseInfo == nullptr) {
        UPDATE_LOGP("malloc FLASH_ERASE_INFO_S failed.\n");
        return -1;
    }
    memset(stEnvKept.pucBuf.get(), 0, ulSize);
    memset(stBakKept.pucBuf.get(), 0, ulSize);
    memset(stFhEraseInfo.get(), 0, sizeof(FLASH_ERASE_INFO_S));

    EnvCopy stEnv {ENV_DEVICE, stEnvKept, UniqueFd(open(ENV_DEVICE, O_RDWR | O_SYNC))};
    if (!stEnv.fd.Valid()) {
        UPDATE_LOGP("Failed to open /dev/mtd2\n");
        return -1;
    }
    EnvCopy stBak {BAKENV_DEVICE, stBakKept, UniqueFd(open(BAKENV_DEVICE, O_RDWR | O_SYNC))};
    if (!stBak.fd.Valid()) {
        UPDATE_LOGP("Failed to open /dev/mtd7\n");
        return -1;
    }
    if (!ReadEnv(stEnv, ulSize)) {
        UPDATE_LOGP("Env Failed to read flash\n");
        return -1;
    }
    if (!ReadEnv(stBak, ulSize)) {
        UPDATE_LOGP("BakEnv Failed to read flash\n");
        return -1;
    }

    int lRet = EraseAndWrite(stEnv, stBak, stFhEraseInfo.get(), ulSize);
    if (lRet != 0) {
        // Neither copy is left without an environment: what was read goes back.
        for (EnvCopy *pstCopy : {&stEnv, &stBak}) {
            if (pstCopy->bErased) {
                (void)RestoreEnv(*pstCopy, ulSize);
            }
        }
        return lRet;
    }
    if (stEnvKept.bValid || stBakKept.bValid) {
        pstKept->ulSize = ulSize;
    }
    return 0;
}

int UPDATE_RestoreEnv(UPDATE_ENV_KEPT_S *pstKept)
{
    UPDATE_BusyScope busy(UPDATE_BUSY_WRITE_POLLS);
    int lRet = 0;
    const char *const apszDevice[2] = {ENV_DEVICE, BAKENV_DEVICE};
    for (size_t i = 0; i < 2 && pstKept->ulSize != 0; i++) {
        if (!pstKept->astCopy[i].bValid) {
            continue;  // never re-sealed: as it was
        }
        EnvCopy stCopy {apszDevice[i], pstKept->astCopy[i], UniqueFd(open(apszDevice[i], O_RDWR | O_SYNC))};
        if (!stCopy.fd.Valid()) {
            UPDATE_LOGP("Failed to restore %s\n", apszDevice[i]);
            lRet = -1;
        } else if (RestoreEnv(stCopy, pstKept->ulSize) != 0) {
            lRet = -1;
        }
    }
    return lRet;
}
