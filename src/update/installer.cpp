// Placeholder until this module is built: every entry fails clearly.
#include "installer.h"
#include "log.h"

int UPDATE_LoadImages(UPDATE_TASK_S *, UPDATE_LINK_INFO_S *) { return UPDATE_NotBuilt("UPDATE_LoadImages"); }
int UPDATE_CountMtd() { return 0; }
void UPDATE_KillJffs2Gc() { UPDATE_NotBuilt("UPDATE_KillJffs2Gc"); }
