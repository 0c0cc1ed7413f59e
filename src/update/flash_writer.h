// Partition writes through the applets and the NAND writer.
#pragma once

#include <cstdint>

#include "types.h"

int UPDATE_WriteFlash(const char *pszDevice, const char *pszBinFile, uint32_t ulFlashType, uint32_t ulFileOffset,
                      uint32_t ulLength, uint32_t ulFlashOffset);
int UPDATE_WriteFlashFile(const char *pszDevice, const char *pszFile, uint32_t ulFlashType, uint32_t ulFileOffset,
                          uint32_t ulLength, uint32_t ulFlashOffset);
int UPDATE_UpdateSlave(UPDATE_TASK_S *pstTask);
