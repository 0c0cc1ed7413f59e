#include "fetch.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "die_wrappers.h"
#include "http_download.h"
#include "log.h"
#include "raii.h"
#include "runner.h"
#include "system_actions.h"
#include "text.h"
#include "types.h"

namespace {

constexpr const char *FETCH_DIR = "/tmp";

// The tool writes the package under its partial name; the run renames it
// into place once the tool succeeded, so /tmp/Program.bin is always whole.
std::string FetchPart() { return UPDATE_PartPath(UPDATE_PACKAGE_PATH); }

// Null becomes empty text here, because the quoting and the downloader are to be handed a string
// in every case.
const char *OrEmpty(const char *psz) { return psz != nullptr ? psz : ""; }

int FormatTftp(char *pszBuf, size_t ulSize, const char *pszRemote, const char *pszRemoteFile)
{
    return UPDATE_FormatBounded(pszBuf, ulSize, "mkdir -p %s;tftp -g -r %s -l %s %s -b %d 2>>/var/log/update.log",
                                FETCH_DIR, UPDATE_ShellQuoted(OrEmpty(pszRemoteFile)).c_str(), FetchPart().c_str(),
                                UPDATE_ShellQuoted(OrEmpty(pszRemote)).c_str(), UPDATE_TFTP_BLOCK_SIZE);
}

// pszPasswordWord stands in the line as given: the quoted password for the
// line that runs, the mask for every copy that is shown.
int FormatFtp(char *pszBuf, size_t ulSize, const char *pszRemote, const char *pszUser, const char *pszPasswordWord,
              const char *pszRemoteFile)
{
    return UPDATE_FormatBounded(pszBuf, ulSize, "mkdir -p %s;ftpget -u %s -p %s %s %s %s 2>>/var/log/update.log",
                                FETCH_DIR, UPDATE_ShellQuoted(OrEmpty(pszUser)).c_str(), pszPasswordWord,
                                UPDATE_ShellQuoted(OrEmpty(pszRemote)).c_str(), FetchPart().c_str(),
                                UPDATE_ShellQuoted(OrEmpty(pszRemoteFile)).c_str());
}


}  // namespace

int UPDATE_GetLoadCmd(uint16_t usTransType, const char *pszRemote, const char *pszUser, const char *pszPassword,
                      const char *pszRemoteFile, const char *pszUrl, char *pszCmd)
{
    if (usTransType == UPDATE_TRANS_TFTP) {
        return FormatTftp(pszCmd, UPDATE_CMD_LEN, pszRemote, pszRemoteFile) == 0 ? 0 : -1;
    }
    if (usTransType == UPDATE_TRANS_FTP) {
        std::string quotedPassword = UPDATE_ShellQuoted(OrEmpty(pszPassword));
        return FormatFtp(pszCmd, UPDATE_CMD_LEN, pszRemote, pszUser, quotedPassword.c_str(), pszRemoteFile) == 0 ? 0
                                                                                                              : -1;
    }
    if (usTransType == UPDATE_TRANS_CLOUD) {
        int lRet = UPDATE_DownloadPackage(OrEmpty(pszUrl));
        if (lRet != 0) {
            UPDATE_LOGP("download version failed.\n");
            return lRet;
        }
    }
    return 0;
}

int UPDATE_GetRemoteFile(uint16_t usTransType, const char *pszRemote, const char *pszUser, const char *pszPassword,
                         const char *pszRemoteFile, const char *pszUrl)
{
    char szCmd[UPDATE_LOAD_CMD_LEN] = {};
    int lRet = UPDATE_GetLoadCmd(usTransType, pszRemote, pszUser, pszPassword, pszRemoteFile, pszUrl, szCmd);
    if (lRet != 0) {
        UPDATE_LOGP("Get remote bin file failed.\n");
        return lRet;
    }
    if (usTransType != UPDATE_TRANS_TFTP && usTransType != UPDATE_TRANS_FTP) {
        return 0;
    }

    UPDATE_LOGP("loading Program.bin....\n");
    if (usTransType == UPDATE_TRANS_FTP) {
        // The shown copy is its own line with the mask, never an edit of the
        // real one, so no spelling of the password can slip through. Room for
        // the mask being longer than a short quoted password.
        char szShown[UPDATE_LOAD_CMD_LEN + 16] = {};
        (void)FormatFtp(szShown, sizeof(szShown), pszRemote, pszUser, UPDATE_PASSWORD_MASK, pszRemoteFile);
        UPDATE_LOG("loading cmd: %s\n", szShown);
    } else {
        UPDATE_LOG("loading cmd: %s\n", szCmd);
    }

    // The package an earlier run left is given up as the fetch starts, as the
    // tool overwrote it before: never two packages in RAM at once. Nor does
    // the tool write through what a killed run left at the partial name.
    (void)unlink(UPDATE_PACKAGE_PATH);
    (void)UPDATE_FreshPart(UPDATE_PACKAGE_PATH);
    for (int i = 0; i < UPDATE_FETCH_TRIES; i++) {
        if (FUNC_System(szCmd) == 0 && UPDATE_PlacePart(UPDATE_PACKAGE_PATH, true) == 0) {
            UPDATE_LOGP("done!\n");
            return 0;
        }
        // What a failed tool left is no package and holds space in /tmp.
        (void)UPDATE_PlacePart(UPDATE_PACKAGE_PATH, false);
        sleep(1);
    }
    UPDATE_LOGP("load bin file failed! please try again!\n");
    return -1;
}

int UPDATE_GetPackageHead(uint16_t usTransType, const char *pszRemote, const char *pszUser, const char *pszPassword,
                          const char *pszRemoteFile, const char *pszUrl, char *pszHead, char *pszCompatList)
{
    int lRet = UPDATE_GetRemoteFile(usTransType, pszRemote, pszUser, pszPassword, pszRemoteFile, pszUrl);
    if (lRet != 0) {
        UPDATE_LOGP("Get remote bin file failed.\n");
        return lRet;
    }

    // The TFTP and FTP lines store the package at UPDATE_PACKAGE_PATH whatever its remote name.
    // For the other types, cloud included, the caller's pszRemoteFile has to be the local path.
    const char *pszPath = (usTransType == UPDATE_TRANS_TFTP || usTransType == UPDATE_TRANS_FTP)
                              ? UPDATE_PACKAGE_PATH
                              : OrEmpty(pszRemoteFile);
    UPDATE_LOG("open file:%s\n", pszPath);
    UniqueFd fd(open(pszPath, O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        UPDATE_LOGP("Get version failed (error %s)\n", strerror(errno));
        return -1;
    }
    // Both reads share one file position, so the list is taken from directly behind the head.
    if (FUNC_FullRead(fd.Get(), pszHead, UPDATE_HEAD_SIZE) < 0 ||
        FUNC_FullRead(fd.Get(), pszCompatList, UPDATE_COMPATLIST_SIZE) < 0) {
        UPDATE_LOGP("Read version file failed!\n");
        return -1;
    }
    UPDATE_LOG("read head:%s, compatlist: %s\n", pszHead, pszCompatList);
    return 0;
}
