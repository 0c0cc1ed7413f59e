#include "system_actions.h"

#include <cerrno>
#include <csignal>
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
