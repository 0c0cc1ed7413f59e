// The image installer.
#pragma once

#include "types.h"

int UPDATE_LoadImages(UPDATE_TASK_S *pstTask, UPDATE_LINK_INFO_S *pstLink);
int UPDATE_CountMtd();
void UPDATE_KillJffs2Gc();

// The package record at a position, or null past the record table.
const UPDATE_FILE_STRUCT_S *UPDATE_RecordAt(const UPDATE_TASK_S *pstTask, uint32_t ulIndex);
// The package's own update tool and customisation archive records (by
// position after the ActiveX slot's record); null when out of the table.
const UPDATE_FILE_STRUCT_S *UPDATE_ToolRecord(const UPDATE_TASK_S *pstTask);
const UPDATE_FILE_STRUCT_S *UPDATE_CustomRecord(const UPDATE_TASK_S *pstTask);
