// Customisation import: manufacturing and config info, boot logo, resources.
#pragma once

// Where the customisation archive is unpacked; the installer clears it first.
constexpr const char *UPDATE_OEM_DIR = "/tmp/oem";

int UPDATE_LoadCustom(const char *pszArchive);
int UPDATE_LoadManuInfo(const char *pszFile);
int UPDATE_AdaptManuInfo(const char *pszSrc, const char *pszDst);
int UPDATE_LoadCfgInfo(const char *pszFile);
int UPDATE_LoadLogoFile(const char *pszName);
int UPDATE_LoadResFile(const char *pszName);
