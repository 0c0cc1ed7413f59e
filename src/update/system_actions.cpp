#include "system_actions.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mtd/mtd-user.h>

#include "board.h"
#include "log.h"
#include "raii.h"
#include "runner.h"
#include "text.h"
#include "types.h"

int g_bDaemonKilled = 0;

namespace {

constexpr unsigned REBOOT_PAUSES[] = {6, 2, 1, 0};

}  // namespace

void UPDATE_KillDaemon()
{
    g_bDaemonKilled = 1;
    (void)system("killall daemon core");
}

void UPDATE_Reboot()
{
    for (const unsigned *pulPause = REBOOT_PAUSES; *pulPause != 0; ++pulPause) {
        sleep(*pulPause);
        sync();
        kill(1, SIGTERM);
    }
    UniqueFd fd(open(UPDATE_RESET_FILE, O_WRONLY));
    if (fd.Valid()) {
        (void)!write(fd.Get(), "r", 1);
    }
}

void UPDATE_UnlockFlash()
{
    if (g_pstBoardInfo == nullptr || g_pstBoardInfo->ulFlashType != UPDATE_FLASH_NOR) {
        return;
    }
    UniqueFd fd(open(UPDATE_NOR_DEVICE, O_RDWR));
    if (!fd.Valid()) {
        UPDATE_LOGP("failed to open %s, error %s!\n", UPDATE_NOR_DEVICE, strerror(errno));
        return;
    }
    mtd_info_user stInfo {};
    if (ioctl(fd.Get(), MEMGETINFO, &stInfo) != 0) {
        UPDATE_LOGP("failed to get mtd info, error %s\n", strerror(errno));
        return;
    }
    FLASH_ERASE_INFO_S stUnlock {0, stInfo.size};
    if (ioctl(fd.Get(), MEMUNLOCK, &stUnlock) != 0) {
        UPDATE_LOGP("failed to unlock flash, error %s\n", strerror(errno));
    } else {
        UPDATE_LOGP("unlock flash success!\n");
    }
}

int32_t UPDATE_GetFileSize(const char *pszPath)
{
    struct stat stStat {};
    // A size beyond 32 bits fails, as stat itself does on the 32-bit target.
    if (stat(pszPath, &stStat) != 0 || stStat.st_size > INT32_MAX) {
        return -1;
    }
    return static_cast<int32_t>(stStat.st_size);
}

int UPDATE_RemoveTmpFiles()
{
    return FUNC_System("rm -rf /tmp/Program.bin /tmp/psResult");
}

int UPDATE_RemoveRateLog()
{
    (void)UPDATE_RemoveTmpFiles();
    return FUNC_System("rm -rf /tmp/update_rate.log");
}

std::string UPDATE_PartPath(const char *pszPath)
{
    return std::string(pszPath) + ".part";
}

std::string UPDATE_FreshPart(const char *pszPath)
{
    std::string part = UPDATE_PartPath(pszPath);
    (void)unlink(part.c_str());
    return part;
}

int UPDATE_PlacePart(const char *pszPath, bool bWhole)
{
    const std::string part = UPDATE_PartPath(pszPath);
    if (bWhole && rename(part.c_str(), pszPath) != 0) {
        UPDATE_LOGP("failed to rename %s to %s, error: %s\n", part.c_str(), pszPath, strerror(errno));
        bWhole = false;
    }
    // Also after a rename: when both names were links of one file, rename
    // leaves both in place.
    (void)unlink(part.c_str());
    return bWhole ? 0 : -1;
}

int UPDATE_SystemIntoPlace(const char *pszVerb, const char *pszSource, const char *pszPath, char *pszCmd,
                           size_t ulCmdSize)
{
    if (UPDATE_FormatBounded(pszCmd, ulCmdSize, "%s %s %s", pszVerb, pszSource, UPDATE_FreshPart(pszPath).c_str()) !=
        0) {
        if (pszCmd != nullptr && ulCmdSize > 0) {
            pszCmd[0] = '\0';  // no cut line is shown as if it had run
        }
        return -1;
    }
    int lRet = FUNC_System(pszCmd);
    if (lRet != 0) {
        (void)UPDATE_PlacePart(pszPath, false);
        return lRet;
    }
    return UPDATE_PlacePart(pszPath, true);
}
