// Package fetch over TFTP and FTP, head and compatibility list.
#pragma once

#include <cstdint>

// Offers the package fetch in three layers, each calling the one before: get the load command, get
// the file, read head and compatibility list.
constexpr unsigned UPDATE_LOAD_CMD_LEN = 513;

// pszCmd is expected to have UPDATE_LOAD_CMD_LEN bytes.
int UPDATE_GetLoadCmd(uint16_t usTransType, const char *pszRemote, const char *pszUser, const char *pszPassword,
                      const char *pszRemoteFile, const char *pszUrl, char *pszCmd);
int UPDATE_GetRemoteFile(uint16_t usTransType, const char *pszRemote, const char *pszUser, const char *pszPassword,
                         const char *pszRemoteFile, const char *pszUrl);
int UPDATE_GetPackageHead(uint16_t usTransType, const char *pszRemote, const char *pszUser, const char *pszPassword,
                          const char *pszRemoteFile, const char *pszUrl, char *pszHead, char *pszCompatList);
