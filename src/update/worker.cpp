// Placeholder until this module is built: every entry fails clearly.
#include "worker.h"
#include "log.h"

int UPDATE_LoadUpdate(void *) { return UPDATE_NotBuilt("UPDATE_LoadUpdate"); }
