// Package file: record table and records by position, package CRC, unpacking.
#pragma once

#include <array>
#include <cstdint>

#include "types.h"

// The 256-entry table of the package CRC (CRC-32/MPEG-2, MSB first).
extern const std::array<uint32_t, 256> g_aulPacketCrcTable;

UPDATE_FILE_STRUCT_S *UPDATE_ReadFileStruct(const char *pszBinFile);
// 1 when the byte range lies inside the file, 0 when it runs past the file's
// end (an end beyond 32 bits included) or the file's size cannot be read.
// The record table lies outside the package CRC: every use of a record's
// range is checked by this.
int UPDATE_IsRangeInFile(const char *pszFile, uint32_t ulOffset, uint32_t ulLength);
// Refuses a range past the package's end and fails when the package ends
// before the whole length is copied.
int UPDATE_UnpackFile(const char *pszBinFile, uint32_t ulOffset, uint32_t ulLength, const char *pszUnpackFileName);
int UPDATE_CheckFileCrc(uint32_t ulCrc, const char *pszBinFile);
// 0 when the package matches the CRC of its head; otherwise "update check crc
// failed." logged and printed, the package, process count and rate files
// removed, and -4. A null CRC stands for a head that could not be read.
int UPDATE_VerifyPackage(const uint32_t *pulCrc, const char *pszBinFile);
int UPDATE_CountFileCrc(int fd, uint32_t *puCrcNum);
uint32_t CRC32_PacketUpdate(const unsigned char *pucBuf, uint32_t ulLen, uint32_t ulCrc);

// The package record at a position, or null past the record table.
const UPDATE_FILE_STRUCT_S *UPDATE_RecordAt(const UPDATE_TASK_S *pstTask, uint32_t ulIndex);
// The package's own update tool and customisation archive records (by
// position after the ActiveX slot's record); null when out of the table.
// The tool's is null also when it holds no data: the package carries no tool.
const UPDATE_FILE_STRUCT_S *UPDATE_ToolRecord(const UPDATE_TASK_S *pstTask);
const UPDATE_FILE_STRUCT_S *UPDATE_CustomRecord(const UPDATE_TASK_S *pstTask);
