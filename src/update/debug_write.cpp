// Placeholder until this module is built: every entry fails clearly.
#include "debug_write.h"
#include "log.h"

int UPDATE_LoadSingleImage(UPDATE_PARAM_S *) { return UPDATE_NotBuilt("UPDATE_LoadSingleImage"); }
