// Command runners and system actions.
#pragma once

#include <cstdint>

extern int g_bDaemonKilled;

int FUNC_System(const char *pszCmd);
int FUNC_ExecCmd(char *const apszArgv[]);
int FUNC_ExecCmdLine(const char *pszCmd);
// 1 when FUNC_ExecCmdLine would pass the text on as one whole argument (not
// empty, no blank or tab, short enough), else 0.
int FUNC_IsExecWord(const char *pszText);
int FUNC_CountPid(const char *pszName);
void UPDATE_KillDaemon();
void UPDATE_Reboot();
void UPDATE_UnlockFlash();
int32_t UPDATE_GetFileSize(const char *pszPath);
int UPDATE_RemoveTmpFiles();
int UPDATE_RemoveRateLog();
uint32_t UPDATE_HexStrToUl(const char **ppszCursor);
