#include "debug_write.h"

#include <unistd.h>

#include "board.h"
#include "fetch.h"
#include "flash_writer.h"
#include "log.h"
#include "progress.h"
#include "runner.h"
#include "system_actions.h"
#include "text.h"

namespace {

constexpr uint16_t TRANS_TFTP_ALT = 4;  // handled like TFTP

// Row order is priority: if both the program and the u-boot bits are set, only the program is
// written, as its row comes first.
constexpr UPDATE_SINGLE_IMAGE_S SINGLE_IMAGES[] = {
    {UPDATE_TYPE_UIMAGE, "uImage", "/tmp/uImage", UPDATE_SLOT_KERNEL, "update uImage failed.\n"},
    {UPDATE_TYPE_PROGRAM, "program.img", "/tmp/program.img", UPDATE_SLOT_PROGRAM, "update program failed.\n"},
    {UPDATE_TYPE_ACTIVEX, "activex.img", "/tmp/activex.img", UPDATE_SLOT_ACTIVEX, "update activex failed.\n"},
    {UPDATE_TYPE_UBOOT, "u-boot.bin", "/tmp/u-boot.bin", UPDATE_SLOT_UBOOT, "update uboot failed.\n"},
    {UPDATE_TYPE_SLAVE_UBOOT, "u-boot_slave.bin", "/tmp/u-boot_slave.bin", UPDATE_SLOT_SLAVE_UBOOT,
     "update uboot failed.\n"},
    {UPDATE_TYPE_SLAVE_KERNEL, "uImage_slave", "/tmp/uImage_slave", UPDATE_SLOT_SLAVE_KERNEL,
     "update slave uImage failed.\n"},
    {UPDATE_TYPE_SLAVE_PROGRAM, "program_slave.img", "/tmp/program_slave.img", UPDATE_SLOT_SLAVE_PROGRAM,
     "update slave program failed.\n"},
};

bool IsTftp(uint16_t usTrans) { return usTrans == UPDATE_TRANS_TFTP || usTrans == TRANS_TFTP_ALT; }

}  // namespace

// Bits that no row names are passed over, so a mask made up only of those gives null.
const UPDATE_SINGLE_IMAGE_S *UPDATE_ChooseSingleImage(uint32_t ulKinds)
{
    for (const UPDATE_SINGLE_IMAGE_S &stImage : SINGLE_IMAGES) {
        if ((ulKinds & stImage.ulKind) != 0) {
            return &stImage;
        }
    }
    return nullptr;
}

int UPDATE_BuildSingleImageCmd(const UPDATE_PARAM_S *pstParam, const UPDATE_SINGLE_IMAGE_S *pstImage,
                               char *pszRemote, char *pszLocal, char *pszCmd, char *pszShownCmd, size_t ulSize)
{
    pszCmd[0] = '\0';
    pszShownCmd[0] = '\0';
    // A cut remote name would fetch or read some other file.
    if (pstParam->usPathFlag == 1) {
        if (UPDATE_FormatBounded(pszRemote, ulSize, "%s/%s", pstParam->szPath, pstImage->pszFileName) != 0) {
            return -1;
        }
    } else {
        UPDATE_CopyBounded(pszRemote, ulSize, pstImage->pszFileName);
    }
    const uint16_t usTrans = pstParam->usTransType;
    const bool bFetched = IsTftp(usTrans) || usTrans == UPDATE_TRANS_FTP;
    UPDATE_CopyBounded(pszLocal, ulSize,
                       pstParam->usPathFlag == 1 && !bFetched ? pszRemote : pstImage->pszLocalFile);

    const std::string remoteName = UPDATE_ShellQuoted(pszRemote);
    const std::string server = UPDATE_ShellQuoted(pstParam->szRemote);
    if (IsTftp(usTrans)) {
        if (UPDATE_FormatBounded(pszCmd, ulSize, "tftp -g -r %s -l %s %s -b %d", remoteName.c_str(), pszLocal,
                                 server.c_str(), UPDATE_TFTP_BLOCK_SIZE) != 0) {
            return -1;
        }
        UPDATE_CopyBounded(pszShownCmd, ulSize, pszCmd);
    } else if (usTrans == UPDATE_TRANS_FTP) {
        const std::string user = UPDATE_ShellQuoted(pstParam->szUser);
        const char *pszFmt = "ftpget -u %s -p %s %s %s %s";
        if (UPDATE_FormatBounded(pszCmd, ulSize, pszFmt, user.c_str(),
                                 UPDATE_ShellQuoted(pstParam->szPassword).c_str(), server.c_str(), pszLocal,
                                 remoteName.c_str()) != 0) {
            return -1;
        }
        // The shown copy may be a little longer than the line that runs; a cut
        // copy is only a log line, so it is never refused for that.
        (void)UPDATE_FormatBounded(pszShownCmd, ulSize, pszFmt, user.c_str(), UPDATE_PASSWORD_MASK, server.c_str(),
                                   pszLocal, remoteName.c_str());
    }
    return 0;
}

int UPDATE_LoadSingleImage(UPDATE_PARAM_S *pstParam)
{
    const UPDATE_SINGLE_IMAGE_S *pstImage = UPDATE_ChooseSingleImage(pstParam->usUpdateType);
    if (pstImage == nullptr) {
        UPDATE_LOGP("not support this type, please check you param!\n");
        return -1;
    }
    const char *pszDevice = g_pstBoardInfo != nullptr ? g_pstBoardInfo->astSlot[pstImage->ulSlot].pszDevice : nullptr;
    if (pszDevice == nullptr) {
        UPDATE_LOGP("no flash partition for %s on this board.\n", pstImage->pszFileName);
        return -1;
    }

    char szRemote[UPDATE_CMD_LEN] = {};
    char szLocal[UPDATE_CMD_LEN] = {};
    char szCmd[UPDATE_CMD_LEN] = {};
    char szShownCmd[UPDATE_CMD_LEN] = {};
    if (UPDATE_BuildSingleImageCmd(pstParam, pstImage, szRemote, szLocal, szCmd, szShownCmd, UPDATE_CMD_LEN) != 0) {
        UPDATE_LOGP("load cmd for %s too long, not run.\n", pstImage->pszFileName);
        return -1;
    }

    UPDATE_ReportRate(5);
    if (g_bDaemonKilled == 0) {
        UPDATE_KillDaemon();
    }
    UPDATE_ReportRate(10);

    if (szCmd[0] != '\0') {
        UPDATE_LOG("loadinging....\n");
        UPDATE_LOG("loading cmd: %s\n", szShownCmd);
        UPDATE_Print("\n");
        bool bLoaded = false;
        for (int i = 0; i < UPDATE_FETCH_TRIES && !bLoaded; i++) {
            if (FUNC_System(szCmd) == 0) {
                UPDATE_LOG("loading done!\n");
                bLoaded = true;
            } else {
                sleep(1);
            }
        }
        if (!bLoaded) {
            UPDATE_LOGP("load image file failed! please try again!\n");
            return -1;
        }
    }

    UPDATE_ReportRate(40);
    // Without a readable image the NAND erase must not even start.
    int32_t lSize = UPDATE_GetFileSize(szLocal);
    if (lSize < 0 || access(szLocal, R_OK) != 0) {
        UPDATE_LOGP("image file %s missing or unreadable.\n", szLocal);
        UPDATE_LOGP("%s", pstImage->pszFailLine);
        return -1;
    }
    int lRet = UPDATE_WriteFlashFile(pszDevice, szLocal, g_pstBoardInfo->ulFlashType, 0, static_cast<uint32_t>(lSize),
                                     0);
    if (lRet != 0) {
        UPDATE_LOGP("%s", pstImage->pszFailLine);
        return lRet;
    }
    return 0;
}
