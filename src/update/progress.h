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
// Blocks until the worker started by UPDATE_CreateThread has returned.
void UPDATE_WaitWorker();
