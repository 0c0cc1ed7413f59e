// HTTP(S) download of the package and the download state file.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>

#include "progress.h"
#include "types.h"

int UPDATE_DownloadPackage(const char *pszUrl);
int UPDATE_InitDownloadStat(UPDATE_DOWNLOAD_INFO_S *pstInfo);
int UPDATE_WriteDownloadStat();
int UPDATE_HttpDownload(UPDATE_DOWNLOAD_INFO_S *pstInfo);
size_t UPDATE_HttpWriteData(void *pvData, size_t ulSize, size_t ulCount, void *pvStream);
int UPDATE_HttpProgress(void *pvUser, double dDlTotal, double dDlNow, double dUlTotal, double dUlNow);

// A byte count libcurl reports as a double, as the signed 32-bit count the
// download keeps: 0, with a negative value (no length announced) as 0, or -1
// when it is 2 GiB or more (no package of that size fits the device) or not
// a number, *plCount then 0.
int UPDATE_HttpByteCount(double dBytes, int32_t *plCount);

// Limits a handle to HTTP and HTTPS, and its redirects to HTTPS alone when
// bRedirHttpsOnly: 0, or libcurl's code for the first option it refused.
// The option names of libcurl 7.85 on where the build has them, else the
// bitmasks; both forms are exported so each can be tested.
int UPDATE_HttpLimitProtocols(CURL *pstCurl, bool bRedirHttpsOnly);
int UPDATE_HttpLimitProtocolMasks(CURL *pstCurl, bool bRedirHttpsOnly);
#if LIBCURL_VERSION_NUM >= 0x075500
int UPDATE_HttpLimitProtocolNames(CURL *pstCurl, bool bRedirHttpsOnly);
#endif
