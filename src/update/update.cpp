#include "update.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "board.h"
#include "cmdline.h"
#include "debug_write.h"
#include "flash_eraseall.h"
#include "flashcp.h"
#include "handover.h"
#include "http_download.h"
#include "instance_lock.h"
#include "log.h"
#include "progress.h"
#include "run_signals.h"
#include "runner.h"
#include "self_exe.h"
#include "start_checks.h"
#include "system_actions.h"
#include "update_comm.h"
#include "usage.h"
#include "worker.h"

const UPDATE_APPLET_S g_astApplets[UPDATE_APPLET_COUNT] = {
    {"update", UPDATE_Main},
    {"flashcp", FLASHCP_Main},
    {"flash_eraseall", ERASEALL_Main},
};

// Tests only for a leading dash, so 1 does not mean the applet exists; UPDATE_FindApplet may still
// return null.
int UPDATE_IsAppletName(const char *pszWord)
{
    return pszWord[0] != '-' ? 1 : 0;
}

UPDATE_APPLET_FN UPDATE_FindApplet(const char *pszWord)
{
    for (const UPDATE_APPLET_S &stApplet : g_astApplets) {
        if (strcmp(stApplet.pszName, pszWord) == 0) {
            return stApplet.pfnMain;
        }
    }
    return nullptr;
}

namespace {

// The steps are joined by semicolons, so each is tried even if the one before failed.
constexpr const char *DEBUG_REBOOT_CMD = "sleep 3;/tmp/reboot;sleep 1;reboot;sleep 2;echo r > /proc/rmc/test";

// Releases the request and the log of a run that no worker can still use.
void EndRun(UPDATE_PARAM_S *pstParam)
{
    free(pstParam);
    UPDATE_CloseLog();
}

// The single-instance test: before anything is fetched, copied over
// /tmp/memupdate or removed, so a running update keeps its package and tool.
// The lock is held to the end of the process; a lock that cannot be taken
// refuses the run as well.
bool RefuseWhileAnotherRuns(UPDATE_PARAM_S *pstParam)
{
    if (UPDATE_LockInstance(UPDATE_LOCK_PATH) == 0) {
        // A package cut by a killed run's fetch is no one's now; its room is
        // wanted for this run's own copies.
        (void)unlink(UPDATE_PartPath(UPDATE_PACKAGE_PATH).c_str());
        return false;
    }
    UPDATE_Print("Update is running, please wait.\n");
    free(pstParam);
    return true;
}

int RunUpdate(int argc, char **argv);

}  // namespace

int UPDATE_ExitStatus(int lRet)
{
    // The process keeps only the low 8 bits of its result.
    return lRet != 0 && (lRet & 0xff) == 0 ? -1 : lRet;
}

int UPDATE_Main(int argc, char **argv)
{
    return UPDATE_ExitStatus(RunUpdate(argc, argv));
}

namespace {

int RunUpdate(int argc, char **argv)
{
    char szUnknown[UPDATE_UNKNOWN_LEN] = {};
    memset(&g_stProgress, 0, sizeof(g_stProgress));
    memset(&g_stDownloadInfo, 0, sizeof(g_stDownloadInfo));

    if (argc <= 1) {
        UPDATE_ShowUsage();
        return -1;
    }

    if (UPDATE_IsAppletName(argv[1]) == 1) {
        UPDATE_APPLET_FN pfnApplet = UPDATE_FindApplet(argv[1]);
        if (pfnApplet != nullptr) {
            return pfnApplet(argc - 1, argv + 1);
        }
    }

    if (UPDATE_InitBoardInfo(&g_pstBoardInfo) != 0) {
        return -1;
    }

    auto *pstParam = static_cast<UPDATE_PARAM_S *>(calloc(1, sizeof(UPDATE_PARAM_S)));
    if (pstParam == nullptr) {
        UPDATE_Reboot();
        return -1;
    }

    int lRet = UPDATE_ParseCmdLine(argc, argv, pstParam, szUnknown);
    if (lRet == -1) {
        if (RefuseWhileAnotherRuns(pstParam)) {
            return -1;
        }
        UPDATE_IgnoreHangup();
        lRet = RelocateUpdate(pstParam, szUnknown);
        free(pstParam);
        return lRet;
    }

    if (pstParam->usFixFlag == 1) {
        lRet = UPDATE_FixParam(static_cast<uint8_t>(pstParam->usFixValue));
        free(pstParam);
        return lRet;
    }

    if (pstParam->usUpdateType == 0) {
        switch (pstParam->usCmdType) {
            case UPDATE_CMD_INNER_VERSION:
                UPDATE_ShowVersion(UPDATE_CMD_INNER_VERSION);
                break;
            case UPDATE_CMD_VERSION:
                UPDATE_ShowVersion(UPDATE_CMD_VERSION);
                break;
            default:
                UPDATE_ShowUsage();
                break;
        }
        free(pstParam);
        fflush(stdout);
        return 0;
    }

    if (RefuseWhileAnotherRuns(pstParam)) {
        return -1;
    }

    UPDATE_IgnoreHangup();
    if (UPDATE_RelocateSelf(argv) != 0) {
        free(pstParam);
        UPDATE_Reboot();
        return -1;
    }

    if (UPDATE_OpenLog(UPDATE_LOG_PATH) != 0) {
        UPDATE_Print("Open log file %s failed\n", UPDATE_LOG_PATH);
    }

    UPDATE_LogStartInfo(argc, argv, pstParam);

    lRet = UPDATE_CheckRemoteAddr(pstParam);
    if (lRet != 0) {
        EndRun(pstParam);
        return lRet;
    }

    bool bWorkerMayRun = false;
    if (pstParam->usDebugFlag == 1) {
        lRet = UPDATE_LoadSingleImage(pstParam);
        if (lRet != 0) {
            UPDATE_LOGP("load or update failed!\n");
            EndRun(pstParam);
            UPDATE_RemoveRateLog();
            FUNC_System(DEBUG_REBOOT_CMD);
            return lRet;
        }
    } else {
        if (UPDATE_InitMutex() != 0) {
            UPDATE_LOGP("Init mutex failed!\n");
            EndRun(pstParam);
            UPDATE_Reboot();
            return -1;
        }
        lRet = UPDATE_CreateThread(UPDATE_LoadUpdate, pstParam);
        if (lRet != 0) {
            UPDATE_LOGP("load or update failed!\n");
            EndRun(pstParam);
            UPDATE_Reboot();
            return lRet;
        }
        lRet = UPDATE_Watch();
        if (lRet != 0) {
            // The worker may still run: it keeps the request and the log.
            bWorkerMayRun = true;
            if (pstParam->usCheckFlag == 0) {
                UPDATE_LOGP("Update failed. System reboot soon...\n");
                pstParam->usRebootFlag = 1;
            } else {
                UPDATE_LOGP("load or update failed!err:%d\n", lRet);
                pstParam->usRebootFlag = 0;
                UPDATE_RemoveRateLog();
            }
        } else {
            // Its last steps (update record, clean-up) finish before any reboot.
            UPDATE_WaitWorker();
        }
    }

    UPDATE_UnlockFlash();

    if (lRet == 0) {
        UPDATE_ReportSuccess(pstParam);
        if (pstParam->usRebootFlag == 1 && pstParam->usCheckFlag == 0) {
            UPDATE_LOGP("Update success. System reboot now...");
            UPDATE_Reboot();
        }
    } else if (pstParam->usCheckFlag == 0) {
        UPDATE_Reboot();
    }

    if (!bWorkerMayRun) {
        EndRun(pstParam);
    }
    return lRet;
}

}  // namespace
