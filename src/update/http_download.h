// HTTP(S) download of the package and the download state file.
#pragma once

#include <cstddef>

#include "types.h"

extern UPDATE_DOWNLOAD_INFO_S g_stDownloadInfo;

int UPDATE_DownloadPackage(const char *pszUrl);
int UPDATE_InitDownloadStat(UPDATE_DOWNLOAD_INFO_S *pstInfo);
int UPDATE_WriteDownloadStat();
int UPDATE_HttpDownload(UPDATE_DOWNLOAD_INFO_S *pstInfo);
size_t UPDATE_HttpWriteData(void *pvData, size_t ulSize, size_t ulCount, void *pvStream);
int UPDATE_HttpProgress(void *pvUser, double dDlTotal, double dDlNow, double dUlTotal, double dUlNow);
