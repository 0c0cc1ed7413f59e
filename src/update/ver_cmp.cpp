// Placeholder until this module is built: every entry fails clearly.
#include "ver_cmp.h"
#include "log.h"

int VER_Compare(const char *, const char *) { return UPDATE_NotBuilt("VER_Compare"); }
int VER_Parse(const char *, char *, char *, int *) { return 0; }
void VER_ParseCPart(const char *, char *, char *) {}
int VER_ParseAfterL(const char *, char *, char *, int *) { return 0; }
int VER_CompareParsed(const char *, const char *, const char *, const char *, int, int) { return -1; }
