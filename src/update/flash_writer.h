// Partition writes through the applets and the NAND writer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runner.h"
#include "types.h"

int UPDATE_WriteFlash(const char *pszDevice, const char *pszBinFile, uint32_t ulFlashType, uint32_t ulFileOffset,
                      uint32_t ulLength, uint32_t ulFlashOffset);
int UPDATE_WriteFlashFile(const char *pszDevice, const char *pszFile, uint32_t ulFlashType, uint32_t ulFileOffset,
                          uint32_t ulLength, uint32_t ulFlashOffset);
int UPDATE_UpdateSlave(UPDATE_TASK_S *pstTask);
// The "read FileName:..." line of a record about to be written; logged, and
// printed too when bPrint is 1.
void UPDATE_LogRecord(const UPDATE_FILE_STRUCT_S *pstRec, int bPrint);

// Command lines of one write, built without running anything.

// Size of every command buffer of the writer.
constexpr size_t UPDATE_FLASH_CMD_LEN = UPDATE_CMD_LEN;

// 1 when the device is the config partition of the board in use.
int UPDATE_IsConfigDevice(const char *pszDevice);
// 1 when the device is the program or ActiveX partition (NAND writer "-o").
int UPDATE_IsProgramDevice(const char *pszDevice);
// "EXE flash_eraseall DEVICE". 0, or -1 when it would not fit.
int UPDATE_BuildEraseCmd(const char *pszExe, const char *pszDevice, char *pszCmd, size_t ulSize);
// The NOR command: the erase line for the config partition, else
// "EXE flashcp -g OFF -l LEN -o FLASHOFF FILE TARGET". 0, or -1.
int UPDATE_BuildNorCmd(const char *pszExe, const char *pszDevice, const char *pszFile, uint32_t ulFileOffset,
                       uint32_t ulLength, uint32_t ulFlashOffset, const char *pszTarget, char *pszCmd, size_t ulSize);
// "/usr/sbin/nandwrite -o|-p DEVICE -g OFF -l LEN -m FILE". 0, or -1.
int UPDATE_BuildNandCmd(const char *pszDevice, const char *pszFile, uint32_t ulFileOffset, uint32_t ulLength,
                        char *pszCmd, size_t ulSize);
