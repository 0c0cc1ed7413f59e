// The update command line and the request record.
#pragma once

#include "types.h"

// Size of the buffer of unrecognised words.
constexpr size_t UPDATE_UNKNOWN_LEN = 512;

int UPDATE_ParseCmdLine(int argc, char **argv, UPDATE_PARAM_S *pstParam, char *pszUnknown);
void UPDATE_GetBinFileName(const UPDATE_PARAM_S *pstParam, char *pszRemote, char *pszLocal);

// 1 when argv[lIndex] is the word that the parser takes as the value of
// "-p" or "-password", so that every logged copy can mask it.
int UPDATE_IsPasswordArg(int argc, char **argv, int lIndex);
