#include "flash_writer.h"

#include <cstring>
#include <unistd.h>

#include "board.h"
#include "instance_lock.h"
#include "log.h"
#include "package.h"
#include "progress.h"
#include "raii.h"
#include "run_signals.h"
#include "runner.h"
#include "text.h"

namespace {

constexpr const char *DEVICE_EXE = "/bin/busybox";
constexpr const char *NAND_WRITER = "/usr/sbin/nandwrite";
constexpr int WRITE_TRIES = 10;

bool IsSlotDevice(size_t ulSlot, const char *pszDevice)
{
    if (g_pstBoardInfo == nullptr || pszDevice == nullptr) {
        return false;
    }
    const char *pszSlotDevice = g_pstBoardInfo->astSlot[ulSlot].pszDevice;
    return pszSlotDevice != nullptr && strcmp(pszSlotDevice, pszDevice) == 0;
}

// Runs the erase once; 0, or its result after reporting it.
int RunErase(const char *pszEraseCmd)
{
    UPDATE_LOGP("%s\n", pszEraseCmd);
    int lRet = FUNC_ExecCmdLine(pszEraseCmd);
    if (lRet != 0) {
        UPDATE_LOG("Erase flash failed, err=%d\n", lRet);
        UPDATE_LOGP("Erase flash failed.\n");
    }
    return lRet;
}

// Shows the command, then runs it up to ten times, one second apart; 0 or
// -1. A NAND writer that failed part-way left programmed pages, which take
// no second write: so pszEraseCmd, when given, erases the partition before
// every try, and a failed erase ends the write with its result.
int RunWithRetries(const char *pszCmd, bool bNor, const char *pszEraseCmd)
{
    for (int i = 0; i < WRITE_TRIES; i++) {
        if (pszEraseCmd != nullptr) {
            int lErase = RunErase(pszEraseCmd);
            if (lErase != 0) {
                return lErase;
            }
        }
        if (i == 0) {
            UPDATE_LOGP("%s\n", pszCmd);
        }
        int lRet = FUNC_ExecCmdLine(pszCmd);
        if (lRet == 0) {
            return 0;
        }
        if (bNor) {
            UPDATE_LOGP("NOR flash write failed[%d] error [%d]\n", i, lRet);
        } else {
            UPDATE_LOGP("NAND flash write failed[%d].\n", i);
        }
        if (i + 1 < WRITE_TRIES) {
            sleep(1);
        }
    }
    UPDATE_LOGP(bNor ? "NOR flash write final failed.\n" : "NAND flash write final failed.\n");
    return -1;
}

// A line that does not fit is never run cut short.
int RefuseLongCmd(const char *pszDevice)
{
    UPDATE_LOGP("flash command for %s too long, not run.\n", pszDevice);
    return -1;
}

// One write; pszExe runs the applets, pszNorTarget is the device flashcp writes.
int WriteImage(const char *pszExe, const char *pszDevice, const char *pszFile, uint32_t ulFlashType,
               uint32_t ulFileOffset, uint32_t ulLength, uint32_t ulFlashOffset, const char *pszNorTarget)
{
    if (pszDevice == nullptr || pszFile == nullptr) {
        UPDATE_LOGP("no flash partition or image file given.\n");
        return -1;
    }
    // The watch loop must not give up on us while a slow partition is written.
    UPDATE_BusyScope busy(UPDATE_BUSY_WRITE_POLLS);
    UPDATE_LOGP("Begin write flash, mtd:%s\n", pszDevice);
    // Refused before anything is erased. The runner splits at blanks and
    // refuses long words, so such a path would fail every try after a NAND
    // erase, or its parts would reach the child as further options; and a
    // record of length 0 carries no image (flashcp would take the whole file).
    const bool bEraseOnly = UPDATE_IsConfigDevice(pszDevice) == 1;
    if (FUNC_IsExecWord(pszDevice) == 0 || (!bEraseOnly && FUNC_IsExecWord(pszFile) == 0)) {
        UPDATE_LOGP("%s or %s is no single command word, not written.\n", pszFile, pszDevice);
        return -1;
    }
    if (!bEraseOnly && ulLength == 0) {
        UPDATE_LOGP("no image data for %s, not written.\n", pszDevice);
        return -1;
    }
    if (!bEraseOnly && UPDATE_IsRangeInFile(pszFile, ulFileOffset, ulLength) != 1) {
        UPDATE_LOGP("image range %u+%u runs past the end of %s, not written.\n", ulFileOffset, ulLength, pszFile);
        return -1;
    }
    char szCmd[UPDATE_FLASH_CMD_LEN] = {};
    // No Ctrl-C may cut the erase and the write that follow.
    UPDATE_IgnoreInterrupt();
    // The erase and the writer hold this run's lock: one left running by a
    // killed update keeps the next one off the partition until it ends.
    UniqueFd fdLock(UPDATE_ShareInstanceLock());

    if (ulFlashType == UPDATE_FLASH_NOR) {
        if (UPDATE_BuildNorCmd(pszExe, pszDevice, pszFile, ulFileOffset, ulLength, ulFlashOffset, pszNorTarget,
                               szCmd, sizeof(szCmd)) != 0) {
            return RefuseLongCmd(pszDevice);
        }
        if (RunWithRetries(szCmd, true, nullptr) != 0) {
            return -1;
        }
    } else {
        char szErase[UPDATE_FLASH_CMD_LEN] = {};
        if (UPDATE_BuildEraseCmd(pszExe, pszDevice, szErase, sizeof(szErase)) != 0 ||
            (!bEraseOnly &&
             UPDATE_BuildNandCmd(pszDevice, pszFile, ulFileOffset, ulLength, szCmd, sizeof(szCmd)) != 0)) {
            return RefuseLongCmd(pszDevice);
        }
        if (bEraseOnly) {
            int lRet = RunErase(szErase);
            if (lRet != 0) {
                return lRet;
            }
        } else {
            int lRet = RunWithRetries(szCmd, false, szErase);
            if (lRet != 0) {
                return lRet;
            }
        }
    }
    UPDATE_LOGP("Write flash over.\n");
    return 0;
}

// One row per slave image. ulKinds holds request bits, of which one is enough to select the row;
// ulPartRow indexes the board's partition table and ulSlot its image slots, two different arrays.
struct SLAVE_PHASE_S {
    uint32_t ulKinds;
    size_t ulPartRow;
    size_t ulSlot;
    const char *pszStartLine;
    const char *pszFailLine;
    unsigned ulRateAfter;  // 0: none
};

// The masks hold the plain kind next to the slave kind, so a request for uImage also writes the
// slave kernel.
constexpr SLAVE_PHASE_S SLAVE_PHASES[] = {
    {UPDATE_TYPE_UIMAGE | UPDATE_TYPE_SLAVE_KERNEL, UPDATE_PART_SLAVE_KERNEL, UPDATE_SLOT_SLAVE_KERNEL,
     "update slave uImage......\n", "update slave uImage failed.\n", 90},
    {UPDATE_TYPE_PROGRAM | UPDATE_TYPE_SLAVE_PROGRAM, UPDATE_PART_SLAVE_PROGRAM, UPDATE_SLOT_SLAVE_PROGRAM,
     "update slave program......\n", "update slave program failed.\n", 95},
    {UPDATE_TYPE_UBOOT | UPDATE_TYPE_SLAVE_UBOOT, UPDATE_PART_SLAVE_UBOOT, UPDATE_SLOT_SLAVE_UBOOT,
     "loading slave u-boot.bin....\n", "update uboot failed.\n", 0},
};

}  // namespace

int UPDATE_IsConfigDevice(const char *pszDevice) { return IsSlotDevice(UPDATE_SLOT_CONFIG, pszDevice) ? 1 : 0; }

int UPDATE_IsProgramDevice(const char *pszDevice)
{
    return IsSlotDevice(UPDATE_SLOT_PROGRAM, pszDevice) || IsSlotDevice(UPDATE_SLOT_ACTIVEX, pszDevice) ? 1 : 0;
}

int UPDATE_BuildEraseCmd(const char *pszExe, const char *pszDevice, char *pszCmd, size_t ulSize)
{
    return UPDATE_FormatBounded(pszCmd, ulSize, "%s flash_eraseall %s", pszExe, pszDevice);
}

// pszDevice decides whether the line is an erase; the data goes to pszTarget, which may be another
// device.
int UPDATE_BuildNorCmd(const char *pszExe, const char *pszDevice, const char *pszFile, uint32_t ulFileOffset,
                       uint32_t ulLength, uint32_t ulFlashOffset, const char *pszTarget, char *pszCmd, size_t ulSize)
{
    // The config partition is only ever erased.
    if (UPDATE_IsConfigDevice(pszDevice) == 1) {
        return UPDATE_BuildEraseCmd(pszExe, pszDevice, pszCmd, ulSize);
    }
    // With file offset 1024, length 4096 and flash offset 0 this gives: EXE flashcp -g 1024 -l
    // 4096 -o 0 FILE TARGET.
    return UPDATE_FormatBounded(pszCmd, ulSize, "%s flashcp -g %u -l %u -o %u %s %s", pszExe, ulFileOffset, ulLength,
                                ulFlashOffset, pszFile, pszTarget);
}

// There is no parameter for a flash offset, so the one passed to UPDATE_WriteFlash has no effect
// on the NAND write line.
int UPDATE_BuildNandCmd(const char *pszDevice, const char *pszFile, uint32_t ulFileOffset, uint32_t ulLength,
                        char *pszCmd, size_t ulSize)
{
    const char *pszOpt = UPDATE_IsProgramDevice(pszDevice) == 1 ? "-o" : "-p";
    return UPDATE_FormatBounded(pszCmd, ulSize, "%s %s %s -g %u -l %u -m %s", NAND_WRITER, pszOpt, pszDevice,
                                ulFileOffset, ulLength, pszFile);
}

int UPDATE_WriteFlash(const char *pszDevice, const char *pszBinFile, uint32_t ulFlashType, uint32_t ulFileOffset,
                      uint32_t ulLength, uint32_t ulFlashOffset)
{
    return WriteImage(UPDATE_TOOL_PATH, pszDevice, pszBinFile, ulFlashType, ulFileOffset, ulLength, ulFlashOffset,
                      UPDATE_NOR_DEVICE);
}

// Uses the busybox under /bin. On NOR the target is pszDevice itself, so ulFlashOffset counts from
// the start of the partition.
int UPDATE_WriteFlashFile(const char *pszDevice, const char *pszFile, uint32_t ulFlashType, uint32_t ulFileOffset,
                          uint32_t ulLength, uint32_t ulFlashOffset)
{
    return WriteImage(DEVICE_EXE, pszDevice, pszFile, ulFlashType, ulFileOffset, ulLength, ulFlashOffset, pszDevice);
}

void UPDATE_LogRecord(const UPDATE_FILE_STRUCT_S *pstRec, int bPrint)
{
    // At most 128 characters of the name are read, so a name of that length needs no closing NUL.
    UPDATE_LogWrite(__FILE__, __LINE__, bPrint, "read FileName:%.128s, FileLength:%d, FileOffset: %d, FlashOffset:%d\n",
                    pstRec->FileName, static_cast<int>(pstRec->FileLength), static_cast<int>(pstRec->FileOffset),
                    static_cast<int>(pstRec->FlashOffset));
}

// Stops at the first failing phase and returns its code; phases written before it stay written.
int UPDATE_UpdateSlave(UPDATE_TASK_S *pstTask)
{
    for (const SLAVE_PHASE_S &stPhase : SLAVE_PHASES) {
        const UPDATE_PART_INFO_S *pstParts = g_pstBoardInfo != nullptr ? g_pstBoardInfo->pstParts : nullptr;
        // A partition size of 0 marks an image this board does not have; the phase is skipped
        // without an error.
        if ((pstTask->ulType & stPhase.ulKinds) != 0 && pstParts != nullptr &&
            pstParts[stPhase.ulPartRow].ulSize != 0) {
            const UPDATE_IMAGE_SLOT_S &stSlot = g_pstBoardInfo->astSlot[stPhase.ulSlot];
            UPDATE_LOGP("%s", stPhase.pszStartLine);
            if (stSlot.ulRecordIndex >= UPDATE_MAX_SUB_IMAGES) {
                UPDATE_LOG("%s", stPhase.pszFailLine);
                return -1;
            }
            const UPDATE_FILE_STRUCT_S &stRec = pstTask->pstFileStruct[stSlot.ulRecordIndex];
            UPDATE_LogRecord(&stRec, 0);
            int lRet = UPDATE_WriteFlash(stSlot.pszDevice, pstTask->pszBinFile, g_pstBoardInfo->ulFlashType,
                                         stRec.FileOffset, stRec.FileLength, stRec.FlashOffset);
            if (lRet != 0) {
                UPDATE_LOG("%s", stPhase.pszFailLine);
                return lRet;
            }
        }
        // Reached for skipped phases too, so the rate moves to 90 and then 95 even when nothing
        // was written.
        if (stPhase.ulRateAfter != 0) {
            UPDATE_ReportRate(stPhase.ulRateAfter);
        }
    }
    return 0;
}
