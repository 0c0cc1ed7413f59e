// Load loop, install step (the package name restored after a hand-over's
// hard link) and the success report.
#pragma once

#include <cstddef>
#include <cstdint>

#include "types.h"

extern const char *const g_apszImageFileName[8];

int UPDATE_LoadAllImages(UPDATE_TASK_S *pstTask);
int UPDATE_LoadImageType(UPDATE_TASK_S *pstTask);
void UPDATE_ReportSuccess(const UPDATE_PARAM_S *pstParam);

// 1 when the kind mask names exactly the kinds of the board's all-set
// (other kinds may be named besides), else 0.
int UPDATE_CoversAllSet(uint32_t ulKinds, uint32_t ulImageCaps);

// One step of the load loop before UPDATE_LoadImageType adjusts its kinds.
struct UPDATE_STEP_S {
    uint32_t ulType;
    const char *pszName;
};

// The all-set step and one step per kind bit 0 to 10.
constexpr size_t UPDATE_MAX_STEPS = 12;

// Splits a request's kinds into the steps of the load loop, in the order
// they run; returns the number of steps written.
size_t UPDATE_ListSteps(uint32_t ulKinds, uint32_t ulImageCaps, UPDATE_STEP_S (&astSteps)[UPDATE_MAX_STEPS]);
