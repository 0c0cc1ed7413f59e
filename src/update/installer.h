// The image installer.
#pragma once

#include "types.h"

int UPDATE_LoadImages(UPDATE_TASK_S *pstTask, UPDATE_LINK_INFO_S *pstLink);
int UPDATE_CountMtd();
void UPDATE_KillJffs2Gc();
