/*
 * Copies a file, or a range of it, into an MTD device in three stages: erase the blocks the range
 * covers, write it in chunks, then read both sides again and compare. FLASHCP_Main parses the
 * options and settles every check on offsets, length and device before the first erase, because
 * from then on the old contents are gone. Errors do not travel back as return values: the OrDie
 * helpers, FUNC_Die and FLASHCP_Usage end the process, so a return from FLASHCP_Main means the
 * comparison succeeded.
 */
#include "flashcp.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "die_wrappers.h"
#include "raii.h"
#include "text.h"
#include "types.h"

namespace {

// The size of both heap buffers and the most that one read, write or comparison handles.
constexpr uint32_t FLASHCP_CHUNK = 8192;

} // namespace

void FLASHCP_FlushAll()
{
    // A null stream makes fflush flush every open output stream.
    fflush(nullptr);
}

void FLASHCP_PutChar(int c)
{
    putchar(c);
}

void FLASHCP_ProgressNewline()
{
    FLASHCP_PutChar('\n');
}

void FLASHCP_Usage(const char *pszName)
{
    fprintf(stderr, "Usage: %s [-v] -g file_offset -l file_length -o flash_offset\n",
            pszName != nullptr ? pszName : "flashcp");
    exit(1);
}

// The carriage return redraws the same line, so a phase ends with FLASHCP_ProgressNewline. Callers
// pass block counts or KiB; the largest KiB count, 4194303, times 100 still fits 32 bits.
void FLASHCP_Progress(int lPhase, uint32_t ulDone, uint32_t ulTotal)
{
    const char *pszLabel = lPhase == 0 ? "Erasing block" : lPhase == 1 ? "Writing kb" : "Verifying kb";
    uint32_t ulPercent = ulDone * 100;
    // A range below 1 KiB gives a total of 0 after the caller's shift, and is shown as 0/0 (0%).
    if (ulTotal != 0) {
        ulPercent /= ulTotal;
    }
    printf("\r%s: %lu/%lu (%u%%) ", pszLabel, static_cast<unsigned long>(ulDone),
           static_cast<unsigned long>(ulTotal), ulPercent);
    // Without a newline the text could stay in the stdio buffer until the phase is over.
    FLASHCP_FlushAll();
}

int FLASHCP_ParseOptions(int argc, char **argv, uint32_t *pulFileOffset, uint32_t *pulLength,
                         uint32_t *pulFlashOffset)
{
    *pulFileOffset = 0;
    *pulLength = 0;
    *pulFlashOffset = 0;
    // 0 makes glibc's getopt start over, so a second call in one process parses again.
    optind = 0;
    int c;
    // The leading colon silences getopt's own messages and makes a missing argument come back as
    // ':'. That, -h and unknown options all fall to the default case.
    while ((c = getopt(argc, argv, ":hg:l:o:")) != -1) {
        switch (c) {
        case 'g':
            *pulFileOffset = UPDATE_StrToUl32(optarg, 0);
            break;
        case 'l':
            *pulLength = UPDATE_StrToUl32(optarg, 0);
            break;
        case 'o':
            *pulFlashOffset = UPDATE_StrToUl32(optarg, 0);
            break;
        default:
            FLASHCP_Usage(argc > 0 ? argv[0] : nullptr);
        }
    }
    return optind;
}

int FLASHCP_Main(int argc, char **argv)
{
    // Both buffers are obtained up front, so running out of memory ends the process before the
    // flash is touched.
    UniqueHeap<unsigned char> pucFileBuf(static_cast<unsigned char *>(FUNC_MallocOrDie(FLASHCP_CHUNK)));
    UniqueHeap<unsigned char> pucFlashBuf(static_cast<unsigned char *>(FUNC_MallocOrDie(FLASHCP_CHUNK)));

    uint32_t ulFileOffset;
    uint32_t ulLength;
    uint32_t ulFlashOffset;
    int lOperand = FLASHCP_ParseOptions(argc, argv, &ulFileOffset, &ulLength, &ulFlashOffset);
    // A missing operand reaches the open as a null path, which reports it.
    const char *pszFile = lOperand < argc ? argv[lOperand] : nullptr;
    const char *pszDev = lOperand + 1 < argc ? argv[lOperand + 1] : nullptr;

    // "Whole file" only makes sense from the start of the file; from an offset
    // it would run into whatever follows the image, so nothing is touched.
    if (ulLength == 0 && ulFileOffset != 0) {
        FUNC_Die("file offset %lu given without a length\n", static_cast<unsigned long>(ulFileOffset));
    }

    // The device's off_t is 32 bits: a seek beyond INT32_MAX fails there, and
    // only after the erase. Refused first, on every build alike.
    for (const auto &[pszWhich, ulOffset] : {std::pair{"flash", ulFlashOffset}, std::pair{"file", ulFileOffset}}) {
        if (ulOffset > static_cast<uint32_t>(INT32_MAX)) {
            FUNC_Die("%s offset 0x%lx is out of reach of a 32-bit seek\n", pszWhich,
                     static_cast<unsigned long>(ulOffset));
        }
    }

    UniqueFd fdFile(FUNC_OpenOrDie(pszFile, O_RDONLY));
    struct stat stStat {};
    if (fstat(fdFile.Get(), &stStat) != 0) {
        FUNC_Die("can't stat '%s' (error %s)\n", pszFile, strerror(errno));
    }

    UniqueFd fdDev(FUNC_OpenOrDie(pszDev, O_RDWR | O_SYNC));
    mtd_info_user stMtd {};
    // MEMGETINFO also serves as the test that the path is an MTD device, since other files refuse
    // the request.
    if (ioctl(fdDev.Get(), MEMGETINFO, &stMtd) < 0) {
        FUNC_Die("%s is not a MTD flash device\n", pszDev);
    }
    // The erase size is the divisor in the block count below.
    if (stMtd.erasesize == 0) {
        FUNC_Die("%s: device reports an erase size of 0\n", pszDev);
    }

    // Only an offset of 0 gets here with no length, so the file size is the whole range. An empty
    // file leaves the length at 0, which gives 0 blocks and empty copy loops, and the applet
    // returns 0.
    if (ulLength == 0) {
        if (static_cast<uint64_t>(stStat.st_size) > UINT32_MAX) {
            FUNC_Die("%s: file too large\n", pszFile);
        }
        ulLength = static_cast<uint32_t>(stStat.st_size);
    }

    // The block count is 32-bit arithmetic; a length that wraps it would erase
    // too little, and a range that wraps the erase start would erase block 0.
    const uint64_t ullSpan = static_cast<uint64_t>(stMtd.erasesize) + ulLength - 1;
    // Rounds the length up to whole blocks in 64 bits. With an erase size of 0x10000, a length of
    // 0x18000 and an offset of 0x20000, ullSpan is 0x27fff, which gives 2 blocks and an end of
    // 0x40000. The end is exclusive, so exactly 2^32 is still accepted.
    const uint64_t ullEnd = static_cast<uint64_t>(ulFlashOffset) + ullSpan / stMtd.erasesize * stMtd.erasesize;
    if (ullSpan > UINT32_MAX || ullEnd > (static_cast<uint64_t>(1) << 32)) {
        FUNC_Die("range of %lu bytes at 0x%lx does not fit %s\n", static_cast<unsigned long>(ulLength),
                 static_cast<unsigned long>(ulFlashOffset), pszDev);
    }
    const uint32_t ulBlocks = static_cast<uint32_t>(ullSpan) / stMtd.erasesize;

    FLASH_ERASE_INFO_S stEraseInfo {};
    stEraseInfo.ulStart = ulFlashOffset;
    stEraseInfo.ulLength = stMtd.erasesize;
    for (uint32_t i = 1; i <= ulBlocks; ++i) {
        FLASHCP_Progress(0, i, ulBlocks);
        errno = 0;
        if (ioctl(fdDev.Get(), MEMERASE, &stEraseInfo) < 0) {
            FUNC_Die("erase error at 0x%llx on %s (error %s)\n",
                     static_cast<unsigned long long>(stEraseInfo.ulStart), pszDev, strerror(errno));
        }
        stEraseInfo.ulStart += stMtd.erasesize;
    }
    FLASHCP_ProgressNewline();

    // The pass number doubles as the progress phase: 1 writes, 2 verifies. Comparing only after
    // the whole range is written needs both descriptors moved back to their starts for each pass.
    for (int lPass = 1; lPass <= 2; ++lPass) {
        FUNC_LseekOrDie(fdFile.Get(), static_cast<off_t>(ulFileOffset), SEEK_SET);
        FUNC_LseekOrDie(fdDev.Get(), static_cast<off_t>(ulFlashOffset), SEEK_SET);
        for (uint32_t ulDone = 0; ulDone < ulLength;) {
            // A length of 20000 is handled as 8192, 8192 and 3616 bytes. ulDone therefore lands
            // exactly on ulLength and cannot wrap.
            const uint32_t ulChunk = ulLength - ulDone < FLASHCP_CHUNK ? ulLength - ulDone : FLASHCP_CHUNK;
            FLASHCP_Progress(lPass, ulDone >> 10, ulLength >> 10);
            FUNC_ReadOrDie(fdFile.Get(), pucFileBuf.get(), ulChunk);
            if (lPass == 1) {
                // FUNC_FullWrite can stop short without an error, and a cleared errno keeps an
                // older error out of the message.
                errno = 0;
                ssize_t lWritten = FUNC_FullWrite(fdDev.Get(), pucFileBuf.get(), ulChunk);
                if (lWritten != static_cast<ssize_t>(ulChunk)) {
                    FUNC_Die("write error at 0x%lx on %s, write returned %d (error %s)\n",
                             static_cast<unsigned long>(ulDone), pszDev, static_cast<int>(lWritten), strerror(errno));
                }
            } else {
                FUNC_ReadOrDie(fdDev.Get(), pucFlashBuf.get(), ulChunk);
                if (memcmp(pucFileBuf.get(), pucFlashBuf.get(), ulChunk) != 0) {
                    // This offset, like the one in the write error, counts from the start of the
                    // range; the erase error gives the device address.
                    FUNC_Die("verification mismatch at 0x%lx\n", static_cast<unsigned long>(ulDone));
                }
            }
            ulDone += ulChunk;
        }
        FLASHCP_ProgressNewline();
    }
    return 0;
}
