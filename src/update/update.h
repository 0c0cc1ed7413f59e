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
int UPDATE_IsAppletName(const char *pszWord);
UPDATE_APPLET_FN UPDATE_FindApplet(const char *pszWord);
