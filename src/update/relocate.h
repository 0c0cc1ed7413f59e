// Self-relocation of the running engine to /tmp/memupdate.
#pragma once

int UPDATE_RelocateSelf(char **argv);
// The running update engines, this one included (FUNC_CountPid's results).
int UPDATE_CountUpdates(const char *pszArgv0);
