// Debug-mode write of one raw image on the main thread.
#pragma once

#include <cstddef>

#include "types.h"

int UPDATE_LoadSingleImage(UPDATE_PARAM_S *pstParam);

// One row of the kinds a debug write can install.
struct UPDATE_SINGLE_IMAGE_S {
    uint32_t ulKind;
    const char *pszFileName;
    const char *pszLocalFile;
    size_t ulSlot;
    const char *pszFailLine;
};

// The first writable kind of the mask, in write order; null when none.
const UPDATE_SINGLE_IMAGE_S *UPDATE_ChooseSingleImage(uint32_t ulKinds);

// Remote name, local path and fetch line of a debug write (pszCmd empty
// when nothing is fetched). pszShownCmd gets the line as it may be shown,
// the password masked. 0, or -1 when one of them would not fit.
int UPDATE_BuildSingleImageCmd(const UPDATE_PARAM_S *pstParam, const UPDATE_SINGLE_IMAGE_S *pstImage,
                               char *pszRemote, char *pszLocal, char *pszCmd, char *pszShownCmd, size_t ulSize);
