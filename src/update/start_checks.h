// The start of an update run: its start lines in the log and the check of
// the server address.
#pragma once

#include "types.h"

void UPDATE_LogStartInfo(int argc, char **argv, const UPDATE_PARAM_S *pstParam);
int UPDATE_CheckRemoteAddr(const UPDATE_PARAM_S *pstParam);
int UPDATE_CheckIpAddr(const char *pszText);
