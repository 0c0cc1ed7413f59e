// Placeholder until this module is built: every entry fails clearly.
#include "fetch.h"
#include "log.h"

int UPDATE_GetLoadCmd(uint16_t, const char *, const char *, const char *, const char *, const char *, char *)
{
    return UPDATE_NotBuilt("UPDATE_GetLoadCmd");
}
int UPDATE_GetRemoteFile(uint16_t, const char *, const char *, const char *, const char *, const char *)
{
    return UPDATE_NotBuilt("UPDATE_GetRemoteFile");
}
int UPDATE_GetPackageHead(uint16_t, const char *, const char *, const char *, const char *, const char *, char *, char *)
{
    return UPDATE_NotBuilt("UPDATE_GetPackageHead");
}
