#include "usage.h"

#include <cstdio>

#include "device_info.h"

namespace {

// Every line after the first is followed by a line end of its own.
constexpr const char *g_apszUsageLines[] = {
    "update software of device.\n",
    "Usage: update PROTOCOL [remote ip/local path] FILE [OPTION]\n",
    "Usage: update PROTOCOL [remote ip/local path/url] FILE [OPTION]\n",
    "PROTOCOL:",
    "        -tftp           load remote file with tftp protocol",
    "        -ftp            load remote file with  ftp protocol",
    "        -local          load file from local path",
    "        -skyfile        load file from cloud",
    "FILE:",
    "        all             update uImage, program and webctrl of device",
    "        uImage          update uImage  of device",
    "        program         update program of device",
    "        config          update config of device",
    "        u-boot          update u-boot  of device",
    "        activex         update activex and logo of device",
    "        slvaeuboot      update slave uboot of device",
    "        slavekernel     update slave kernel of device",
    "        slaveprogram    update slave program of device",
    "OPTION:",
    "        -username ftp username to be used",
    "        -password ftp password to be used",
    "        -reboot   reboot  device after update",
    "        -wait     not reboot device after update",
    "        -force    force update and ignore version",
    "        -path     path of files in tftp or ftp server",
    "        -help     print help",
};

}  // namespace

void UPDATE_ShowUsage()
{
    printf("Update %s\n", UPDATE_TOOL_VERSION);
    for (const char *pszLine : g_apszUsageLines) {
        printf("%s\n", pszLine);
    }
    fflush(stdout);
}

void UPDATE_ShowVersion(int lMode)
{
    char szPubVer[UPDATE_INFO_TEXT_LEN] = "Unknown";
    char szInnerVer[UPDATE_INFO_TEXT_LEN] = "Unknown";
    char szBoardType[UPDATE_INFO_TEXT_LEN] = "Unknown";
    char szUbootRev[UPDATE_INFO_TEXT_LEN] = "Unknown";
    char szBuildDate[UPDATE_BUILD_DATE_LEN] = {};
    char szBuildTime[UPDATE_BUILD_TIME_LEN] = {};

    (void)UPDATE_GetLocalVersion(szPubVer, szInnerVer, szBuildDate, szBuildTime);
    (void)UPDATE_GetBoardType(szBoardType);
    (void)UPDATE_GetUbootRev(szUbootRev);

    switch (lMode) {
        case UPDATE_CMD_INNER_VERSION:
            printf("Inerversion: %s\n", szInnerVer);
            break;
        case UPDATE_CMD_VERSION:
            printf("Current version: %s\n", szPubVer);
            printf("Inerversion: %s\n", szInnerVer);
            printf("Board type: %s\n", szBoardType);
            printf("Uboot version: %s\n", szUbootRev);
            printf("Build date: %s %s\n", szBuildDate, szBuildTime);
            break;
        case 1:
            printf("Current version: %s\n", szPubVer);
            printf("Build date: %s %s\n", szBuildDate, szBuildTime);
            break;
        default:
            printf("update version: [%s]\n", UPDATE_TOOL_VERSION);
            break;
    }
    fflush(stdout);
}

int UPDATE_FixParam(uint8_t ucValue)
{
    (void)ucValue;
    return 0;
}
