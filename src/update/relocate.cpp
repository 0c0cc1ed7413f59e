/*
 * Makes the running program execute from /tmp/memupdate: it reads its own path, copies that file
 * there and replaces itself with the copy, keeping the same arguments. The copy starts from the
 * beginning and gets 0 from UPDATE_RelocateSelf without copying again. That path test is what ends
 * the cycle.
 */
#include "relocate.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "log.h"
#include "runner.h"
#include "text.h"
#include "types.h"

namespace {

constexpr size_t EXE_LINK_SIZE = 64;
constexpr size_t CMD_LINE_SIZE = 512;

}  // namespace

int UPDATE_RelocateSelf(char **argv)
{
    char szExe[EXE_LINK_SIZE] = {};
    ssize_t n = readlink("/proc/self/exe", szExe, sizeof(szExe));
    // readlink adds no terminator, and a full buffer may hold a cut path, so at most 63 characters
    // are accepted.
    if (n < 0 || static_cast<size_t>(n) >= sizeof(szExe)) {
        if (n >= 0) {
            errno = ENAMETOOLONG;
        }
        UPDATE_LOGP("read update link failed, error: %s\n", strerror(errno));
        return -1;
    }
    szExe[n] = '\0';
    if (strcmp(szExe, UPDATE_MEMUPDATE_PATH) == 0 || strcmp(szExe, UPDATE_TOOL_PATH) == 0) {
        return 0;
    }

    char szQuoted[CMD_LINE_SIZE];
    char szCmd[CMD_LINE_SIZE] = {};
    if (UPDATE_ShellQuote(szExe, szQuoted, sizeof(szQuoted)) != 0 ||
        UPDATE_FormatBounded(szCmd, sizeof(szCmd), "cp  -f %s %s", szQuoted, UPDATE_MEMUPDATE_PATH) != 0) {
        UPDATE_LOG("failed to exec cmd %s, iRet %d\n", szCmd, -1);
        return -1;
    }
    int lRet = FUNC_System(szCmd);
    if (lRet != 0) {
        UPDATE_LOG("failed to exec cmd %s, iRet %d\n", szCmd, lRet);
        return lRet;
    }
    // Returns only on failure, with -1.
    lRet = execv(UPDATE_MEMUPDATE_PATH, argv);
    UPDATE_LOG("failed to start progress %s \n", UPDATE_MEMUPDATE_PATH);
    return lRet;
}
