// Placeholder until this module is built: every entry fails clearly.
#include "checks.h"
#include "log.h"

char g_szImagePubVersion[UPDATE_VERSION_TEXT_LEN] = {};
char g_szLocalInnerVersion[UPDATE_VERSION_TEXT_LEN] = {};

int UPDATE_CheckUpdateValid(uint16_t, char *, char *, uint32_t *) { return UPDATE_NotBuilt("UPDATE_CheckUpdateValid"); }
int UPDATE_CheckBoardCompatible(char *, const char *) { return UPDATE_NotBuilt("UPDATE_CheckBoardCompatible"); }
