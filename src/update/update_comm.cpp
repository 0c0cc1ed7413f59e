#include "update_comm.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "board.h"
#include "installer.h"
#include "log.h"

const char *const g_apszImageFileName[8] = {"uImage.bin", "Program.bin", "Uboot.bin", "Config.bin",
                                             "Bootlog.bin", "Activex.bin", "Update.bin", "Oem.bin"};

namespace {

constexpr const char *ALL_STEP_NAME = "All.bin";
constexpr unsigned KIND_BITS = 11;

// The slave kinds have no entry in g_apszImageFileName; their steps carry
// names of the same pattern so failure lines and hard links read alike.
constexpr const char *SLAVE_STEP_NAMES[3] = {"SlaveUboot.bin", "SlaveKernel.bin", "SlaveProgram.bin"};

constexpr size_t IMAGE_NAME_COUNT = sizeof(g_apszImageFileName) / sizeof(g_apszImageFileName[0]);

const char *StepName(unsigned ulBit)
{
    if (ulBit < IMAGE_NAME_COUNT) {
        return g_apszImageFileName[ulBit];
    }
    // Bits below 8 have returned already, so the unsigned subtraction can't wrap: bit 9 gives 1,
    // SlaveKernel.bin, while bit 11 gives 3 and ends in null.
    if (ulBit - IMAGE_NAME_COUNT < 3) {
        return SLAVE_STEP_NAMES[ulBit - IMAGE_NAME_COUNT];
    }
    return nullptr;
}

struct SUCCESS_NAME_S {
    uint32_t ulKind;
    const char *pszName;
};

constexpr SUCCESS_NAME_S SUCCESS_NAMES[] = {
    {UPDATE_TYPE_UIMAGE, "uImage"},         {UPDATE_TYPE_PROGRAM, "program"},
    {UPDATE_TYPE_UBOOT, "uboot"},           {UPDATE_TYPE_CONFIG, "config"},
    {UPDATE_TYPE_BOOTLOGO, "bootlogo"},     {UPDATE_TYPE_ACTIVEX, "activex"},
    {UPDATE_TYPE_OEM, "oem"},               {UPDATE_TYPE_SLAVE_UBOOT, "slave_uboot"},
    {UPDATE_TYPE_SLAVE_KERNEL, "slave_kernel"}, {UPDATE_TYPE_SLAVE_PROGRAM, "slave_program"},
};

}  // namespace

int UPDATE_CoversAllSet(uint32_t ulKinds, uint32_t ulImageCaps)
{
    // The masks must be equal, so a request for only part of the board's set gives 0, and so does
    // one that names an all-set kind the board lacks.
    return (ulKinds & UPDATE_TYPE_ALL) == (ulImageCaps & UPDATE_TYPE_ALL) ? 1 : 0;
}

size_t UPDATE_ListSteps(uint32_t ulKinds, uint32_t ulImageCaps, UPDATE_STEP_S (&astSteps)[UPDATE_MAX_STEPS])
{
    size_t ulCount = 0;
    // The updater flag is no step of its own; UPDATE_LoadImageType adds it back to each step from
    // the request.
    ulKinds &= ~UPDATE_TYPE_UPDATER;
    if (UPDATE_CoversAllSet(ulKinds, ulImageCaps)) {
        // Kinds that the all-set step covers must not run a second time in the loop below; kinds
        // outside the set keep their own steps behind it.
        ulKinds &= ~UPDATE_TYPE_ALL;
        astSteps[ulCount++] = {UPDATE_TYPE_ALL, ALL_STEP_NAME};
    }
    for (unsigned i = 0; i < KIND_BITS; i++) {
        if ((ulKinds & (1u << i)) != 0) {
            astSteps[ulCount++] = {1u << i, StepName(i)};
        }
    }
    return ulCount;
}

int UPDATE_LoadAllImages(UPDATE_TASK_S *pstTask)
{
    UPDATE_STEP_S astSteps[UPDATE_MAX_STEPS];
    size_t ulCount = UPDATE_ListSteps(pstTask->pstPara->usUpdateType, UPDATE_BoardCaps(), astSteps);
    for (size_t i = 0; i < ulCount; i++) {
        pstTask->ulType = astSteps[i].ulType;
        pstTask->pszName = astSteps[i].pszName;
        int lRet = UPDATE_LoadImageType(pstTask);
        if (lRet != 0) {
            UPDATE_LOGP("update %s failed! ulRet=%d\n", astSteps[i].pszName, lRet);
            return lRet;
        }
    }
    return 0;
}

int UPDATE_LoadImageType(UPDATE_TASK_S *pstTask)
{
    uint32_t ulType = pstTask->ulType;
    UPDATE_LINK_INFO_S stLink {};
    if (ulType == UPDATE_TYPE_ALL) {
        ulType = UPDATE_BoardCaps() & UPDATE_TYPE_ALL;
    }
    if ((pstTask->pstPara->usUpdateType & UPDATE_TYPE_UPDATER) != 0) {
        ulType |= UPDATE_TYPE_UPDATER;
    }
    pstTask->ulType = ulType;
    int lRet = UPDATE_LoadImages(pstTask, &stLink);
    if (stLink.bLinked == 1) {
        if (rename(stLink.szLinkFile, stLink.szBinFile) != 0) {
            UPDATE_LOG("failed to rename %s to %s, error: %s\n", stLink.szLinkFile, stLink.szBinFile,
                       strerror(errno));
        } else if (access(stLink.szLinkFile, F_OK) == 0) {
            // When the second stage left the package in place, both names are
            // the same file and rename does nothing: drop the link, or a later
            // run would take it for a link of its own and lose the package.
            unlink(stLink.szLinkFile);
        }
    }
    return lRet;
}

void UPDATE_ReportSuccess(const UPDATE_PARAM_S *pstParam)
{
    uint32_t ulKinds = pstParam->usUpdateType;
    if ((ulKinds & UPDATE_TYPE_UPDATER) != 0) {
        return;
    }
    if (UPDATE_CoversAllSet(ulKinds, UPDATE_BoardCaps())) {
        UPDATE_LOGP("update all success!\n");
        return;
    }
    for (const SUCCESS_NAME_S &stName : SUCCESS_NAMES) {
        if ((ulKinds & stName.ulKind) != 0) {
            UPDATE_LOGP("update %s success!\n", stName.pszName);
        }
    }
}
