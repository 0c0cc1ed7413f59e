// The progress callback and size queries in their double-valued forms, and
// the protocol bitmasks that libcurl before 7.85 knows alone.
#define CURL_DISABLE_DEPRECATION
#include "http_download.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "log.h"
#include "progress.h"
#include "raii.h"
#include "runner.h"
#include "system_actions.h"
#include "text.h"

namespace {

constexpr size_t STAT_TEXT_LEN = 1000;
constexpr int32_t SMALL_PACKAGE_LEN = 10240;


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

bool HasPrefixNoCase(const char *pszText, const char *pszPrefix)
{
    return strncasecmp(pszText, pszPrefix, strlen(pszPrefix)) == 0;
}

// Only an HTTP or HTTPS URL that the download holds whole is fetched; a cut
// one would name another file.
int CheckUrl(const char *pszUrl)
{
    size_t ulLen = strnlen(pszUrl, sizeof(g_stDownloadInfo.szUrl));
    if (ulLen == 0 || ulLen >= sizeof(g_stDownloadInfo.szUrl)) {
        UPDATE_LOGP("invalid url: empty or longer than %d characters\n",
                    static_cast<int>(sizeof(g_stDownloadInfo.szUrl) - 1));
        return -1;
    }
    if (!HasPrefixNoCase(pszUrl, "http://") && !HasPrefixNoCase(pszUrl, "https://")) {
        UPDATE_LOGP("invalid url: http:// or https:// only\n");
        return -1;
    }
    return 0;
}

// The end of a failed download: state 4 published, package and state file gone.
// Its reason is logged before: once the watch loop sees state 4 the run may end.
int FailDownload(UniqueCurl &curl, UniqueFile &dest, const char *pszDestFile)
{
    curl.reset();
    g_stDownloadInfo.ulStat = UPDATE_STAT_FAIL;
    dest.reset();
    (void)UPDATE_WriteDownloadStat();
    (void)FUNC_System(("rm -rf " + UPDATE_ShellQuoted(pszDestFile) + " " + UPDATE_DOWNLOAD_STAT_FILE).c_str());
    return static_cast<int>(UPDATE_STAT_FAIL);
}

// Keeps the first refused option of those the download's safety rests on.
struct RequiredOptions {
    const char *pszOption = "";
    int lRet = CURLE_OK;
    void Check(const char *pszName, int lSetRet)
    {
        if (lRet == CURLE_OK && lSetRet != CURLE_OK) {
            pszOption = pszName;
            lRet = lSetRet;
        }
    }
};

}  // namespace

int UPDATE_HttpByteCount(double dBytes, int32_t *plCount)
{
    *plCount = 0;
    if (std::isnan(dBytes) || dBytes >= static_cast<double>(INT32_MAX) + 1) {
        return -1;
    }
    if (dBytes > 0) {
        *plCount = static_cast<int32_t>(dBytes);
    }
    return 0;
}

int UPDATE_HttpLimitProtocolMasks(CURL *pstCurl, bool bRedirHttpsOnly)
{
    CURLcode enRet = curl_easy_setopt(pstCurl, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
    if (enRet == CURLE_OK) {
        long lRedir = bRedirHttpsOnly ? CURLPROTO_HTTPS : (CURLPROTO_HTTP | CURLPROTO_HTTPS);
        enRet = curl_easy_setopt(pstCurl, CURLOPT_REDIR_PROTOCOLS, lRedir);
    }
    return static_cast<int>(enRet);
}

#if LIBCURL_VERSION_NUM >= 0x075500
int UPDATE_HttpLimitProtocolNames(CURL *pstCurl, bool bRedirHttpsOnly)
{
    CURLcode enRet = curl_easy_setopt(pstCurl, CURLOPT_PROTOCOLS_STR, "http,https");
    if (enRet == CURLE_OK) {
        enRet = curl_easy_setopt(pstCurl, CURLOPT_REDIR_PROTOCOLS_STR, bRedirHttpsOnly ? "https" : "http,https");
    }
    return static_cast<int>(enRet);
}
#endif

int UPDATE_HttpLimitProtocols(CURL *pstCurl, bool bRedirHttpsOnly)
{
#if LIBCURL_VERSION_NUM >= 0x075500
    return UPDATE_HttpLimitProtocolNames(pstCurl, bRedirHttpsOnly);
#else
    return UPDATE_HttpLimitProtocolMasks(pstCurl, bRedirHttpsOnly);
#endif
}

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
    // Without these the download could fetch another URL, over another
    // protocol, or write elsewhere: a refused one means no download.
    RequiredOptions stRequired;
    stRequired.Check("CURLOPT_URL", curl_easy_setopt(pstCurl, CURLOPT_URL, szUrl));
    stRequired.Check("CURLOPT_WRITEFUNCTION", curl_easy_setopt(pstCurl, CURLOPT_WRITEFUNCTION, UPDATE_HttpWriteData));
    stRequired.Check("CURLOPT_NOSIGNAL", curl_easy_setopt(pstCurl, CURLOPT_NOSIGNAL, 1L));
    curl_easy_setopt(pstCurl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(pstCurl, CURLOPT_LOW_SPEED_TIME, 30L);
    stRequired.Check("CURLOPT_WRITEDATA", curl_easy_setopt(pstCurl, CURLOPT_WRITEDATA, dest.get()));
    curl_easy_setopt(pstCurl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(pstCurl, CURLOPT_PROGRESSFUNCTION, UPDATE_HttpProgress);
    curl_easy_setopt(pstCurl, CURLOPT_PROGRESSDATA, s_szProgressData);
    curl_easy_setopt(pstCurl, CURLOPT_FOLLOWLOCATION, 1L);
    stRequired.Check("CURLOPT_MAXREDIRS", curl_easy_setopt(pstCurl, CURLOPT_MAXREDIRS, 3L));
    // A redirect must not take an HTTPS download off TLS and its server check;
    // only a plain HTTP URL may be sent on to HTTP.
    stRequired.Check("protocols", UPDATE_HttpLimitProtocols(pstCurl, !HasPrefixNoCase(szUrl, "http://")));
    if (stRequired.lRet != CURLE_OK) {
        UPDATE_LOGP("Fail to set curl option %s, err:%d\n", stRequired.pszOption, stRequired.lRet);
        return FailDownload(curl, dest, pstInfo->szDestFile);
    }

    int32_t lResumeFrom = 0;
    long lResponse = 0;
    CURLcode enRet = CURLE_OK;
    int32_t lLength = 0;
    bool bTooLarge = false;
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
        int32_t lReceived = 0;
        if (UPDATE_HttpByteCount(dLength, &lLength) != 0 || UPDATE_HttpByteCount(dReceived, &lReceived) != 0 ||
            lReceived > INT32_MAX - lResumeFrom) {
            bTooLarge = true;
            break;
        }
        lResumeFrom += lReceived;
        curl_easy_setopt(pstCurl, CURLOPT_RESUME_FROM, static_cast<long>(lResumeFrom));
        if (enRet != CURLE_OPERATION_TIMEDOUT || lReceived == 0 || lLength == lReceived) {
            break;
        }
    }

    if (bTooLarge) {
        UPDATE_LOGP("Package of 2 GiB or more, too large for the device\n");
        return FailDownload(curl, dest, pstInfo->szDestFile);
    }
    // An error answer is no package, whatever its size.
    bool bHttpError = enRet == CURLE_OK && lResponse != 200 && lResponse != 206;
    if (enRet != CURLE_OK || bHttpError) {
        UPDATE_LOGP("Fail to call curl_easy_perform, err:%d\n", enRet != CURLE_OK ? static_cast<int>(enRet)
                                                                                 : static_cast<int>(lResponse));
        return FailDownload(curl, dest, pstInfo->szDestFile);
    }

    // The last attempt's announced length: after a resumed download only the rest.
    if (lLength >= SMALL_PACKAGE_LEN) {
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
    if (access(UPDATE_PACKAGE_PATH, F_OK) == 0) {
        return 0;
    }
    if (CheckUrl(pszUrl) != 0) {
        return -1;
    }
    int lRet = UPDATE_InitDownloadStat(&g_stDownloadInfo);
    if (lRet != 0) {
        UPDATE_LOGP("failed to init download stat\n");
        return lRet;
    }
    UPDATE_CopyBounded(g_stDownloadInfo.szUrl, sizeof(g_stDownloadInfo.szUrl), pszUrl);
    // Written under the package's partial name, it becomes /tmp/Program.bin
    // only when complete: an existing package is always a whole one.
    UPDATE_CopyBounded(g_stDownloadInfo.szDestFile, sizeof(g_stDownloadInfo.szDestFile),
                       UPDATE_FreshPart(UPDATE_PACKAGE_PATH).c_str());
    lRet = UPDATE_HttpDownload(&g_stDownloadInfo);
    // One that proved too small is no package either.
    if (UPDATE_PlacePart(UPDATE_PACKAGE_PATH, lRet == 0) != 0 && lRet == 0) {
        return -1;
    }
    return lRet;
}
