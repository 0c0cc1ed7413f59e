// What a run does to the device around the update: stopping the recorder's
// processes, the reboot, the NOR flash unlock, file sizes and the removal of
// the run's temporary files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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

// A file a run makes for itself is made whole under its partial name beside
// it and only then renamed into place, replacing what an earlier run left
// there: a cut one never stands under the real name.
std::string UPDATE_PartPath(const char *pszPath);
// The partial name of pszPath with whatever a killed run left there removed,
// so nothing is written through a link it left.
std::string UPDATE_FreshPart(const char *pszPath);
// bWhole: renames the partial file of pszPath into place; 0, or -1 (the
// partial file removed) when the rename fails. Otherwise removes the partial
// file and returns -1.
int UPDATE_PlacePart(const char *pszPath, bool bWhole);
// Runs "<pszVerb> <pszSource> <partial file of pszPath>" through the shell
// and places the result; pszCmd receives the line for messages, empty when
// it does not fit (nothing run). The command's status, or -1 when the line
// does not fit or the rename fails.
int UPDATE_SystemIntoPlace(const char *pszVerb, const char *pszSource, const char *pszPath, char *pszCmd,
                           size_t ulCmdSize);
