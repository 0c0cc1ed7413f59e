// What a run does to the device around the update: stopping the recorder's
// processes, the reboot, the NOR flash unlock, file sizes and the removal of
// the run's temporary files.
#pragma once

#include <cstdint>

// 1 once UPDATE_KillDaemon has stopped the recorder's processes.
extern int g_bDaemonKilled;

void UPDATE_KillDaemon();
void UPDATE_Reboot();
void UPDATE_UnlockFlash();
int32_t UPDATE_GetFileSize(const char *pszPath);
// /tmp/Program.bin and /tmp/psResult.
int UPDATE_RemoveTmpFiles();
// Those and the rate file /tmp/update_rate.log.
int UPDATE_RemoveRateLog();
