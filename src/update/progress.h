// Progress record, rate file, watch loop and the worker thread.
#pragma once

#include <pthread.h>

#include "types.h"

extern UPDATE_PROGRESS_S g_stProgress;
extern pthread_mutex_t g_stProgressMutex;
// The HTTP download context: its counters are guarded by the same mutex, and
// its percentage is merged into the published rates while a URL is set.
extern UPDATE_DOWNLOAD_INFO_S g_stDownloadInfo;

using UPDATE_THREAD_FN = int (*)(void *pvArg);

void UPDATE_SetProgress(int lErrCode, unsigned ulRate, unsigned ulFinish);
void UPDATE_ReportRate(unsigned ulRate);
void UPDATE_ReportFail(int lErrCode);
void UPDATE_ReadDownloadStat(unsigned *pulRate, unsigned *pulStat);
void UPDATE_MergeDownloadRate(unsigned *pulRate);
int UPDATE_Watch();
int UPDATE_InitMutex();
int UPDATE_CreateThread(UPDATE_THREAD_FN pfnThread, void *pvArg);
// Ceilings of the busy mark, in watch-loop polls (seconds). One partition
// write with its ten tries: ~97 MiB, the largest partition, at ~1 MB/s is
// ~102 s a try, ~17.5 min with erases and pauses. A second stage writes at
// most five partitions and has its own idle limit; it stays under two hours.
constexpr int UPDATE_BUSY_WRITE_POLLS = 1200;
// The watch loop gives up on a run whose rate has not risen for more polls than this.
constexpr int UPDATE_WATCH_IDLE_LIMIT = 600;
constexpr int UPDATE_BUSY_SECOND_STAGE_POLLS = 5 * UPDATE_BUSY_WRITE_POLLS + UPDATE_WATCH_IDLE_LIMIT + 1;
static_assert(UPDATE_BUSY_WRITE_POLLS >= 15 * 60 && UPDATE_BUSY_SECOND_STAGE_POLLS <= 2 * 60 * 60,
              "a write may take 15 minutes, and no run waits more than two hours");
// Marks a long step that publishes no rate (a partition write, the boot
// environment rewrite, the wait for a second stage): 1 enters such a step,
// 0 leaves it; steps may nest. While one runs the idle count stays 0, and
// the watch loop gives up (-5) only once the step has run lCeilingPolls
// polls without a rise of the rate.
void UPDATE_SetBusy(int bBusy, int lCeilingPolls);
// Blocks until the worker started by UPDATE_CreateThread has returned.
void UPDATE_WaitWorker();

// Holds the busy mark for one scope.
class UPDATE_BusyScope {
public:
    explicit UPDATE_BusyScope(int lCeilingPolls) : m_lCeilingPolls(lCeilingPolls) { UPDATE_SetBusy(1, lCeilingPolls); }
    ~UPDATE_BusyScope() { UPDATE_SetBusy(0, m_lCeilingPolls); }
    UPDATE_BusyScope(const UPDATE_BusyScope &) = delete;
    UPDATE_BusyScope &operator=(const UPDATE_BusyScope &) = delete;

private:
    int m_lCeilingPolls;
};
