// The running executable: its own path, its copy to /tmp/memupdate and the
// count of running engines.
#pragma once

#include <cstddef>

// /proc/self/exe is read into a buffer of this size.
constexpr size_t UPDATE_EXE_PATH_LEN = 64;

// The running executable's path; -1 (errno set) when it cannot be read whole.
int UPDATE_ReadSelfExe(char (&szExe)[UPDATE_EXE_PATH_LEN]);
int UPDATE_RelocateSelf(char **argv);
// The running update engines, this one included (FUNC_CountPid's results).
int UPDATE_CountUpdates(const char *pszArgv0);
