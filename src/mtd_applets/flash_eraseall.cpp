/*
 * Erases an MTD character device block by block from offset 0 to the size the driver reports. Each
 * block is first checked with MEMGETBADBLOCK and skipped if marked bad, then a progress line is
 * drawn and MEMERASE is issued. All device checks come before the first erase, and a later failure
 * ends the process, leaving the blocks already erased as they are.
 */
#include "flash_eraseall.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "die_wrappers.h"
#include "raii.h"
#include "types.h"

void ERASEALL_FlushAll()
{
    fflush(nullptr);
}

void ERASEALL_PutChar(int c)
{
    putchar(c);
}

void ERASEALL_ShowProgress(const mtd_info_user *pstMtd, uint32_t ulStart)
{
    // The product needs 64 bits: at start 0x6000000 it is 10066329600, beyond 32 bits. Divided by
    // a size of 0x8000000 it gives 75.
    auto uPercent = static_cast<unsigned>(static_cast<uint64_t>(ulStart) * 100 / pstMtd->size);
    printf("\rErasing %u Kibyte @ %x - %2u%% complete.", pstMtd->erasesize >> 10, ulStart, uPercent);
    ERASEALL_FlushAll();
}

int ERASEALL_Main(int argc, char **argv)
{
    const char *pszDev = argc > 1 ? argv[1] : nullptr;
    UniqueFd fd(FUNC_OpenOrDie(pszDev, O_RDWR));

    struct stat stStat {};
    if (fstat(fd.Get(), &stStat) != 0 || !S_ISCHR(stStat.st_mode)) {
        FUNC_Die("%s: not a char device\n", pszDev);
    }

    mtd_info_user stMtd {};
    FUNC_IoctlOrDie(fd.Get(), MEMGETINFO, &stMtd);
    const bool bNand = stMtd.type == MTD_NANDFLASH;
    // The loop steps by the erase size and the percentage divides by the size.
    if (stMtd.erasesize == 0) {
        FUNC_Die("%s: device reports an erase size of 0\n", pszDev);
    }
    if (stMtd.size == 0) {
        FUNC_Die("%s: device reports a size of 0\n", pszDev);
    }

    FLASH_ERASE_INFO_S stEraseInfo {};
    stEraseInfo.ulLength = stMtd.erasesize;
    // Stays true until the driver answers that it has no bad block check; after that the question
    // is not asked again.
    bool bBadBlockTest = true;
    // 64-bit so that a size close to 4 GiB cannot wrap the start back to block 0.
    uint64_t ullStart = 0;
    for (; ullStart < stMtd.size; ullStart += stMtd.erasesize) {
        stEraseInfo.ulStart = static_cast<uint32_t>(ullStart);
        if (bBadBlockTest) {
            loff_t llOffset = static_cast<loff_t>(ullStart);
            int lRet = ioctl(fd.Get(), MEMGETBADBLOCK, &llOffset);
            // A positive answer means bad, 0 means good. The continue still runs the loop's step,
            // so the next block follows.
            if (lRet > 0) {
                printf("update: \nSkipping bad block at 0x%08x\n", stEraseInfo.ulStart);
                fflush(stdout);
                continue;
            }
            if (lRet < 0) {
                if (errno != EOPNOTSUPP) {
                    FUNC_Die("MEMGETBADBLOCK error (error %s)\n", strerror(errno));
                }
                bBadBlockTest = false;
                // NAND can carry bad blocks, so erasing without the check is refused there; other
                // flash types go on to the erase.
                if (bNand) {
                    FUNC_Die("bad block check not available\n");
                }
            }
        }
        ERASEALL_ShowProgress(&stMtd, stEraseInfo.ulStart);
        FUNC_IoctlOrDie(fd.Get(), MEMERASE, &stEraseInfo);
    }
    // The start has now moved past the last block: for a size of 0x8000000 it is 0x8000000, so the
    // line ends at 100%.
    ERASEALL_ShowProgress(&stMtd, static_cast<uint32_t>(ullStart));
    ERASEALL_PutChar('\n');
    return 0;
}
