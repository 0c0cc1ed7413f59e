#include "progress.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "log.h"
#include "raii.h"

UPDATE_PROGRESS_S g_stProgress = {};
pthread_mutex_t g_stProgressMutex = PTHREAD_MUTEX_INITIALIZER;
UPDATE_DOWNLOAD_INFO_S g_stDownloadInfo = {};

namespace {

// Preset for a state that UPDATE_ReadDownloadStat leaves untouched when the file cannot be opened.
// It differs from the UPDATE_STAT values 0, 1, 2 and 4, so the merge treats it as a failed
// download.
constexpr uint32_t DOWNLOAD_STAT_UNREAD = 5;

// Guarded by g_stProgressMutex, like the progress record.
int s_lBusyDepth = 0;
int s_lBusyCeiling = 0;
unsigned s_ulBusySteps = 0;  // counts entered steps, so each gets its own ceiling
int s_lWorkersRunning = 0;
pthread_cond_t s_stWorkerDone = PTHREAD_COND_INITIALIZER;

struct WorkerStart {
    UPDATE_THREAD_FN pfnThread;
    void *pvArg;
};

// Copies and frees the start block first, since nothing else frees it once the thread exists. The
// int result is dropped, so a worker must report failure through the progress record.
void *WorkerTrampoline(void *pvStart)
{
    WorkerStart stStart = *static_cast<WorkerStart *>(pvStart);
    free(pvStart);
    (void)stStart.pfnThread(stStart.pvArg);
    // Last act of the worker: tell UPDATE_WaitWorker it has returned.
    pthread_mutex_lock(&g_stProgressMutex);
    --s_lWorkersRunning;
    pthread_cond_broadcast(&s_stWorkerDone);
    pthread_mutex_unlock(&g_stProgressMutex);
    return nullptr;
}

}  // namespace

// An error leaves rate and finish as they were, and a later call with code 0 does not clear it, so
// a failure stays visible to UPDATE_Watch.
void UPDATE_SetProgress(int lErrCode, unsigned ulRate, unsigned ulFinish)
{
    pthread_mutex_lock(&g_stProgressMutex);
    if (lErrCode != 0) {
        g_stProgress.lErrCode = lErrCode;
    } else {
        g_stProgress.ulRate = ulRate;
        g_stProgress.ulFinish = ulFinish;
    }
    pthread_mutex_unlock(&g_stProgressMutex);
}

void UPDATE_ReportRate(unsigned ulRate)
{
    // Skipped for 101, so a failure is not averaged back into range. The merge can itself turn
    // ulRate into 101, which is why the failure test comes after it.
    if (ulRate <= 100 && g_stDownloadInfo.szUrl[0] != '\0') {
        UPDATE_MergeDownloadRate(&ulRate);
    }

    int fd = open(UPDATE_RATE_FILE, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        UPDATE_LOG("failed to open %s fd %d \n", UPDATE_RATE_FILE, fd);
    } else {
        UniqueFd owner(fd);
        char szText[16];
        int lLen = snprintf(szText, sizeof(szText), "%u", ulRate);
        (void)!write(fd, szText, static_cast<size_t>(lLen));
    }

    if (ulRate == UPDATE_RATE_FAILED) {
        UPDATE_SetProgress(-1, 0, 0);
    } else {
        UPDATE_SetProgress(0, ulRate, 0);
    }
}

void UPDATE_ReportFail(int lErrCode)
{
    UPDATE_ReportRate(UPDATE_RATE_FAILED);
    UPDATE_SetProgress(lErrCode, 0, 0);
}

void UPDATE_ReadDownloadStat(unsigned *pulRate, unsigned *pulStat)
{
    unsigned ulStat = 0;
    unsigned ulRate = 0;
    if (access(UPDATE_DOWNLOAD_STAT_FILE, F_OK) != 0) {
        *pulStat = UPDATE_STAT_FAIL;
        *pulRate = 0;
        return;
    }
    UniqueFile file(fopen(UPDATE_DOWNLOAD_STAT_FILE, "r"));
    if (!file) {
        UPDATE_LOGP("failed to open");
        return;
    }
    (void)fscanf(file.get(), "Stat:%u,DownladRate:%u", &ulStat, &ulRate);
    file.reset();
    *pulRate = ulRate;
    *pulStat = ulStat;
}

void UPDATE_MergeDownloadRate(unsigned *pulRate)
{
    if (pulRate == nullptr) {
        return;
    }
    unsigned ulPercent = 0;
    unsigned ulStat = DOWNLOAD_STAT_UNREAD;
    UPDATE_ReadDownloadStat(&ulPercent, &ulStat);
    // Both rates count for half: 40 here with a download at 100 gives 70.
    if (ulStat == UPDATE_STAT_OK || ulStat == UPDATE_STAT_INIT) {
        *pulRate = (*pulRate + ulPercent) >> 1;
        return;
    }
    UPDATE_LOGP("Download failed err is[%u]\n", ulStat);
    (void)system("rm -rf /tmp/Program.bin /tmp/download_stat.log");
    *pulRate = UPDATE_RATE_FAILED;
}

void UPDATE_SetBusy(int bBusy, int lCeilingPolls)
{
    pthread_mutex_lock(&g_stProgressMutex);
    if (bBusy) {
        if (s_lBusyDepth++ == 0) {
            s_lBusyCeiling = lCeilingPolls;
            ++s_ulBusySteps;
        } else if (lCeilingPolls > s_lBusyCeiling) {
            s_lBusyCeiling = lCeilingPolls;
        }
    } else if (s_lBusyDepth > 0) {
        --s_lBusyDepth;
    }
    pthread_mutex_unlock(&g_stProgressMutex);
}

int UPDATE_Watch()
{
    UPDATE_LOGP("Begin to start watch!\n");
    int lResult = 0;
    int lHighest = 0;
    int lIdle = 0;
    int lBusy = 0;  // polls of the running busy step without a rise
    int lCeiling = 0;
    unsigned ulStep = 0;
    for (;;) {
        pthread_mutex_lock(&g_stProgressMutex);
        if (g_stProgress.lErrCode != 0) {
            lResult = g_stProgress.lErrCode;
            pthread_mutex_unlock(&g_stProgressMutex);
            UPDATE_LOGP("err:%d!\n", lResult);
            break;
        }
        int lRate = static_cast<int>(g_stProgress.ulRate);
        if (g_stProgress.ulFinish == 1 || lRate > 99) {
            pthread_mutex_unlock(&g_stProgressMutex);
            break;
        }
        if (s_ulBusySteps != ulStep) {
            ulStep = s_ulBusySteps;
            lBusy = 0;
        }
        if (lRate > lHighest) {
            lHighest = lRate;
            lIdle = 0;
            lBusy = 0;
        } else if (s_lBusyDepth > 0) {
            // A flash write or a second stage is running: stopping now would
            // reboot in the middle of it, so it is not idle, up to its ceiling.
            lIdle = 0;
            ++lBusy;
            lCeiling = s_lBusyCeiling;
        } else {
            lBusy = 0;
            ++lIdle;
        }
        pthread_mutex_unlock(&g_stProgressMutex);

        sleep(1);
        if (lIdle > UPDATE_WATCH_IDLE_LIMIT || lBusy > lCeiling) {
            break;
        }
    }
    if (lIdle > UPDATE_WATCH_IDLE_LIMIT || lBusy > lCeiling) {
        lResult = -5;
    }
    return lResult;
}

int UPDATE_InitMutex()
{
    return pthread_mutex_init(&g_stProgressMutex, nullptr);
}

int UPDATE_CreateThread(UPDATE_THREAD_FN pfnThread, void *pvArg)
{
    pthread_attr_t stAttr;
    if (pthread_attr_init(&stAttr) != 0) {
        return -1;
    }
    if (pthread_attr_setdetachstate(&stAttr, PTHREAD_CREATE_DETACHED) != 0) {
        pthread_attr_destroy(&stAttr);
        return -1;
    }
    auto *pstStart = static_cast<WorkerStart *>(malloc(sizeof(WorkerStart)));
    if (pstStart == nullptr) {
        pthread_attr_destroy(&stAttr);
        return -1;
    }
    *pstStart = {pfnThread, pvArg};

    pthread_mutex_lock(&g_stProgressMutex);
    // Counted before the start, so UPDATE_WaitWorker cannot see zero while a new worker has yet to
    // run.
    ++s_lWorkersRunning;
    pthread_mutex_unlock(&g_stProgressMutex);

    pthread_t thread;
    int lRet = pthread_create(&thread, &stAttr, WorkerTrampoline, pstStart);
    pthread_attr_destroy(&stAttr);
    if (lRet != 0) {
        free(pstStart);
        pthread_mutex_lock(&g_stProgressMutex);
        --s_lWorkersRunning;
        pthread_mutex_unlock(&g_stProgressMutex);
        return -1;
    }
    return 0;
}

void UPDATE_WaitWorker()
{
    pthread_mutex_lock(&g_stProgressMutex);
    // Rechecks the count after each wake-up, as a condition wait may end without a signal. The
    // wait releases the mutex, which the worker needs to lower the count.
    while (s_lWorkersRunning > 0) {
        pthread_cond_wait(&s_stWorkerDone, &g_stProgressMutex);
    }
    pthread_mutex_unlock(&g_stProgressMutex);
}
