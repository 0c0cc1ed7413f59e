// Load loop, install step, hard links and the success report.
#pragma once

#include "types.h"

extern const char *const g_apszImageFileName[8];

int UPDATE_LoadAllImages(UPDATE_TASK_S *pstTask);
int UPDATE_LoadImageType(UPDATE_TASK_S *pstTask);
int UPDATE_CreateHardLink(UPDATE_LINK_INFO_S *pstLink);
void UPDATE_ReportSuccess(const UPDATE_PARAM_S *pstParam);
