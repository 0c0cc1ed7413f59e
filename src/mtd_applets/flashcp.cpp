// Placeholder until this module is built: every entry fails clearly.
#include "flashcp.h"
#include <cstdio>


int FLASHCP_Main(int, char **) { fprintf(stderr, "update: flashcp is not available in this build\n"); return 1; }
