// Placeholder until this module is built: every entry fails clearly.
#include "flash_writer.h"
#include "log.h"

int UPDATE_WriteFlash(const char *, const char *, uint32_t, uint32_t, uint32_t, uint32_t)
{
    return UPDATE_NotBuilt("UPDATE_WriteFlash");
}
int UPDATE_WriteFlashFile(const char *, const char *, uint32_t, uint32_t, uint32_t, uint32_t)
{
    return UPDATE_NotBuilt("UPDATE_WriteFlashFile");
}
int UPDATE_UpdateSlave(UPDATE_TASK_S *) { return UPDATE_NotBuilt("UPDATE_UpdateSlave"); }
