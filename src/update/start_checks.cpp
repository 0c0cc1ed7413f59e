#include "start_checks.h"

#include <cstdio>
#include <cstring>

#include "cmdline.h"
#include "log.h"
#include "usage.h"

void UPDATE_LogStartInfo(int argc, char **argv, const UPDATE_PARAM_S *pstParam)
{
    char szLine[UPDATE_UNKNOWN_LEN] = {};
    for (int i = 0; i < argc; i++) {
        const char *pszWord = UPDATE_IsPasswordArg(argc, argv, i) ? UPDATE_PASSWORD_MASK : argv[i];
        size_t used = strlen(szLine);
        // Cut at 511 characters, as much of the word as still fits.
        snprintf(szLine + used, sizeof(szLine) - used, "%s ", pszWord);
    }
    UPDATE_LOGP("Start update process: %s\n", szLine);
    UPDATE_LOG("TransType:%u, UpdateType:%u, ForceFlag:%u, remote:%s, user:%s, password:%s\n",
               pstParam->usTransType, pstParam->usUpdateType, pstParam->usForceFlag, pstParam->szRemote,
               pstParam->szUser, UPDATE_PASSWORD_MASK);
}

int UPDATE_CheckRemoteAddr(const UPDATE_PARAM_S *pstParam)
{
    if (pstParam->usTransType == UPDATE_TRANS_LOCAL || pstParam->usTransType == UPDATE_TRANS_CLOUD) {
        return 0;
    }
    if (pstParam->szRemote[0] == '\0') {
        UPDATE_ShowUsage();
        return -1;
    }
    int lRet = UPDATE_CheckIpAddr(pstParam->szRemote);
    if (lRet != 0) {
        UPDATE_LOGP("invalid remote address: %s\n", pstParam->szRemote);
        return lRet;
    }
    return 0;
}

int UPDATE_CheckIpAddr(const char *pszText)
{
    unsigned ulDots = 0;
    unsigned ulDigits = 0;
    for (const char *p = pszText; *p != '\0'; p++) {
        if (*p == '.') {
            if (ulDigits == 0 || ulDigits > 3) {
                UPDATE_LOGP("ip address  error(j)\n");
                return -1;
            }
            ulDots++;
            ulDigits = 0;
        } else if (*p >= '0' && *p <= '9') {
            ulDigits++;
        } else {
            return -1;
        }
    }
    if (ulDots == 3 && ulDigits >= 1 && ulDigits <= 3) {
        return 0;
    }
    UPDATE_LOGP("ip address  error(i)\n");
    return -1;
}
