#include "installer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "board.h"
#include "boot_env.h"
#include "custom.h"
#include "flash_writer.h"
#include "handover.h"
#include "language.h"
#include "log.h"
#include "package.h"
#include "progress.h"
#include "raii.h"
#include "run_signals.h"
#include "runner.h"
#include "self_exe.h"
#include "system_actions.h"
#include "text.h"

namespace {

constexpr size_t MTD_LINE_LEN = 512;
constexpr const char *DEVICE_UPDATE = "/tmp/update";
constexpr const char *LOGO_NAME = "bootlogo_non.gz";
constexpr const char *CUSTOM_ZIP = "/tmp/custom.zip";
constexpr const char *PROC_MTD = "/proc/mtd";
// Covers the low six bits of ulType; one of them set is enough to stop the JFFS2 collectors before
// the writes.
constexpr uint32_t FLASH_KINDS = 0x3f;

struct PART_WRITE_S {
    uint32_t ulKind;
    size_t ulSlot;
    const char *pszStartLine;
    const char *pszFailLine;  // a failure ends the step
    bool bPrintFail;          // the fail line is printed as well as logged
    bool bOptional;           // a package without the image leaves the partition as it is
    unsigned ulRateAfter;     // 0: none
};

constexpr PART_WRITE_S PART_WRITES[] = {
    {UPDATE_TYPE_UIMAGE, UPDATE_SLOT_KERNEL, "update uImage......\n", "update uImage failed.\n", false, false, 60},
    {UPDATE_TYPE_PROGRAM, UPDATE_SLOT_PROGRAM, "update program......\n", "update program failed.\n", false, false, 70},
    {UPDATE_TYPE_ACTIVEX, UPDATE_SLOT_ACTIVEX, "update web oem activex & logo......\n", "update activex failed.\n", true,
     true, 80},
    {UPDATE_TYPE_UBOOT, UPDATE_SLOT_UBOOT, "loading u-boot.bin....\n", "update uboot failed.\n", false, false, 85},
    {UPDATE_TYPE_CONFIG, UPDATE_SLOT_CONFIG, "loading config....\n", "update config failed.\n", true, false, 0},
};

const UPDATE_FILE_STRUCT_S kEmptyRecord {};

// Lets callers test FileLength for 0 instead of testing for null. The reference points into the
// task's table or at kEmptyRecord, so it must not outlive that table.
const UPDATE_FILE_STRUCT_S &RecordOrEmpty(const UPDATE_FILE_STRUCT_S *pstRec)
{
    return pstRec != nullptr ? *pstRec : kEmptyRecord;
}

// /tmp/busybox runs the applets for every write; make it when missing.
int ProvideAppletExe()
{
    if (access(UPDATE_TOOL_PATH, R_OK | X_OK) == 0) {
        return 0;
    }
    // Made whole beside it and renamed into place, so an existing one can be
    // trusted: a cut copy never stands there.
    char szCmd[UPDATE_CMD_LEN] = {};
    int lRet;
    if (access(DEVICE_UPDATE, R_OK | X_OK) == 0) {
        lRet = UPDATE_SystemIntoPlace("ln -s", DEVICE_UPDATE, UPDATE_TOOL_PATH, szCmd, sizeof(szCmd));
    } else {
        char szExe[UPDATE_EXE_PATH_LEN] = {};
        if (UPDATE_ReadSelfExe(szExe) != 0) {
            UPDATE_LOGP("read update link failed, error: %s\n", strerror(errno));
            return -1;
        }
        lRet = UPDATE_SystemIntoPlace("cp  -f", UPDATE_ShellQuoted(szExe).c_str(), UPDATE_TOOL_PATH, szCmd,
                                      sizeof(szCmd));
    }
    if (lRet != 0) {
        UPDATE_LOGP("exec cmd %s failed\n", szCmd);
        return lRet;
    }
    return 0;
}

// Boot logo and customisation archive; 0, or the failure that ends the step.
int LoadCustomisation(UPDATE_TASK_S *pstTask)
{
    const UPDATE_FILE_STRUCT_S &stCustom = RecordOrEmpty(UPDATE_CustomRecord(pstTask));
    UPDATE_LOG("customization length: %d.\n", static_cast<int>(stCustom.FileLength));
    if (stCustom.FileLength == 0 || (pstTask->ulType & UPDATE_TYPE_UBOOT) != 0) {
        return 0;
    }
    const UPDATE_FILE_STRUCT_S &stLogo =
        RecordOrEmpty(UPDATE_RecordAt(pstTask, g_pstBoardInfo->astSlot[UPDATE_SLOT_LOGO].ulRecordIndex));
    char szLogo[UPDATE_PATH_LEN] = {};
    (void)UPDATE_FormatBounded(szLogo, sizeof(szLogo), "%s/%s", "/tmp", LOGO_NAME);
    int lRet = UPDATE_UnpackFile(pstTask->pszBinFile, stLogo.FileOffset, stLogo.FileLength, szLogo);
    if (lRet != 0) {
        UPDATE_LOG("update unpack custom file failed.\n");
        return lRet;
    }
    char szCmd[UPDATE_CMD_LEN] = {};
    (void)UPDATE_FormatBounded(szCmd, sizeof(szCmd), "romburn w %s", szLogo);
    lRet = FUNC_System(szCmd);  // a raw wait status could end as exit status 0
    if (lRet != 0) {
        UPDATE_LOG("UPDATE_LoadLogoFile %s failed.\n", LOGO_NAME);
        return lRet;
    }
    UPDATE_LOG("update custom file.\n");
    // An archive past the package's end fails as an archive that cannot be
    // unpacked: nothing of it is imported and the update goes on.
    if (UPDATE_IsRangeInFile(pstTask->pszBinFile, stCustom.FileOffset, stCustom.FileLength) != 1) {
        UPDATE_LOGP("customisation archive %u+%u runs past the end of %s, not unpacked.\n", stCustom.FileOffset,
                    stCustom.FileLength, pstTask->pszBinFile);
        UPDATE_LOG("load custom failed.\n");
        return 0;
    }
    lRet = UPDATE_UnpackFile(pstTask->pszBinFile, stCustom.FileOffset, stCustom.FileLength, CUSTOM_ZIP);
    if (lRet != 0) {
        UPDATE_LOG("update unpack custom file failed.\n");
        return lRet;
    }
    UPDATE_LOG("update UPDATE_LoadCustom.\n");
    if (UPDATE_LoadCustom(CUSTOM_ZIP) != 0) {
        UPDATE_LOG("load custom failed.\n");
    }
    return 0;
}

// The environment re-sealed for the boot loader about to be written, after
// the package check and the operator's answer; a failure ends the step before
// u-boot is touched, so the old boot loader keeps its own seal.
int ResealBootEnv(UPDATE_ENV_KEPT_S *pstKept)
{
    if (UPDATE_NeedUpdateEnv() != 1) {
        UPDATE_LOGP("\nno need to update envcrc bakenvcrc. \n");
        return 0;
    }
    int lRet = UPDATE_ResealEnv(pstKept);
    if (lRet != 0) {
        UPDATE_LOGP("\nfailed to update back env iRet %d.\n", lRet);
        return -1;
    }
    if (pstKept->ulSize != 0) {
        UPDATE_LOGP("\nsuccess to update envcrc bakenvcrc. \n");
    }
    return 0;
}

// A u-boot write that failed: the old boot loader gets back the seal it had.
void RestoreBootEnv(UPDATE_ENV_KEPT_S *pstKept)
{
    if (pstKept->ulSize != 0 && UPDATE_RestoreEnv(pstKept) == 0) {
        UPDATE_LOGP("boot env restored for the boot loader in flash.\n");
    }
}

int WritePartitions(UPDATE_TASK_S *pstTask)
{
    for (const PART_WRITE_S &stWrite : PART_WRITES) {
        if ((pstTask->ulType & stWrite.ulKind) != 0) {
            if (stWrite.ulKind == UPDATE_TYPE_CONFIG) {
                UPDATE_LOGP("remount config mtd as read-only\n");
                (void)system("mount -o remount,ro -t yaffs2 /dev/mtdblock3 /var/runtime");
            }
            UPDATE_LOGP("%s", stWrite.pszStartLine);
            const UPDATE_IMAGE_SLOT_S &stSlot = g_pstBoardInfo->astSlot[stWrite.ulSlot];
            const UPDATE_FILE_STRUCT_S &stRec = RecordOrEmpty(UPDATE_RecordAt(pstTask, stSlot.ulRecordIndex));
            UPDATE_LogRecord(&stRec, stWrite.ulKind == UPDATE_TYPE_UIMAGE ? 1 : 0);
            int lRet = 0;
            UPDATE_ENV_KEPT_S stEnvKept;
            if (stWrite.ulKind == UPDATE_TYPE_UBOOT && (lRet = ResealBootEnv(&stEnvKept)) != 0) {
                return lRet;
            }
            if (stWrite.bOptional && stRec.FileLength == 0) {
                UPDATE_LOG("no image for %s in the package, partition kept.\n", stSlot.pszDevice);
            } else {
                lRet = UPDATE_WriteFlash(stSlot.pszDevice, pstTask->pszBinFile, g_pstBoardInfo->ulFlashType,
                                         stRec.FileOffset, stRec.FileLength, stRec.FlashOffset);
            }
            if (lRet != 0) {
                UPDATE_LogWrite(__FILE__, __LINE__, stWrite.bPrintFail ? 1 : 0, "%s", stWrite.pszFailLine);
                RestoreBootEnv(&stEnvKept);
                return lRet;
            }
        }
        if (stWrite.ulRateAfter != 0) {
            UPDATE_ReportRate(stWrite.ulRateAfter);
        }
    }
    return 0;
}

}  // namespace

int UPDATE_LoadImages(UPDATE_TASK_S *pstTask, UPDATE_LINK_INFO_S *pstLink)
{
    pstLink->bLinked = 0;

    // The integrity check of the package: nothing of it runs or is written before.
    if (pstTask->pstPara->usForceFlag != 1 && UPDATE_VerifyPackage(&pstTask->ulCrc, pstTask->pszBinFile) != 0) {
        return -4;
    }

    UPDATE_LOG("rm oem \n");
    char szCmd[UPDATE_CMD_LEN] = {};
    (void)UPDATE_FormatBounded(szCmd, sizeof(szCmd), "rm -rf %s", UPDATE_OEM_DIR);
    int lRet = FUNC_System(szCmd);
    if (lRet != 0) {
        UPDATE_LOG("rm oem : %s failed.\n", szCmd);
        return lRet;
    }

    if ((pstTask->ulType & UPDATE_TYPE_UPDATER) != 0 && UPDATE_ToolRecord(pstTask) != nullptr) {
        return UPDATE_HandOverStep(pstTask, pstLink);
    }

    // From here on this run writes the device's storage itself.
    UPDATE_IgnoreInterrupt();
    UPDATE_LoadLanguageCfg();

    lRet = ProvideAppletExe();
    if (lRet != 0) {
        return lRet;
    }

    lRet = LoadCustomisation(pstTask);
    if (lRet != 0) {
        return lRet;
    }

    if ((pstTask->ulType & FLASH_KINDS) != 0) {
        UPDATE_KillJffs2Gc();
    }

    lRet = WritePartitions(pstTask);
    if (lRet != 0) {
        return lRet;
    }
    return UPDATE_UpdateSlave(pstTask);
}

int UPDATE_CountMtd()
{
    UniqueFile file(fopen(PROC_MTD, "r"));
    if (file == nullptr) {
        UPDATE_LOGP("Failed to open %s\n", strerror(errno));
        return 0;
    }
    char szLine[MTD_LINE_LEN];
    int lCount = 0;
    while (fgets(szLine, sizeof(szLine), file.get()) != nullptr) {
        if (strncmp(szLine, "mtd", 3) == 0) {
            lCount++;
        }
    }
    return lCount;
}

void UPDATE_KillJffs2Gc()
{
    int lCount = UPDATE_CountMtd();
    for (int i = 0; i < lCount; i++) {
        char szCmd[UPDATE_CMD_LEN] = {};
        (void)UPDATE_FormatBounded(szCmd, sizeof(szCmd), "killall -9 jffs2_gcd_mtd%d", i);
        UPDATE_LOGP("kill cmd %s\n", szCmd);
        (void)FUNC_System(szCmd);
    }
}
