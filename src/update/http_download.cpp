// Placeholder until this module is built: every entry fails clearly.
#include "http_download.h"
#include "log.h"

UPDATE_DOWNLOAD_INFO_S g_stDownloadInfo = {};

int UPDATE_DownloadPackage(const char *) { return UPDATE_NotBuilt("UPDATE_DownloadPackage"); }
int UPDATE_InitDownloadStat(UPDATE_DOWNLOAD_INFO_S *) { return UPDATE_NotBuilt("UPDATE_InitDownloadStat"); }
int UPDATE_WriteDownloadStat() { return UPDATE_NotBuilt("UPDATE_WriteDownloadStat"); }
int UPDATE_HttpDownload(UPDATE_DOWNLOAD_INFO_S *) { return UPDATE_NotBuilt("UPDATE_HttpDownload"); }
size_t UPDATE_HttpWriteData(void *, size_t, size_t, void *) { return 0; }
int UPDATE_HttpProgress(void *, double, double, double, double) { return 0; }
