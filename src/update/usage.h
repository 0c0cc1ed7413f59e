// Usage text, version display and the -fix request: the answers of a run
// that updates nothing.
#pragma once

#include <cstdint>

#include "types.h"

constexpr const char *UPDATE_TOOL_VERSION = "v2.01";

void UPDATE_ShowUsage();
void UPDATE_ShowVersion(int lMode);
int UPDATE_FixParam(uint8_t ucValue);
