// Placeholder until this module is built: every entry fails clearly.
#include "relocate.h"
#include "log.h"

int UPDATE_RelocateSelf(char **) { return UPDATE_NotBuilt("UPDATE_RelocateSelf"); }
