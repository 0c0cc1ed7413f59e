// Placeholder until this module is built: every entry fails clearly.
#include "progress.h"
#include "log.h"

UPDATE_PROGRESS_S g_stProgress = {};
pthread_mutex_t g_stProgressMutex = PTHREAD_MUTEX_INITIALIZER;

void UPDATE_SetProgress(int, unsigned, unsigned) { UPDATE_NotBuilt("UPDATE_SetProgress"); }
void UPDATE_ReportRate(unsigned) { UPDATE_NotBuilt("UPDATE_ReportRate"); }
void UPDATE_ReportFail(int) { UPDATE_NotBuilt("UPDATE_ReportFail"); }
void UPDATE_ReadDownloadStat(unsigned *, unsigned *) { UPDATE_NotBuilt("UPDATE_ReadDownloadStat"); }
void UPDATE_MergeDownloadRate(unsigned *) { UPDATE_NotBuilt("UPDATE_MergeDownloadRate"); }
int UPDATE_Watch() { return UPDATE_NotBuilt("UPDATE_Watch"); }
int UPDATE_InitMutex() { return UPDATE_NotBuilt("UPDATE_InitMutex"); }
int UPDATE_CreateThread(UPDATE_THREAD_FN, void *) { return UPDATE_NotBuilt("UPDATE_CreateThread"); }
void UPDATE_WaitWorker() {}
