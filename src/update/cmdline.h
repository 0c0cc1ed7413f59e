// The update command line and the request record.
#pragma once

#include "types.h"

// Size of the buffer of unrecognised words.
constexpr size_t UPDATE_UNKNOWN_LEN = 512;

int UPDATE_ParseCmdLine(int argc, char **argv, UPDATE_PARAM_S *pstParam, char *pszUnknown);
void UPDATE_GetBinFileName(const UPDATE_PARAM_S *pstParam, char *pszRemote, char *pszLocal);
