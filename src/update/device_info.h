// Readers of the device's board type, boot-loader revision and versions.
#pragma once

#include <cstddef>

constexpr const char *UPDATE_UNKNOWN = "Unknown";

// Buffers the readers fill: a value of at most 127 characters and the NUL.
constexpr size_t UPDATE_INFO_TEXT_LEN = 128;
// Build date and time of /.version: 10 and 8 characters and the NUL.
constexpr size_t UPDATE_BUILD_DATE_LEN = 11;
constexpr size_t UPDATE_BUILD_TIME_LEN = 9;

int UPDATE_GetBoardType(char *pszBuf);
int UPDATE_GetUbootRev(char *pszBuf);
int UPDATE_GetLocalVersion(char *pszPubVer, char *pszInnerVer, char *pszBuildDate, char *pszBuildTime);

// Parsers behind the readers, for any stream.
int UPDATE_ReadFirstLine(const char *pszCommand, char *pszBuf);
int UPDATE_ParseVersionFile(const char *pszPath, char *pszPubVer, char *pszInnerVer, char *pszBuildDate,
                            char *pszBuildTime);
