// Language settings carried from the capability file into the config import.
#pragma once

#include <cstdint>

constexpr uint32_t UPDATE_LANGUAGE_COUNT = 32;
constexpr uint8_t UPDATE_LANGUAGE_NONE = 255;

struct LANGUAGE_INFO_S {
    uint32_t ulId;
    char szCode[20];
};

extern const LANGUAGE_INFO_S g_astLanguageTable[UPDATE_LANGUAGE_COUNT];

int UPDATE_GetXmlLanguage(uint32_t *pulSupport, uint8_t *pucCurrent);
void UPDATE_LoadLanguageCfg();

// The same steps on files the caller names.
int UPDATE_GetXmlLanguageFrom(const char *pszXmlPath, uint32_t *pulSupport, uint8_t *pucCurrent);
// Writes the config-info file; 0, -1 when it cannot be created, -2 when it
// was created but a write or the close failed (it is cut or empty).
int UPDATE_WriteLanguageCfg(const char *pszPath, uint8_t ucCurrent, uint32_t ulSupport);
