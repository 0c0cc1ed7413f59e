// Console confirmation before a boot-loader write.
#pragma once

constexpr unsigned UPDATE_INPUT_LEN = 512;

extern char g_szInputBuf[UPDATE_INPUT_LEN];

int UPDATE_UserConfirm();
int UPDATE_ReadInputLine(char *pszBuf);
