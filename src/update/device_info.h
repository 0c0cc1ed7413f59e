// Readers of the device's board type, boot-loader revision and versions.
#pragma once

constexpr const char *UPDATE_UNKNOWN = "Unknown";

int UPDATE_GetBoardType(char *pszBuf);
int UPDATE_GetUbootRev(char *pszBuf);
int UPDATE_GetLocalVersion(char *pszPubVer, char *pszInnerVer, char *pszBuildDate, char *pszBuildTime);

// Parsers behind the readers, for any stream.
int UPDATE_ReadFirstLine(const char *pszCommand, char *pszBuf);
int UPDATE_ParseVersionFile(const char *pszPath, char *pszPubVer, char *pszInnerVer, char *pszBuildDate,
                            char *pszBuildTime);
