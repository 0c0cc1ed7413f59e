// Placeholder until this module is built: every entry fails clearly.
#include "update_comm.h"
#include "log.h"

const char *const g_apszImageFileName[8] = {"uImage.bin", "Program.bin", "Uboot.bin", "Config.bin",
                                             "Bootlog.bin", "Activex.bin", "Update.bin", "Oem.bin"};

int UPDATE_LoadAllImages(UPDATE_TASK_S *) { return UPDATE_NotBuilt("UPDATE_LoadAllImages"); }
int UPDATE_LoadImageType(UPDATE_TASK_S *) { return UPDATE_NotBuilt("UPDATE_LoadImageType"); }
int UPDATE_CreateHardLink(UPDATE_LINK_INFO_S *) { return UPDATE_NotBuilt("UPDATE_CreateHardLink"); }
void UPDATE_ReportSuccess(const UPDATE_PARAM_S *) { UPDATE_NotBuilt("UPDATE_ReportSuccess"); }
