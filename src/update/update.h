// The "update" applet and the applet table of the executable.
#pragma once

using UPDATE_APPLET_FN = int (*)(int argc, char **argv);

struct UPDATE_APPLET_S {
    const char *pszName;
    UPDATE_APPLET_FN pfnMain;
};

constexpr int UPDATE_APPLET_COUNT = 3;
extern const UPDATE_APPLET_S g_astApplets[UPDATE_APPLET_COUNT];

int UPDATE_Main(int argc, char **argv);
// The exit status of a run's result: a failure whose low 8 bits are 0 (a
// raw wait status such as 512) becomes -1, so it never exits 0.
int UPDATE_ExitStatus(int lRet);
int UPDATE_IsAppletName(const char *pszWord);
UPDATE_APPLET_FN UPDATE_FindApplet(const char *pszWord);
