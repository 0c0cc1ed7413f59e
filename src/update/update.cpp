#include "update.h"
#include "flashcp.h"
#include "flash_eraseall.h"
int UPDATE_Main(int, char **) { return -1; }
const UPDATE_APPLET_S g_astApplets[UPDATE_APPLET_COUNT] = {
    {"update", UPDATE_Main}, {"flashcp", FLASHCP_Main}, {"flash_eraseall", ERASEALL_Main}};
