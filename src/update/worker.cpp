#include "worker.h"

#include <cstdio>
#include <cstdlib>

#include "board.h"
#include "checks.h"
#include "cmdline.h"
#include "confirm.h"
#include "device_info.h"
#include "fetch.h"
#include "log.h"
#include "package.h"
#include "progress.h"
#include "raii.h"
#include "runner.h"
#include "system_actions.h"
#include "text.h"
#include "types.h"
#include "update_comm.h"

namespace {

constexpr const char *UPDATE_RECORD_PATH = "/var/runtime/log/update_record.log";

// The record of the last full update: what ran before and what came in.
void WriteUpdateRecord(const char *pszNewInnerVersion)
{
    char szPubVer[UPDATE_INFO_TEXT_LEN];
    char szInnerVer[UPDATE_INFO_TEXT_LEN];
    char szBuildDate[UPDATE_BUILD_DATE_LEN] = {};
    char szBuildTime[UPDATE_BUILD_TIME_LEN] = {};
    UPDATE_CopyBounded(szPubVer, sizeof(szPubVer), UPDATE_UNKNOWN);
    UPDATE_CopyBounded(szInnerVer, sizeof(szInnerVer), UPDATE_UNKNOWN);
    (void)UPDATE_GetLocalVersion(szPubVer, szInnerVer, szBuildDate, szBuildTime);

    UniqueFile file(fopen(UPDATE_RECORD_PATH, "w+"));
    if (file == nullptr) {
        UPDATE_Print("Open recent update log file %s failed\n", UPDATE_RECORD_PATH);
        return;
    }
    fprintf(file.get(), "Previous Verion: %s\n", szInnerVer);
    fprintf(file.get(), "Upgraded Verion: %s\n", pszNewInnerVersion);
    fflush(file.get());
    // The date goes behind the two lines while the stream is still open.
    (void)FUNC_System("date>>/var/runtime/log/update_record.log");
}

}  // namespace

int UPDATE_LoadUpdate(void *pvParam)
{
    auto *pstPara = static_cast<UPDATE_PARAM_S *>(pvParam);
    UniqueHeap<char> compatList;
    UniqueHeap<UPDATE_FILE_STRUCT_S> fileStruct;
    // Everything held is released before the failure is published.
    auto fail = [&](int lCode) {
        compatList.reset();
        fileStruct.reset();
        UPDATE_ReportFail(lCode);
        return lCode;
    };

    UPDATE_LOG("UPDATE_LoadUpdate\n");

    compatList.reset(static_cast<char *>(calloc(1, UPDATE_COMPATLIST_SIZE + 1)));
    if (compatList == nullptr) {
        UPDATE_LOGP("compare version failed.\n");
        return fail(-1);
    }

    char szRemoteFile[UPDATE_PATH_LEN] = {};
    char szBinFile[UPDATE_PATH_LEN] = {};
    UPDATE_GetBinFileName(pstPara, szRemoteFile, szBinFile);

    char szHead[UPDATE_HEAD_SIZE + 1] = {};
    int lRet = UPDATE_GetPackageHead(pstPara->usTransType, pstPara->szRemote, pstPara->szUser, pstPara->szPassword,
                                     szRemoteFile, pstPara->szUrl, szHead, compatList.get());
    if (lRet != 0) {
        UPDATE_LOGP("compare version failed.\n");
        return fail(lRet);
    }

    fileStruct.reset(UPDATE_ReadFileStruct(szBinFile));
    if (fileStruct == nullptr) {
        UPDATE_LOGP("update failed! please try again!\n");
        return fail(-1);
    }

    const uint32_t ulKinds = pstPara->usUpdateType;
    const bool bUboot = (ulKinds & UPDATE_TYPE_UBOOT) != 0;
    const bool bFirstStage = (ulKinds & UPDATE_TYPE_UPDATER) != 0;
    const bool bCheckOnly = pstPara->usCheckFlag == 1;

    // The run that writes u-boot asks: a first stage hands the write, and the
    // question, to its second stage only when the package carries a tool;
    // without one it writes u-boot itself unless it only checks.
    UPDATE_TASK_S stPackage {};
    stPackage.pstFileStruct = fileStruct.get();
    const bool bHandsOver = UPDATE_ToolRecord(&stPackage) != nullptr;
    if (bUboot && (!bFirstStage || (!bHandsOver && !bCheckOnly))) {
        UPDATE_LOGP("warning: it will be a risk to update u-boot!");
        if (UPDATE_UserConfirm() != 0) {
            UPDATE_LOGP("\r\nuser quit updating u-boot.bin!\n");
            return fail(-1);
        }
    }

    uint32_t ulCrc = 0;
    lRet = UPDATE_CheckUpdateValid(pstPara->usForceFlag, szHead, compatList.get(), &ulCrc);
    if (lRet != 0) {
        UPDATE_LOGP("check update valid failed.\n");
        return fail(lRet);
    }

    // The boot environment is re-sealed by the run that writes u-boot, right
    // before that write (installer), and put back when the write fails: a
    // refused, failed or handed-over run leaves it as it was.
    if (bUboot && bCheckOnly) {
        UPDATE_LOG("check only: boot env left unchanged.\n");
    }

    compatList.reset();

    if (bCheckOnly) {
        if (UPDATE_VerifyPackage(&ulCrc, szBinFile) != 0) {
            return fail(-4);
        }
        fileStruct.reset();
        UPDATE_SetProgress(0, 0, 1);
        return 0;
    }

    if (g_bDaemonKilled == 0) {
        UPDATE_KillDaemon();
    }

    UPDATE_TASK_S stTask {};
    stTask.pstPara = pstPara;
    stTask.pszBinFile = szBinFile;
    stTask.pstFileStruct = fileStruct.get();
    stTask.ulCrc = ulCrc;
    lRet = UPDATE_LoadAllImages(&stTask);
    if (lRet != 0) {
        UPDATE_LOGP("update failed! please try again!, ulRet=%d\n", lRet);
        return fail(lRet);
    }

    UPDATE_ReportRate(99);
    UPDATE_ReportRate(100);

    if (UPDATE_CoversAllSet(ulKinds, UPDATE_BoardCaps())) {
        // After the board check the head holds only the package's inner version.
        WriteUpdateRecord(szHead);
    }

    UPDATE_LOGP("done!\n");
    fileStruct.reset();
    return UPDATE_RemoveTmpFiles();
}
