// Placeholder until this module is built: every entry fails clearly.
#include "flash_eraseall.h"
#include <cstdio>


int ERASEALL_Main(int, char **) { fprintf(stderr, "update: flash_eraseall is not available in this build\n"); return 1; }
