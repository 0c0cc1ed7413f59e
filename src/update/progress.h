// Progress record, rate file, watch loop and the worker thread.
#pragma once

#include <pthread.h>

#include "types.h"

extern UPDATE_PROGRESS_S g_stProgress;
extern pthread_mutex_t g_stProgressMutex;

using UPDATE_THREAD_FN = int (*)(void *pvArg);

void UPDATE_SetProgress(int lErrCode, unsigned ulRate, unsigned ulFinish);
void UPDATE_ReportRate(unsigned ulRate);
void UPDATE_ReportFail(int lErrCode);
void UPDATE_ReadDownloadStat(unsigned *pulRate, unsigned *pulStat);
void UPDATE_MergeDownloadRate(unsigned *pulRate);
int UPDATE_Watch();
int UPDATE_InitMutex();
int UPDATE_CreateThread(UPDATE_THREAD_FN pfnThread, void *pvArg);
// Marks a long step that must not be cut short by the watch loop's idle
// limit (a partition write, the wait for a second stage): 1 enters such a
// step, 0 leaves it; steps may nest. While one runs the idle count stays 0.
void UPDATE_SetBusy(int bBusy);
// Blocks until the worker started by UPDATE_CreateThread has returned.
void UPDATE_WaitWorker();

// Holds the busy mark for one scope.
class UPDATE_BusyScope {
public:
    UPDATE_BusyScope() { UPDATE_SetBusy(1); }
    ~UPDATE_BusyScope() { UPDATE_SetBusy(0); }
    UPDATE_BusyScope(const UPDATE_BusyScope &) = delete;
    UPDATE_BusyScope &operator=(const UPDATE_BusyScope &) = delete;
};
