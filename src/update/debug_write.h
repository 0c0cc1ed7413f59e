// Debug-mode write of one raw image on the main thread.
#pragma once

#include "types.h"

int UPDATE_LoadSingleImage(UPDATE_PARAM_S *pstParam);
