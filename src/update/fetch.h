// Package fetch over TFTP and FTP, head and compatibility list.
#pragma once

#include <cstdint>

#include "runner.h"

// The fetch line's buffer: one byte beyond the bound it is formatted with.
constexpr unsigned UPDATE_LOAD_CMD_LEN = UPDATE_CMD_LEN + 1;
// Tries of a shell fetch, and the block size asked of the TFTP client.
constexpr int UPDATE_FETCH_TRIES = 3;
constexpr int UPDATE_TFTP_BLOCK_SIZE = 8192;

// pszCmd is expected to have UPDATE_LOAD_CMD_LEN bytes.
int UPDATE_GetLoadCmd(uint16_t usTransType, const char *pszRemote, const char *pszUser, const char *pszPassword,
                      const char *pszRemoteFile, const char *pszUrl, char *pszCmd);
int UPDATE_GetRemoteFile(uint16_t usTransType, const char *pszRemote, const char *pszUser, const char *pszPassword,
                         const char *pszRemoteFile, const char *pszUrl);
int UPDATE_GetPackageHead(uint16_t usTransType, const char *pszRemote, const char *pszUser, const char *pszPassword,
                          const char *pszRemoteFile, const char *pszUrl, char *pszHead, char *pszCompatList);
