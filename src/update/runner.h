// Command runners: the shell and vfork/execv runners and the process count.
#pragma once

#include <cstddef>
#include <cstdint>

// Size of every command-line buffer: a line holds at most 511 characters and
// the NUL, and FUNC_ExecCmdLine refuses a longer one.
constexpr size_t UPDATE_CMD_LEN = 512;

// Runs a shell line with standard input from /dev/null; 0, the exit
// status, or -1 when the shell did not end normally.
int FUNC_System(const char *pszCmd);
// The same with the console as standard input, for a child that may ask.
int FUNC_SystemWithConsole(const char *pszCmd);
int FUNC_ExecCmd(char *const apszArgv[]);
int FUNC_ExecCmdLine(const char *pszCmd);
// 1 when FUNC_ExecCmdLine would pass the text on as one whole argument (not
// empty, no blank or tab, short enough), else 0.
int FUNC_IsExecWord(const char *pszText);
int FUNC_CountPid(const char *pszName);
// The name FUNC_CountPid gives pidof for a program name: its base name.
const char *FUNC_PidofName(const char *pszName);
// Processes matching any of the names, as pidof takes them (a path names an
// executable), each counted once; -1 as FUNC_CountPid. pszShown names them in the log.
int FUNC_CountPids(const char *const apszNames[], size_t ulCount, const char *pszShown);
