// Shared records of the update engine. Field order and widths are part of
// the on-disk and inter-process contracts; keep them exactly as they are.
#pragma once

#include <cstddef>
#include <cstdint>

#include <mtd/mtd-user.h>

// Image-kind bits of UPDATE_PARAM_S::usUpdateType.
constexpr uint32_t UPDATE_TYPE_UIMAGE = 0x1;
constexpr uint32_t UPDATE_TYPE_PROGRAM = 0x2;
constexpr uint32_t UPDATE_TYPE_UBOOT = 0x4;
constexpr uint32_t UPDATE_TYPE_CONFIG = 0x8;
constexpr uint32_t UPDATE_TYPE_BOOTLOGO = 0x10;
constexpr uint32_t UPDATE_TYPE_ACTIVEX = 0x20;
constexpr uint32_t UPDATE_TYPE_UPDATER = 0x40;
constexpr uint32_t UPDATE_TYPE_OEM = 0x80;
constexpr uint32_t UPDATE_TYPE_SLAVE_UBOOT = 0x100;
constexpr uint32_t UPDATE_TYPE_SLAVE_KERNEL = 0x200;
constexpr uint32_t UPDATE_TYPE_SLAVE_PROGRAM = 0x400;
constexpr uint32_t UPDATE_TYPE_ALL = 0xa3;

// Information commands of usCmdType.
constexpr uint16_t UPDATE_CMD_INNER_VERSION = 0;
constexpr uint16_t UPDATE_CMD_VERSION = 20;
constexpr uint16_t UPDATE_CMD_HELP = 30;

// Transfer types of usTransType.
constexpr uint16_t UPDATE_TRANS_TFTP = 0;
constexpr uint16_t UPDATE_TRANS_FTP = 1;
constexpr uint16_t UPDATE_TRANS_LOCAL = 3;
constexpr uint16_t UPDATE_TRANS_CLOUD = 5;

constexpr size_t UPDATE_REMOTE_LEN = 32;
constexpr size_t UPDATE_USER_LEN = 32;
constexpr size_t UPDATE_PASSWORD_LEN = 32;
constexpr size_t UPDATE_PATH_LEN = 512;
constexpr size_t UPDATE_URL_LEN = 256;

// The update request, filled by the command-line parser.
struct UPDATE_PARAM_S {
    uint16_t usUpdateType;
    uint16_t usCmdType;
    uint16_t usTransType;
    uint16_t usForceFlag;
    uint16_t usRebootFlag;
    uint16_t usDebugFlag;
    uint16_t usPathFlag;
    uint16_t usCheckFlag;
    uint16_t usFixFlag;
    uint16_t usFixValue;
    char szRemote[UPDATE_REMOTE_LEN];
    char szUser[UPDATE_USER_LEN];
    char szPassword[UPDATE_PASSWORD_LEN];
    char szPath[UPDATE_PATH_LEN];
    char szUrl[UPDATE_URL_LEN];
};
static_assert(sizeof(UPDATE_PARAM_S) == 884);
static_assert(offsetof(UPDATE_PARAM_S, usFixValue) == 18);
static_assert(offsetof(UPDATE_PARAM_S, szRemote) == 20);
static_assert(offsetof(UPDATE_PARAM_S, szUser) == 52);
static_assert(offsetof(UPDATE_PARAM_S, szPassword) == 84);
static_assert(offsetof(UPDATE_PARAM_S, szPath) == 116);
static_assert(offsetof(UPDATE_PARAM_S, szUrl) == 628);

// Package layout.
constexpr uint32_t UPDATE_MAX_SUB_IMAGES = 14;
constexpr uint32_t UPDATE_HEAD_SIZE = 256;
constexpr uint32_t UPDATE_COMPATLIST_OFFSET = 256;
constexpr uint32_t UPDATE_COMPATLIST_SIZE = 1792;
constexpr uint32_t UPDATE_RECORD_COUNT_OFFSET = 2048;
constexpr uint32_t UPDATE_RECORD_TABLE_OFFSET = 2052;
constexpr uint32_t UPDATE_DATA_OFFSET = 4096;

// One sub-image record of the package, byte for byte as in the file.
struct __attribute__((packed)) UPDATE_FILE_STRUCT_S {
    char FileName[128];
    uint32_t FileLength;
    uint32_t FileOffset;
    uint32_t FlashOffset;
    uint32_t ulReserved;
};
static_assert(sizeof(UPDATE_FILE_STRUCT_S) == 144);
static_assert(UPDATE_RECORD_TABLE_OFFSET + UPDATE_MAX_SUB_IMAGES * sizeof(UPDATE_FILE_STRUCT_S) <= UPDATE_DATA_OFFSET);

// Flash types of UPDATE_BOARD_INFO_S::ulFlashType.
constexpr uint32_t UPDATE_FLASH_NOR = 1;
constexpr uint32_t UPDATE_FLASH_NAND = 2;

constexpr size_t UPDATE_IMAGE_SLOTS = 14;
constexpr size_t UPDATE_PART_ROWS = 18;

// Image slots of a board descriptor.
constexpr size_t UPDATE_SLOT_UBOOT = 1;
constexpr size_t UPDATE_SLOT_CONFIG = 3;
constexpr size_t UPDATE_SLOT_KERNEL = 4;
constexpr size_t UPDATE_SLOT_PROGRAM = 5;
constexpr size_t UPDATE_SLOT_ACTIVEX = 6;
constexpr size_t UPDATE_SLOT_LOGO = 9;
constexpr size_t UPDATE_SLOT_SLAVE_UBOOT = 10;
constexpr size_t UPDATE_SLOT_SLAVE_KERNEL = 11;
constexpr size_t UPDATE_SLOT_SLAVE_PROGRAM = 12;

// Rows of a partition table.
constexpr size_t UPDATE_PART_UBOOT = 1;
constexpr size_t UPDATE_PART_CONFIG = 3;
constexpr size_t UPDATE_PART_KERNEL = 4;
constexpr size_t UPDATE_PART_PROGRAM = 5;
constexpr size_t UPDATE_PART_ACTIVEX = 6;
constexpr size_t UPDATE_PART_SLAVE_UBOOT = 9;
constexpr size_t UPDATE_PART_SLAVE_KERNEL = 10;
constexpr size_t UPDATE_PART_SLAVE_PROGRAM = 11;

struct UPDATE_PART_INFO_S {
    char szName[16];
    uint32_t ulOffset;
    uint32_t ulSize;
    uint32_t ulEraseSize;
    uint32_t ulFlag;
};
static_assert(sizeof(UPDATE_PART_INFO_S) == 32);

struct UPDATE_IMAGE_SLOT_S {
    uint32_t ulRecordIndex;
    const char *pszDevice;
};

struct UPDATE_BOARD_INFO_S {
    uint32_t ulReserved;
    uint32_t ulFlashType;
    uint32_t ulImageCaps;
    UPDATE_IMAGE_SLOT_S astSlot[UPDATE_IMAGE_SLOTS];
    const UPDATE_PART_INFO_S *pstParts;
};

struct UPDATE_BOARD_ITEM_S {
    uint32_t ulKey;
    UPDATE_BOARD_INFO_S *pstInfo;
};

struct UPDATE_PART_ITEM_S {
    uint32_t ulKey;
    const UPDATE_PART_INFO_S *pstParts;
};

// Progress record shared by the worker and the watch loop.
constexpr uint32_t UPDATE_RATE_FAILED = 101;

struct UPDATE_PROGRESS_S {
    int32_t lErrCode;
    uint32_t ulRate;
    uint32_t ulFinish;
};

// Start and length of an MTD erase or unlock request; same layout as the
// kernel's erase_info_user so it can be passed to MEMERASE and MEMUNLOCK.
struct FLASH_ERASE_INFO_S {
    uint32_t ulStart;
    uint32_t ulLength;
};
static_assert(sizeof(FLASH_ERASE_INFO_S) == sizeof(erase_info_user));
static_assert(offsetof(FLASH_ERASE_INFO_S, ulLength) == offsetof(erase_info_user, length));

// One install step of the load loop.
struct UPDATE_TASK_S {
    UPDATE_PARAM_S *pstPara;
    uint32_t ulType;
    const char *pszName;
    const char *pszBinFile;
    UPDATE_FILE_STRUCT_S *pstFileStruct;
    uint32_t ulCrc;
};

constexpr size_t UPDATE_LINK_PATH_LEN = 513;

// The hard link around one handed-over install step.
struct UPDATE_LINK_INFO_S {
    char szLinkFile[UPDATE_LINK_PATH_LEN];
    char szBinFile[UPDATE_LINK_PATH_LEN];
    int32_t bLinked;
};

// Download states.
constexpr uint32_t UPDATE_STAT_OK = 0;
constexpr uint32_t UPDATE_STAT_INIT = 1;
constexpr uint32_t UPDATE_STAT_SMALL = 2;
constexpr uint32_t UPDATE_STAT_FAIL = 4;

// The HTTP download context.
struct UPDATE_DOWNLOAD_INFO_S {
    double dTotal;
    double dNow;
    uint32_t ulDownloadRate;
    uint32_t ulStat;
    char szUrl[256];
    char szDestFile[128];
};

// Fixed paths the whole engine shares.
constexpr const char *UPDATE_PACKAGE_PATH = "/tmp/Program.bin";
constexpr const char *UPDATE_PACKAGE_NAME = "Program.bin";
constexpr const char *UPDATE_LOG_PATH = "/var/log/update.log";
constexpr const char *UPDATE_RATE_FILE = "/tmp/update_rate.log";
constexpr const char *UPDATE_DOWNLOAD_STAT_FILE = "/tmp/download_stat.log";
constexpr const char *UPDATE_PS_RESULT_FILE = "/tmp/psResult";
constexpr const char *UPDATE_TOOL_PATH = "/tmp/busybox";
constexpr const char *UPDATE_MEMUPDATE_PATH = "/tmp/memupdate";
constexpr const char *UPDATE_VERSION_FILE = "/.version";
constexpr const char *UPDATE_RESET_FILE = "/proc/rmc/test";
// The whole flash of a NOR board: every NOR write and the unlock go to it.
constexpr const char *UPDATE_NOR_DEVICE = "/dev/mtd0";
