// Placeholder until this module is built: every entry fails clearly.
#include "handover.h"
#include "log.h"

int RelocateUpdate(UPDATE_PARAM_S *, const char *) { return UPDATE_NotBuilt("RelocateUpdate"); }
int UPDATE_HandOverStep(UPDATE_TASK_S *, UPDATE_LINK_INFO_S *) { return UPDATE_NotBuilt("UPDATE_HandOverStep"); }
int UPDATE_LaunchUpdateCmd(const char *, const char *) { return UPDATE_NotBuilt("UPDATE_LaunchUpdateCmd"); }
void UPDATE_BuildLoopPara(const UPDATE_PARAM_S *, const char *, char *) {}
void UPDATE_AppendTypeName(uint32_t, int, char *) {}
void UPDATE_AppendOptions(uint16_t, uint16_t, char *) {}
int UPDATE_IsFileInRamFs(const char *) { return 0; }
int UPDATE_NeedRelocate(const char *) { return 1; }
int UPDATE_GetBinDir(const char *, char *, size_t) { return UPDATE_NotBuilt("UPDATE_GetBinDir"); }
int UPDATE_ReplaceUpdate(const UPDATE_FILE_STRUCT_S *, const char *) { return UPDATE_NotBuilt("UPDATE_ReplaceUpdate"); }
