#include "custom.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "custom_archive.h"
#include "log.h"
#include "raii.h"
#include "runner.h"
#include "system_actions.h"
#include "text.h"
#include "types.h"

// The paths and names that fill these command lines are the program's own
// fixed ones (every caller passes one of them), so they stand unquoted.

namespace {

constexpr size_t LINE_LEN = 512;
constexpr const char *OEM_NAME = "oem";
constexpr const char *UNPACK_DIR = "/tmp";
constexpr const char *MANU_TMP = "/tmp/oem/manuinfoTmp.txt";
constexpr const char *RES_ARCHIVE = "res_compress.tar.gz";

// Pairs a key name with the shell pipeline that prints the device's own line for it.
struct IDENTITY_KEY_S {
    const char *pszName;
    const char *pszPipeline;
};

// Tested in this order; a key that begins with a name matches it.
constexpr IDENTITY_KEY_S IDENTITY_KEYS[] = {
    {"DEVICE_SERIAL_NUMBER", "cat /proc/nvram | grep DEVICE_SERIAL_NUMBER"},
    {"MAC_ADDRESS", "cat /proc/nvram | grep MAC_ADDRESS"},
    {"BOARD_SERIAL_NUMBER", "cat /proc/nvram | grep BOARD_SERIAL_NUMBER"},
};

// The files taken from /tmp/oem are opened, moved and handed on only as
// regular files, never through a link: 0 when nothing stands at the path, 1
// for a regular file, -1 (logged) for anything else.
int PlainFile(const char *pszPath)
{
    struct stat stFile {};
    const int lStat = lstat(pszPath, &stFile);
    if (lStat != 0 && (errno == ENOENT || errno == ENOTDIR)) {
        return 0;
    }
    if (lStat != 0 || !S_ISREG(stFile.st_mode)) {
        UPDATE_LOG("%s is not a regular file, not used.\n", pszPath);
        return -1;
    }
    return 1;
}

// /tmp/oem itself as unzip left it: a directory, not a link to one.
bool OemDirIsPlain()
{
    struct stat stDir {};
    return lstat(UPDATE_OEM_DIR, &stDir) == 0 && S_ISDIR(stDir.st_mode);
}

// The key of a line as strtok with ':' takes it: leading colons skipped, up
// to the next colon or the end of the piece. Empty when the line has none.
std::string_view LineKey(const char *pszLine)
{
    std::string_view line(pszLine);
    size_t ulStart = line.find_first_not_of(':');
    if (ulStart == std::string_view::npos) {
        return {};
    }
    // For "::MAC_ADDRESS:00" the start is 2 and the end 13, giving "MAC_ADDRESS". Without a second
    // colon the key runs to the end and may include the newline, which the prefix match tolerates.
    size_t ulEnd = line.find(':', ulStart);
    return line.substr(ulStart, ulEnd == std::string_view::npos ? std::string_view::npos : ulEnd - ulStart);
}

const IDENTITY_KEY_S *IdentityKey(std::string_view key)
{
    for (const IDENTITY_KEY_S &stKey : IDENTITY_KEYS) {
        // A key shorter than the name compares unequal, so "MAC" and the empty key match nothing,
        // while "MAC_ADDRESS2" does match.
        if (key.substr(0, strlen(stKey.pszName)) == stKey.pszName) {
            return &stKey;
        }
    }
    return nullptr;
}

// Replaces the line by the device's own line of that key, when it has one.
void ReplaceIdentityLine(char *pszLine)
{
    const IDENTITY_KEY_S *pstKey = IdentityKey(LineKey(pszLine));
    if (pstKey == nullptr) {
        return;
    }
    UniquePipe pipe(popen(pstKey->pszPipeline, "r"));
    if (pipe == nullptr) {
        return;
    }
    char szOwn[LINE_LEN] = {};
    // Only the first line of output counts. If the pipeline prints nothing, the line from the
    // archive stays as it was. The buffer behind pszLine must be LINE_LEN bytes.
    if (fgets(szOwn, sizeof(szOwn), pipe.get()) != nullptr) {
        UPDATE_CopyBounded(pszLine, LINE_LEN, szOwn);
    }
}

int RunStoreCmd(const char *pszFile)
{
    char szCmd[UPDATE_CMD_LEN] = {};
    if (UPDATE_FormatBounded(szCmd, sizeof(szCmd), "romburn w /tmp/%s", pszFile) != 0) {
        return -1;
    }
    UPDATE_LOG("%s\n", szCmd);
    return FUNC_System(szCmd);
}

}  // namespace

int UPDATE_LoadCustom(const char *pszArchive)
{
    // Only entries below oem/ are unpacked, without any question: an entry
    // that exists already is overwritten, and unzip reads nothing from the console.
    char szCmd[UPDATE_CMD_LEN] = {};
    if (UPDATE_CheckCustomArchive(pszArchive, OEM_NAME) != 0 ||
        UPDATE_FormatBounded(szCmd, sizeof(szCmd), "mkdir -p %s;unzip -o %s -d %s </dev/null", UPDATE_OEM_DIR,
                             pszArchive, UNPACK_DIR) != 0) {
        UPDATE_LOG("tar file %s failed.\n", pszArchive);
        return -1;
    }
    UPDATE_LOG("%s .\n", szCmd);
    int lRet = FUNC_System(szCmd);
    if (lRet != 0 || !OemDirIsPlain()) {
        UPDATE_LOG("tar file %s failed.\n", pszArchive);
        return lRet != 0 ? lRet : -1;
    }
    if (UPDATE_LoadManuInfo("/tmp/oem/manuinfo.txt") != 0) {
        UPDATE_LOG("UPDATE_LoadManuInfo failed.\n");
    }
    if (UPDATE_LoadCfgInfo("/tmp/oem/cfginfo.txt") != 0) {
        UPDATE_LOG("UPDATE_LoadCfgInfo failed.\n");
    }
    if (UPDATE_LoadLogoFile("bootlogo_non.gz") != 0) {
        UPDATE_LOG("UPDATE_LoadLogoFile %s failed.\n", "bootlogo_non.gz");
    }
    if (UPDATE_LoadResFile("res.zip") != 0) {
        UPDATE_LOG("UPDATE_LoadLogoFile %s failed.\n", "res.zip");
    }
    return 0;
}

int UPDATE_LoadManuInfo(const char *pszFile)
{
    UPDATE_LOG("UPDATE_LoadManuInfo file : %s.\n", pszFile);
    const int lFile = PlainFile(pszFile);
    if (lFile <= 0) {
        return lFile;
    }
    int lRet = UPDATE_AdaptManuInfo(pszFile, MANU_TMP);
    if (lRet != 0) {
        UPDATE_LOG("UPDATE_AdaptManuInfo file failed: %s.\n", pszFile);
        return lRet;
    }
    char szCmd[UPDATE_CMD_LEN] = {};
    (void)UPDATE_FormatBounded(szCmd, sizeof(szCmd), "cfgimport %s ManuInfo", MANU_TMP);
    if (PlainFile(MANU_TMP) != 1) {
        return -1;
    }
    UPDATE_LOG("%s\n", szCmd);
    return FUNC_System(szCmd);
}

int UPDATE_AdaptManuInfo(const char *pszSrc, const char *pszDst)
{
    // Read and update as "r+" opens it, through no link; a pipe would block the read.
    UniqueFd srcFd(open(pszSrc, O_RDWR | O_NOFOLLOW | O_NONBLOCK));
    struct stat stSrc {};
    const bool bPlain = srcFd.Valid() && fstat(srcFd.Get(), &stSrc) == 0 && S_ISREG(stSrc.st_mode);
    UniqueFile src(bPlain ? fdopen(srcFd.Get(), "r+") : nullptr);
    if (src != nullptr) {
        (void)srcFd.Release();
    }
    if (src == nullptr) {
        UPDATE_LOGP("Read MaunInfoFile: %s failed\n", pszSrc);
        fflush(stdout);
        return -1;
    }
    char szCmd[UPDATE_CMD_LEN] = {};
    if (UPDATE_FormatBounded(szCmd, sizeof(szCmd), "rm -rf %s", pszDst) == 0) {
        (void)system(szCmd);
    }
    UniqueFd dst(open(pszDst, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, 0777));
    if (!dst.Valid()) {
        UPDATE_LOGP("Write MaunInfoFile: %s failed\n", pszDst);
        fflush(stdout);
        return -1;
    }
    char szLine[LINE_LEN] = {};
    while (fgets(szLine, sizeof(szLine), src.get()) != nullptr) {
        ReplaceIdentityLine(szLine);
        size_t ulLen = strlen(szLine);
        // A short write would leave a cut identity behind.
        if (write(dst.Get(), szLine, ulLen) != static_cast<ssize_t>(ulLen)) {
            UPDATE_LOGP("Write MaunInfoFile: %s failed\n", pszDst);
            fflush(stdout);
            return -1;
        }
        memset(szLine, 0, sizeof(szLine));
    }
    if (ferror(src.get()) != 0) {
        UPDATE_LOGP("Read MaunInfoFile: %s failed\n", pszSrc);
        fflush(stdout);
        return -1;
    }
    return 0;
}

int UPDATE_LoadCfgInfo(const char *pszFile)
{
    char szCmd[UPDATE_CMD_LEN] = {};
    if (UPDATE_FormatBounded(szCmd, sizeof(szCmd), "cfgimport %s CfgInfo", pszFile) != 0) {
        return -1;
    }
    const int lFile = PlainFile(pszFile);
    if (lFile <= 0) {
        return lFile;
    }
    UPDATE_LOG("%s\n", szCmd);
    return FUNC_System(szCmd);
}

int UPDATE_LoadLogoFile(const char *pszName)
{
    char szPath[UPDATE_PATH_LEN] = {};
    if (UPDATE_FormatBounded(szPath, sizeof(szPath), "%s/%s", UPDATE_OEM_DIR, pszName) != 0) {
        return 0;
    }
    const int lFile = PlainFile(szPath);
    if (lFile <= 0) {
        return lFile;
    }
    char szCmd[UPDATE_CMD_LEN] = {};
    if (UPDATE_FormatBounded(szCmd, sizeof(szCmd), "mv %s /tmp/", szPath) == 0) {
        (void)FUNC_System(szCmd);
    }
    if (UPDATE_FormatBounded(szPath, sizeof(szPath), "/tmp/%s", pszName) != 0 || PlainFile(szPath) != 1) {
        return -1;
    }
    return RunStoreCmd(pszName);
}

int UPDATE_LoadResFile(const char *pszName)
{
    char szPath[UPDATE_PATH_LEN] = {};
    if (UPDATE_FormatBounded(szPath, sizeof(szPath), "%s/%s", UPDATE_OEM_DIR, pszName) != 0) {
        return 0;
    }
    const int lFile = PlainFile(szPath);
    if (lFile <= 0) {
        return lFile;
    }
    // Packed whole beside its name before it stands there: a full /tmp
    // leaves a cut pack, which is never burnt. The listing goes nowhere: a
    // console gone (hung up, reader away) would fail a whole pack.
    char szPack[UPDATE_PATH_LEN] = {};
    char szCmd[UPDATE_CMD_LEN] = {};
    int lRet = UPDATE_FormatBounded(szPack, sizeof(szPack), "/tmp/%s", RES_ARCHIVE);
    if (lRet == 0) {
        lRet = UPDATE_FormatBounded(szCmd, sizeof(szCmd), "cd %s && tar zcvf %s %s >/dev/null", UPDATE_OEM_DIR,
                                    UPDATE_FreshPart(szPack).c_str(), pszName);
    }
    if (lRet == 0) {
        lRet = FUNC_System(szCmd);
        const int lPlaced = UPDATE_PlacePart(szPack, lRet == 0);
        lRet = lRet != 0 ? lRet : lPlaced;
    }
    if (lRet != 0) {
        UPDATE_LOGP("tar file %s failed.\n", szPath);
        return lRet;
    }
    return RunStoreCmd(RES_ARCHIVE);
}
