#include "cmdline.h"
int UPDATE_ParseCmdLine(int, char **, UPDATE_PARAM_S *, char *) { return -1; }
void UPDATE_GetBinFileName(const UPDATE_PARAM_S *, char *, char *) {}
