// Usage text, version display and the start checks.
#pragma once

#include <cstdint>

#include "types.h"

constexpr const char *UPDATE_TOOL_VERSION = "v2.01";

void UPDATE_ShowUsage();
void UPDATE_ShowVersion(int lMode);
int UPDATE_FixParam(uint8_t ucValue);
void UPDATE_LogStartInfo(int argc, char **argv, const UPDATE_PARAM_S *pstParam);
int UPDATE_CheckRemoteAddr(const UPDATE_PARAM_S *pstParam);
int UPDATE_CheckIpAddr(const char *pszText);
