#include "self_exe.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "instance_lock.h"
#include "log.h"
#include "raii.h"
#include "runner.h"
#include "system_actions.h"
#include "text.h"
#include "types.h"

int UPDATE_ReadSelfExe(char (&szExe)[UPDATE_EXE_PATH_LEN])
{
    ssize_t n = readlink("/proc/self/exe", szExe, sizeof(szExe));
    if (n < 0 || static_cast<size_t>(n) >= sizeof(szExe)) {
        if (n >= 0) {
            errno = ENAMETOOLONG;  // the target may have been cut
        }
        return -1;
    }
    szExe[n] = '\0';
    return 0;
}

int UPDATE_RelocateSelf(char **argv)
{
    char szExe[UPDATE_EXE_PATH_LEN] = {};
    if (UPDATE_ReadSelfExe(szExe) != 0) {
        UPDATE_LOGP("read update link failed, error: %s\n", strerror(errno));
        return -1;
    }
    if (strcmp(szExe, UPDATE_MEMUPDATE_PATH) == 0 || strcmp(szExe, UPDATE_TOOL_PATH) == 0) {
        return 0;
    }

    char szQuoted[UPDATE_CMD_LEN];
    char szCmd[UPDATE_CMD_LEN] = {};
    // Made whole beside it, then renamed over what an earlier run left.
    int lRet = UPDATE_ShellQuote(szExe, szQuoted, sizeof(szQuoted)) != 0
                   ? -1
                   : UPDATE_SystemIntoPlace("cp  -f", szQuoted, UPDATE_MEMUPDATE_PATH, szCmd, sizeof(szCmd));
    if (lRet != 0) {
        UPDATE_LOG("failed to exec cmd %s, iRet %d\n", szCmd, lRet);
        return lRet;
    }
    // The copy goes on under this run's lock.
    UniqueFd fdLock(UPDATE_ShareInstanceLock());
    lRet = execv(UPDATE_MEMUPDATE_PATH, argv);
    UPDATE_LOG("failed to start progress %s \n", UPDATE_MEMUPDATE_PATH);
    return lRet;
}
