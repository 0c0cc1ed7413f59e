/*
 * Downloads the package with libcurl and publishes status and percentage in a small text file.
 * UPDATE_DownloadPackage resets g_stDownloadInfo and the file, fills in URL and destination and
 * calls UPDATE_HttpDownload. While the transfer runs, libcurl hands data to UPDATE_HttpWriteData
 * and calls UPDATE_HttpProgress, which updates g_stDownloadInfo under g_stProgressMutex and has
 * UPDATE_WriteDownloadStat rewrite the file. A transfer that stalls after receiving data is
 * resumed from where it stopped.
 */
#include "http_download.h"

// The progress callback and size queries in their double-valued forms.
#define CURL_DISABLE_DEPRECATION
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "log.h"
#include "progress.h"
#include "raii.h"
#include "runner.h"
#include "text.h"

UPDATE_DOWNLOAD_INFO_S g_stDownloadInfo = {};

namespace {

constexpr size_t STAT_TEXT_LEN = 1000;
constexpr double SMALL_PACKAGE_LEN = 10240;
constexpr const char *DOWNLOAD_CLEANUP_CMD = "rm -rf /tmp/Program.bin /tmp/download_stat.log";

struct CurlCleanup {
    void operator()(CURL *pstCurl) const { curl_easy_cleanup(pstCurl); }
};
using UniqueCurl = std::unique_ptr<CURL, CurlCleanup>;

// Returns the text length without the NUL, or -1. Status 1 and rate 50 give Stat:1,DownladRate:50,
// which is 21.
int FormatStat(char *pszText, uint32_t ulStat, uint32_t ulRate)
{
    int n = snprintf(pszText, STAT_TEXT_LEN, "Stat:%u,DownladRate:%u", ulStat, ulRate);
    if (n < 0 || n >= static_cast<int>(STAT_TEXT_LEN)) {
        UPDATE_LOGP("Invalid param, maxLen=%d, strLen=%d.\n", static_cast<int>(STAT_TEXT_LEN), n);
        return -1;
    }
    return n;
}

// Opening does not empty the file; RewriteStat does that, in UPDATE_WriteDownloadStat after the
// lock is held.
UniqueFd OpenStatFile()
{
    UniqueFd fd(open(UPDATE_DOWNLOAD_STAT_FILE, O_WRONLY | O_CREAT | O_SYNC, 0777));
    if (!fd.Valid()) {
        UPDATE_LOGP("failed to open\n");
    }
    return fd;
}

// Empties the file and writes the whole text from its start.
int RewriteStat(int fd, const char *pszText, int lLen)
{
    if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) {
        return -1;
    }
    return write(fd, pszText, static_cast<size_t>(lLen)) == -1 ? -1 : 0;
}

}  // namespace

// Clears szUrl and szDestFile as well, so both must be filled in afterwards.
int UPDATE_InitDownloadStat(UPDATE_DOWNLOAD_INFO_S *pstInfo)
{
    if (pstInfo == nullptr) {
        UPDATE_LOGP("Invalid param.\n");
        return -1;
    }
    pstInfo->dNow = 0;
    pstInfo->dTotal = 0;
    pstInfo->ulStat = UPDATE_STAT_INIT;
    pstInfo->ulDownloadRate = 0;
    memset(pstInfo->szUrl, 0, sizeof(pstInfo->szUrl));
    memset(pstInfo->szDestFile, 0, sizeof(pstInfo->szDestFile));

    char szText[STAT_TEXT_LEN];
    int lLen = FormatStat(szText, pstInfo->ulStat, pstInfo->ulDownloadRate);
    if (lLen < 0) {
        return -1;
    }
    UniqueFd fd = OpenStatFile();
    if (!fd.Valid()) {
        return -1;
    }
    if (RewriteStat(fd.Get(), szText, lLen) != 0) {
        UPDATE_LOGP("failed to write\n");
        return -1;
    }
    return 0;
}

int UPDATE_WriteDownloadStat()
{
    char szText[STAT_TEXT_LEN];
    int lLen = FormatStat(szText, g_stDownloadInfo.ulStat, g_stDownloadInfo.ulDownloadRate);
    if (lLen < 0) {
        return -1;
    }
    UniqueFd fd = OpenStatFile();
    if (!fd.Valid()) {
        return -1;
    }
    // The lock spans emptying and writing, so a reader that takes it too does not find the file
    // half done.
    if (flock(fd.Get(), LOCK_EX) == 0) {
        if (RewriteStat(fd.Get(), szText, lLen) != 0) {
            UPDATE_LOGP("failed to write\n");
            flock(fd.Get(), LOCK_UN);
            return -1;
        }
    }
    flock(fd.Get(), LOCK_UN);
    fd.Reset();
    UPDATE_ReportRate(0);
    return 0;
}

// libcurl takes a result other than the number of bytes offered as a write error and ends the
// transfer. It passes 1 as ulSize, so the item count of fwrite is the byte count.
size_t UPDATE_HttpWriteData(void *pvData, size_t ulSize, size_t ulCount, void *pvStream)
{
    auto *pstStream = static_cast<FILE *>(pvStream);
    size_t ulWritten = fwrite(pvData, ulSize, ulCount, pstStream);
    fflush(pstStream);
    usleep(1000);
    return ulWritten;
}

int UPDATE_HttpProgress(void *pvUser, double dDlTotal, double dDlNow, double dUlTotal, double dUlNow)
{
    (void)pvUser;
    (void)dUlTotal;
    (void)dUlNow;
    pthread_mutex_lock(&g_stProgressMutex);
    g_stDownloadInfo.ulStat = UPDATE_STAT_OK;
    g_stDownloadInfo.dTotal = dDlTotal;
    g_stDownloadInfo.dNow = dDlNow;
    // 512 of 2048 bytes give 25. The total is 0 as long as the length is unknown, and must not be
    // divided by then.
    g_stDownloadInfo.ulDownloadRate = dDlTotal > 0 ? static_cast<uint32_t>(dDlNow * 100 / dDlTotal) : 0;
    pthread_mutex_unlock(&g_stProgressMutex);
    (void)UPDATE_WriteDownloadStat();
    // Returning anything but 0 would make libcurl abort the download.
    return 0;
}

// pstInfo supplies URL and destination; the status goes to g_stDownloadInfo whichever object is
// passed. Returns -1 when the transfer could not be set up, otherwise an UPDATE_STAT_ value.
int UPDATE_HttpDownload(UPDATE_DOWNLOAD_INFO_S *pstInfo)
{
    if (pstInfo == nullptr) {
        UPDATE_LOGP("Invalid param.\n");
        return -1;
    }
    UniqueFile dest(fopen(pstInfo->szDestFile, "w+b"));
    if (dest == nullptr) {
        UPDATE_LOGP("Fail to open file\n");
        return -1;
    }
    // Unbuffered from the start: every block reaches the file as it arrives.
    setvbuf(dest.get(), nullptr, _IONBF, 0);

    char szUrl[256];
    snprintf(szUrl, sizeof(szUrl), "%s", pstInfo->szUrl);
    UniqueCurl curl(curl_easy_init());
    if (curl == nullptr) {
        dest.reset();
        UPDATE_LOGP("NULL pointer\n");
        return -1;
    }
    static const char s_szProgressData[] = "*";
    CURL *pstCurl = curl.get();
    curl_easy_setopt(pstCurl, CURLOPT_URL, szUrl);
    curl_easy_setopt(pstCurl, CURLOPT_WRITEFUNCTION, UPDATE_HttpWriteData);
    // Keeps libcurl from using signals for timeouts, which would disturb a program with threads.
    curl_easy_setopt(pstCurl, CURLOPT_NOSIGNAL, 1L);
    // Less than one byte per second for 30 seconds ends the attempt with CURLE_OPERATION_TIMEDOUT,
    // the code that the loop below resumes on.
    curl_easy_setopt(pstCurl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(pstCurl, CURLOPT_LOW_SPEED_TIME, 30L);
    curl_easy_setopt(pstCurl, CURLOPT_WRITEDATA, dest.get());
    curl_easy_setopt(pstCurl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(pstCurl, CURLOPT_PROGRESSFUNCTION, UPDATE_HttpProgress);
    curl_easy_setopt(pstCurl, CURLOPT_PROGRESSDATA, s_szProgressData);
    curl_easy_setopt(pstCurl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(pstCurl, CURLOPT_MAXREDIRS, 3L);
    // A redirect must not take an HTTPS download off TLS and its server check.
    if (strncmp(szUrl, "https://", 8) == 0) {
        curl_easy_setopt(pstCurl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    }

    int32_t lResumeFrom = 0;
    long lResponse = 0;
    CURLcode enRet = CURLE_OK;
    // Each pass is one attempt. If the first stalls after 4000 of 10000 bytes, the next asks from
    // 4000 on, and its 6000 bytes are appended because the file stays open at its position.
    for (;;) {
        enRet = curl_easy_perform(pstCurl);
        curl_easy_getinfo(pstCurl, CURLINFO_RESPONSE_CODE, &lResponse);
        if (enRet != CURLE_OK || (lResponse != 200 && lResponse != 206)) {
            UPDATE_LOGP("Http breakpoint transmission fails. err is %d/%ld\n", static_cast<int>(enRet), lResponse);
        }
        double dLength = 0;
        double dReceived = 0;
        curl_easy_getinfo(pstCurl, CURLINFO_CONTENT_LENGTH_DOWNLOAD, &dLength);
        curl_easy_getinfo(pstCurl, CURLINFO_SIZE_DOWNLOAD, &dReceived);
        lResumeFrom += static_cast<int32_t>(dReceived);
        curl_easy_setopt(pstCurl, CURLOPT_RESUME_FROM, static_cast<long>(lResumeFrom));
        auto ulReceived = static_cast<uint32_t>(dReceived);
        // libcurl reports -1 for an unknown length, which must not be converted to unsigned.
        auto ulLength = dLength > 0 ? static_cast<uint32_t>(dLength) : 0u;
        // An attempt that received nothing ends the loop, so a dead server is not asked forever.
        if (enRet != CURLE_OPERATION_TIMEDOUT || ulReceived == 0 || ulLength == ulReceived) {
            break;
        }
    }

    // An error answer is no package, whatever its size.
    bool bHttpError = enRet == CURLE_OK && lResponse != 200 && lResponse != 206;
    if (enRet != CURLE_OK || bHttpError) {
        curl.reset();
        g_stDownloadInfo.ulStat = UPDATE_STAT_FAIL;
        // Closed before the cleanup command deletes the package. A partial file left behind would
        // satisfy the existence test in UPDATE_DownloadPackage and pass for a finished download.
        dest.reset();
        (void)UPDATE_WriteDownloadStat();
        (void)FUNC_System(DOWNLOAD_CLEANUP_CMD);
        UPDATE_LOGP("Fail to call curl_easy_perform, err:%d\n", enRet != CURLE_OK ? static_cast<int>(enRet)
                                                                                 : static_cast<int>(lResponse));
        return static_cast<int>(UPDATE_STAT_FAIL);
    }

    double dLength = 0;
    curl_easy_getinfo(pstCurl, CURLINFO_CONTENT_LENGTH_DOWNLOAD, &dLength);
    // The limit itself is large enough: 10240 passes and 10239 is reported as small.
    if (static_cast<int>(dLength) >= SMALL_PACKAGE_LEN) {
        g_stDownloadInfo.ulStat = UPDATE_STAT_OK;
    } else {
        g_stDownloadInfo.ulStat = UPDATE_STAT_SMALL;
        (void)UPDATE_WriteDownloadStat();
        UPDATE_LOGP("File too small, maybe no file on website.\n");
    }
    curl.reset();
    dest.reset();
    return static_cast<int>(g_stDownloadInfo.ulStat);
}

int UPDATE_DownloadPackage(const char *pszUrl)
{
    // A package already in place is used whatever pszUrl says; it must be removed to force a new
    // download.
    if (access(UPDATE_PACKAGE_PATH, F_OK) == 0) {
        return 0;
    }
    int lRet = UPDATE_InitDownloadStat(&g_stDownloadInfo);
    if (lRet != 0) {
        UPDATE_LOGP("failed to init download stat\n");
        return lRet;
    }
    UPDATE_CopyBounded(g_stDownloadInfo.szUrl, sizeof(g_stDownloadInfo.szUrl), pszUrl);
    UPDATE_CopyBounded(g_stDownloadInfo.szDestFile, sizeof(g_stDownloadInfo.szDestFile), UPDATE_PACKAGE_PATH);
    return UPDATE_HttpDownload(&g_stDownloadInfo);
}
