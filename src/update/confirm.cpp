// Placeholder until this module is built: every entry fails clearly.
#include "confirm.h"
#include "log.h"

char g_szInputBuf[UPDATE_INPUT_LEN] = {};

int UPDATE_UserConfirm() { return UPDATE_NotBuilt("UPDATE_UserConfirm"); }
int UPDATE_ReadInputLine(char *pszBuf) { pszBuf[0] = 0; return -1; }
