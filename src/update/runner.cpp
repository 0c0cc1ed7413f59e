// Placeholder until this module is built: every entry fails clearly.
#include "runner.h"
#include "log.h"

int g_bDaemonKilled = 0;

int FUNC_System(const char *) { return UPDATE_NotBuilt("FUNC_System"); }
int FUNC_ExecCmd(char *const[]) { return UPDATE_NotBuilt("FUNC_ExecCmd"); }
int FUNC_ExecCmdLine(const char *) { return UPDATE_NotBuilt("FUNC_ExecCmdLine"); }
int FUNC_CountPid(const char *) { return UPDATE_NotBuilt("FUNC_CountPid"); }
void UPDATE_KillDaemon() { UPDATE_NotBuilt("UPDATE_KillDaemon"); }
void UPDATE_Reboot() { UPDATE_NotBuilt("UPDATE_Reboot"); }
void UPDATE_UnlockFlash() { UPDATE_NotBuilt("UPDATE_UnlockFlash"); }
int32_t UPDATE_GetFileSize(const char *) { return UPDATE_NotBuilt("UPDATE_GetFileSize"); }
int UPDATE_RemoveTmpFiles() { return UPDATE_NotBuilt("UPDATE_RemoveTmpFiles"); }
int UPDATE_RemoveRateLog() { return UPDATE_NotBuilt("UPDATE_RemoveRateLog"); }
uint32_t UPDATE_HexStrToUl(const char **) { return 0; }
