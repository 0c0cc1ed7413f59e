// Hand-over to the package's own update tool: the second stage of each install
// step, and RelocateUpdate, which hands an unrecognised command line over at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "types.h"

constexpr size_t UPDATE_PARA_LEN = 512;

int RelocateUpdate(UPDATE_PARAM_S *pstParam, const char *pszUnknown);
int UPDATE_HandOverStep(UPDATE_TASK_S *pstTask, UPDATE_LINK_INFO_S *pstLink);
// Links szBinFile as szLinkFile; 0, or -1. The load step renames it back.
int UPDATE_CreateHardLink(UPDATE_LINK_INFO_S *pstLink);
int UPDATE_LaunchUpdateCmd(const char *pszDir, const char *pszPara);
void UPDATE_BuildLoopPara(const UPDATE_PARAM_S *pstParam, const char *pszUnknown, char *pszPara);
void UPDATE_AppendTypeName(uint32_t ulType, int bNoDefault, char *pszPara);
void UPDATE_AppendOptions(uint16_t usForceFlag, uint16_t usRebootFlag, char *pszPara);
int UPDATE_IsFileInRamFs(const char *pszPath);
int UPDATE_NeedRelocate(const char *pszPath);
int UPDATE_GetBinDir(const char *pszPath, char *pszDir, size_t ulSize);
int UPDATE_ReplaceUpdate(const UPDATE_FILE_STRUCT_S *pstTool, const char *pszBinFile);

// UPDATE_BuildLoopPara into a buffer of ulSize: 0, or -1 (buffer emptied)
// when the words would not fit whole.
int UPDATE_FormatLoopPara(const UPDATE_PARAM_S *pstParam, const char *pszUnknown, char *pszPara, size_t ulSize);
// The second stage's launch line: 0, or -1 when it would be cut.
int UPDATE_FormatLaunchCmd(const char *pszDir, const char *pszPara, char *pszCmd, size_t ulSize);
