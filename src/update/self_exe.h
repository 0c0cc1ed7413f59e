// The running executable: its own path and its copy to /tmp/memupdate.
#pragma once

#include <cstddef>

// /proc/self/exe is read into a buffer of this size.
constexpr size_t UPDATE_EXE_PATH_LEN = 64;

// The running executable's path; -1 (errno set) when it cannot be read whole.
int UPDATE_ReadSelfExe(char (&szExe)[UPDATE_EXE_PATH_LEN]);
int UPDATE_RelocateSelf(char **argv);
