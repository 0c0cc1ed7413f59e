#include "handover.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "checks.h"
#include "cmdline.h"
#include "die_wrappers.h"
#include "fetch.h"
#include "instance_lock.h"
#include "log.h"
#include "package.h"
#include "progress.h"
#include "raii.h"
#include "run_signals.h"
#include "runner.h"
#include "self_exe.h"
#include "start_checks.h"
#include "system_actions.h"
#include "text.h"
#include "usage.h"

namespace {

constexpr const char *RELAUNCH_EXE = "/tmp/busybox update";

struct TYPE_WORD_S {
    uint32_t ulType;
    const char *pszWord;
};

// The update command's own keyword of each kind, read back by the second stage.
constexpr TYPE_WORD_S TYPE_WORDS[] = {
    {UPDATE_TYPE_UIMAGE, "uImage "},          {UPDATE_TYPE_PROGRAM, "program "},
    {UPDATE_TYPE_UBOOT, "uboot "},            {UPDATE_TYPE_CONFIG, "config "},
    {UPDATE_TYPE_ACTIVEX, "activex "},        {UPDATE_TYPE_SLAVE_UBOOT, "slvaeuboot "},
    {UPDATE_TYPE_SLAVE_KERNEL, "slavekernel "}, {UPDATE_TYPE_SLAVE_PROGRAM, "slaveprogram "},
    {UPDATE_TYPE_ALL, "all "},
};

// The package CRC the head announces: field 3 of the first 256 bytes.
int ReadHeadCrc(const char *pszBinFile, uint32_t *pulCrc)
{
    UniqueFd fd(open(pszBinFile, O_RDONLY));
    if (!fd.Valid()) {
        return -1;
    }
    // One byte more than is read keeps the head terminated for UPDATE_SplitHead.
    char szHead[UPDATE_HEAD_SIZE + 1] = {};
    // A file shorter than the head counts as unreadable, not as a head with CRC 0.
    if (FUNC_FullRead(fd.Get(), szHead, UPDATE_HEAD_SIZE) != static_cast<ssize_t>(UPDATE_HEAD_SIZE)) {
        return -1;
    }
    char szInner[UPDATE_VERSION_TEXT_LEN];
    char szPub[UPDATE_VERSION_TEXT_LEN];
    *pulCrc = 0;  // a head without the field gives 0, as the worker presets it
    (void)UPDATE_SplitHead(szHead, szInner, szPub, pulCrc);
    return 0;
}

// Hands the step's package to the second stage as DIR/Program.bin.
int PreparePackageDir(const char *pszBinFile, char *pszDir, size_t ulSize)
{
    if (UPDATE_NeedRelocate(pszBinFile) != 1) {
        return UPDATE_GetBinDir(pszBinFile, pszDir, ulSize);
    }
    UPDATE_LOGP("update relocate %s -> %s\n", pszBinFile, UPDATE_PACKAGE_PATH);
    // The package an earlier run left is given up as the copy starts, as the
    // copy overwrote it before; the copy is made whole beside it and renamed
    // into place, so no cut one stands there.
    (void)unlink(UPDATE_PACKAGE_PATH);
    char szCmd[UPDATE_CMD_LEN] = {};
    int lRet = UPDATE_SystemIntoPlace("cp -f", UPDATE_ShellQuoted(pszBinFile).c_str(), UPDATE_PACKAGE_PATH, szCmd,
                                      sizeof(szCmd));
    if (szCmd[0] == '\0') {
        UPDATE_LOGP("relocate cmd for %s too long, not run.\n", pszBinFile);
        return -1;
    }
    if (lRet != 0) {
        UPDATE_LOG("relocate cmd %s failed.\n", szCmd);
        return lRet;
    }
    UPDATE_CopyBounded(pszDir, ulSize, "/tmp");
    return 0;
}

}  // namespace

// A word is found by exact match, not bit by bit: uImage and program together match no row and
// give "all ", or nothing when bNoDefault is set. pszPara is appended to, so it must be terminated
// and UPDATE_PARA_LEN bytes large.
void UPDATE_AppendTypeName(uint32_t ulType, int bNoDefault, char *pszPara)
{
    for (const TYPE_WORD_S &stWord : TYPE_WORDS) {
        if (stWord.ulType == ulType) {
            (void)UPDATE_AppendBounded(pszPara, UPDATE_PARA_LEN, stWord.pszWord);
            return;
        }
    }
    if (bNoDefault == 0) {
        (void)UPDATE_AppendBounded(pszPara, UPDATE_PARA_LEN, "all ");
    }
}

// Each option brings its own leading blank. After the type word "program ", force 1 and reboot 0
// add " -f" and " -w".
void UPDATE_AppendOptions(uint16_t usForceFlag, uint16_t usRebootFlag, char *pszPara)
{
    if (usForceFlag == 1) {
        (void)UPDATE_AppendBounded(pszPara, UPDATE_PARA_LEN, " -f");
    }
    (void)UPDATE_AppendBounded(pszPara, UPDATE_PARA_LEN, usRebootFlag == 1 ? " -r" : " -w");
}

int UPDATE_FormatLoopPara(const UPDATE_PARAM_S *pstParam, const char *pszUnknown, char *pszPara, size_t ulSize)
{
    // UPDATE_AppendTypeName bounds its text by UPDATE_PARA_LEN and not by ulSize, so a smaller
    // buffer could be overrun.
    if (ulSize < UPDATE_PARA_LEN) {
        return -1;
    }
    pszPara[0] = '\0';
    // The updater bit has to go, or it would hide a single kind from the exact match. With
    // bNoDefault set, an unmatched type adds no word instead of "all ".
    UPDATE_AppendTypeName(pstParam->usUpdateType & ~UPDATE_TYPE_UPDATER, 1, pszPara);
    int lRet = 0;
    if (pstParam->usForceFlag == 1) {
        lRet |= UPDATE_AppendBounded(pszPara, ulSize, "-f ");
    }
    // Here a reboot is passed on by leaving -w out, whereas UPDATE_AppendOptions spells it as -r.
    if (pstParam->usRebootFlag == 0) {
        lRet |= UPDATE_AppendBounded(pszPara, ulSize, "-w ");
    }
    // Each word reaches the second stage as one literal argument.
    std::string_view words(pszUnknown != nullptr ? pszUnknown : "");
    // Runs of blanks separate words: "a  b " yields two quoted words, each with a blank behind it,
    // and the trailing blank ends the loop.
    while (lRet == 0 && !words.empty()) {
        size_t ulStart = words.find_first_not_of(' ');
        if (ulStart == std::string_view::npos) {
            break;
        }
        words.remove_prefix(ulStart);
        size_t ulEnd = words.find(' ');
        std::string word = UPDATE_ShellQuoted(words.substr(0, ulEnd)) + " ";
        lRet |= UPDATE_AppendBounded(pszPara, ulSize, word.c_str());
        words.remove_prefix(ulEnd == std::string_view::npos ? words.size() : ulEnd);
    }
    // A partly filled line is dropped, so that no caller can pass on just some of the options.
    if (lRet != 0) {
        pszPara[0] = '\0';
        return -1;
    }
    return 0;
}

// An overflow shows to the caller as an empty pszPara, since nothing is returned.
void UPDATE_BuildLoopPara(const UPDATE_PARAM_S *pstParam, const char *pszUnknown, char *pszPara)
{
    if (UPDATE_FormatLoopPara(pstParam, pszUnknown, pszPara, UPDATE_PARA_LEN) != 0) {
        UPDATE_LOGP("update parameters too long, not passed on.\n");
    }
}

int UPDATE_FormatLaunchCmd(const char *pszDir, const char *pszPara, char *pszCmd, size_t ulSize)
{
    // pszPara is several words and goes in unquoted, so its words must already be fit for the
    // shell. The semicolon lets the launch run even if chmod fails, and the line's status is that
    // of the second stage.
    return UPDATE_FormatBounded(pszCmd, ulSize, "chmod +x %s; %s -local %s %s -loop", UPDATE_TOOL_PATH, RELAUNCH_EXE,
                                UPDATE_ShellQuoted(pszDir).c_str(), pszPara);
}

int UPDATE_LaunchUpdateCmd(const char *pszDir, const char *pszPara)
{
    char szCmd[UPDATE_CMD_LEN] = {};
    if (UPDATE_FormatLaunchCmd(pszDir, pszPara, szCmd, sizeof(szCmd)) != 0) {
        // A cut line could lose its closing -loop and hand over again.
        UPDATE_LOGP("Launch update cmd too long (directory %s), not run.\n", pszDir);
        return -1;
    }
    UPDATE_LOG("%s\n", szCmd);
    UPDATE_LOGP("Launch update cmd (%s)\n", szCmd);
    // The tool writes the flash. A ^C on the terminal reaches the whole
    // foreground group: this stage, the shell between and the tool with its
    // writers all ignore it from here on (system() hands the ignore down).
    UPDATE_IgnoreInterrupt();
    int lRet;
    {
        // The second stage writes the flash while we publish nothing; it
        // keeps the console to ask about the boot loader.
        UPDATE_BusyScope busy(UPDATE_BUSY_SECOND_STAGE_POLLS);
        // It runs under this run's lock, so it is the one update let in.
        UniqueFd fdLock(UPDATE_ShareInstanceLock());
        lRet = FUNC_SystemWithConsole(szCmd);
    }
    if (lRet != 0) {
        UPDATE_LOGP("Launch update cmd (%s) failed\n", szCmd);
        return lRet;
    }
    return 0;
}

int UPDATE_IsFileInRamFs(const char *pszPath)
{
    struct statfs stFs {};
    // A failed query counts as not in RAM, so UPDATE_NeedRelocate then asks for a copy.
    if (statfs(pszPath, &stFs) != 0) {
        UPDATE_LOGP("update check fs of file %s error %s.\n", pszPath, strerror(errno));
        return 0;
    }
    // f_type is signed on some platforms, and RAMFS_MAGIC has its top bit set in 32 bits;
    // comparing unsigned avoids a negative value that would not match.
    const unsigned long ulType = static_cast<unsigned long>(stFs.f_type);
    if (ulType == TMPFS_MAGIC || ulType == RAMFS_MAGIC) {
        return 1;
    }
    UPDATE_LOGP("update file %s in fs 0x%lx (neither 0x%lx nor 0x%lx).\n", pszPath, ulType,
                static_cast<unsigned long>(TMPFS_MAGIC), static_cast<unsigned long>(RAMFS_MAGIC));
    return 0;
}

int UPDATE_NeedRelocate(const char *pszPath)
{
    // Checked first, because relocating this path would copy the file onto itself.
    if (strcmp(pszPath, UPDATE_PACKAGE_PATH) == 0) {
        return 0;
    }
    return UPDATE_IsFileInRamFs(pszPath) == 1 ? 0 : 1;
}

int UPDATE_GetBinDir(const char *pszPath, char *pszDir, size_t ulSize)
{
    if (ulSize <= 1) {
        return -1;
    }
    // The directory of the file that was checked, whatever its directory
    // names hold: the second stage reads Program.bin there.
    const char *pszSlash = strrchr(pszPath, '/');
    const char *pszName = pszSlash != nullptr ? pszSlash + 1 : pszPath;
    if (strcmp(pszName, UPDATE_PACKAGE_NAME) != 0) {
        UPDATE_LOGP("update invalid bin file %s (no %s).\n", pszPath, UPDATE_PACKAGE_NAME);
        return -1;
    }
    size_t ulLen = static_cast<size_t>(pszName - pszPath);
    if (ulLen >= ulSize) {
        UPDATE_LOGP("update invalid bin file %s (unexpected size %u, max %u).\n", pszPath,
                    static_cast<unsigned>(ulLen), static_cast<unsigned>(ulSize - 1));
        return -1;
    }
    if (ulLen == 0) {
        UPDATE_CopyBounded(pszDir, ulSize, ".");
    } else {
        UPDATE_CopyPiece(pszDir, ulSize, pszPath, ulLen);
    }
    return 0;
}

int UPDATE_ReplaceUpdate(const UPDATE_FILE_STRUCT_S *pstTool, const char *pszBinFile)
{
    UPDATE_LOG("replace update ......\n");
    UPDATE_LOG("read FileName:%.128s, FileLength:%d, FileOffset: %d, pszBinFile: %s\n", pstTool->FileName,
               static_cast<int>(pstTool->FileLength), static_cast<int>(pstTool->FileOffset), pszBinFile);
    // The tool renamed into place would replace the running one, whose own
    // second stage would then start another, and so on: refused, as its
    // rewrite always was.
    char szExe[UPDATE_EXE_PATH_LEN] = {};
    if (UPDATE_ReadSelfExe(szExe) == 0 && strcmp(szExe, UPDATE_TOOL_PATH) == 0) {
        UPDATE_LOG("unpack update to %s failed.\n", UPDATE_TOOL_PATH);
        return -1;
    }
    int lRet = UPDATE_UnpackFile(pszBinFile, pstTool->FileOffset, pstTool->FileLength, UPDATE_TOOL_PATH);
    if (lRet != 0) {
        UPDATE_LOG("unpack update to %s failed.\n", UPDATE_TOOL_PATH);
        return lRet;
    }
    return 0;
}

int UPDATE_CreateHardLink(UPDATE_LINK_INFO_S *pstLink)
{
    // Made beside and renamed over a link an earlier run may have left.
    const std::string part = UPDATE_FreshPart(pstLink->szLinkFile);
    if (link(pstLink->szBinFile, part.c_str()) != 0 || UPDATE_PlacePart(pstLink->szLinkFile, true) != 0) {
        UPDATE_LOGP("failed to create hard link %s for %s, error %s\n", pstLink->szLinkFile, pstLink->szBinFile,
                    strerror(errno));
        (void)unlink(part.c_str());
        return -1;
    }
    UPDATE_LOG("create hard link %s success\n", pstLink->szLinkFile);
    return 0;
}

int UPDATE_HandOverStep(UPDATE_TASK_S *pstTask, UPDATE_LINK_INFO_S *pstLink)
{
    // The package's tool is downloaded code: it runs only from a package whose
    // data matches its CRC, also when the request is forced (forcing skips the
    // version comparison, never this). Unforced requests passed the
    // installer's package CRC check already.
    if (pstTask->pstPara->usForceFlag == 1 && UPDATE_VerifyPackage(&pstTask->ulCrc, pstTask->pszBinFile) != 0) {
        return -4;
    }
    const UPDATE_FILE_STRUCT_S *pstTool = UPDATE_ToolRecord(pstTask);
    if (pstTool == nullptr) {
        UPDATE_LOGP("package carries no update tool.\n");
        return -1;
    }
    char szPara[UPDATE_PARA_LEN] = {};
    int lRet = UPDATE_ReplaceUpdate(pstTool, pstTask->pszBinFile);
    if (lRet != 0) {
        return lRet;
    }
    UPDATE_AppendTypeName(pstTask->ulType & ~UPDATE_TYPE_UPDATER, 0, szPara);
    UPDATE_AppendOptions(pstTask->pstPara->usForceFlag, 0, szPara);
    UPDATE_LOGP("after encode, szUpdatePara: %s\n", szPara);

    char szDir[UPDATE_PATH_LEN] = {};
    lRet = PreparePackageDir(pstTask->pszBinFile, szDir, sizeof(szDir));
    if (lRet != 0) {
        return lRet;
    }
    if (UPDATE_FormatBounded(pstLink->szLinkFile, sizeof(pstLink->szLinkFile), "%s/ln%s", szDir, pstTask->pszName) !=
            0 ||
        UPDATE_FormatBounded(pstLink->szBinFile, sizeof(pstLink->szBinFile), "%s/%s", szDir, UPDATE_PACKAGE_NAME) !=
            0) {
        UPDATE_LOGP("update link path in %s too long.\n", szDir);
        return -1;
    }
    // A link already there is what a killed run left: never this run's own.
    lRet = UPDATE_CreateHardLink(pstLink);
    if (lRet != 0) {
        return lRet;
    }
    pstLink->bLinked = 1;
    UPDATE_ReportRate(20);
    return UPDATE_LaunchUpdateCmd(szDir, szPara);
}

int RelocateUpdate(UPDATE_PARAM_S *pstParam, const char *pszUnknown)
{
    char szRemoteFile[UPDATE_PATH_LEN] = {};
    char szBinFile[UPDATE_PATH_LEN] = {};
    char szDir[UPDATE_PATH_LEN] = {};
    char szPara[UPDATE_PARA_LEN] = {};

    if (pstParam->usTransType > UPDATE_TRANS_CLOUD) {
        UPDATE_ShowUsage();
        return -1;
    }
    int lRet = UPDATE_CheckRemoteAddr(pstParam);
    if (lRet != 0) {
        return lRet;
    }
    UPDATE_GetBinFileName(pstParam, szRemoteFile, szBinFile);
    lRet = UPDATE_GetRemoteFile(pstParam->usTransType, pstParam->szRemote, pstParam->szUser, pstParam->szPassword,
                                szRemoteFile, pstParam->szUrl);
    if (lRet != 0) {
        UPDATE_LOGP("Get File failed.\n");
        UPDATE_ReportFail(lRet);
        return lRet;
    }
    UniqueHeap<UPDATE_FILE_STRUCT_S> fileStruct(UPDATE_ReadFileStruct(szBinFile));
    if (fileStruct == nullptr) {
        UPDATE_LOGP("update failed! please try again!\n");
        UPDATE_ReportFail(-1);
        return -1;
    }
    uint32_t ulCrc = 0;
    bool bHead = ReadHeadCrc(szBinFile, &ulCrc) == 0;
    if (UPDATE_VerifyPackage(bHead ? &ulCrc : nullptr, szBinFile) != 0) {
        UPDATE_ReportFail(-4);
        return -4;
    }
    UPDATE_TASK_S stTask {};
    stTask.pstFileStruct = fileStruct.get();
    const UPDATE_FILE_STRUCT_S *pstTool = UPDATE_ToolRecord(&stTask);
    if (pstTool == nullptr) {
        UPDATE_LOGP("RelocateUpdate failed.\n");
        UPDATE_ReportFail(-1);
        return -1;
    }
    lRet = UPDATE_ReplaceUpdate(pstTool, szBinFile);
    if (lRet != 0) {
        UPDATE_LOGP("RelocateUpdate failed.\n");
        UPDATE_ReportFail(lRet);
        return lRet;
    }
    lRet = UPDATE_GetBinDir(szBinFile, szDir, sizeof(szDir));
    if (lRet != 0) {
        return lRet;
    }
    if (UPDATE_FormatLoopPara(pstParam, pszUnknown, szPara, sizeof(szPara)) != 0) {
        UPDATE_LOGP("update parameters too long, not passed on.\n");
        UPDATE_ReportFail(-1);
        return -1;
    }
    return UPDATE_LaunchUpdateCmd(szDir, szPara);
}
