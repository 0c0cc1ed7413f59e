/*
 * Holds the fixed data of nine boards, keyed 0 to 8, and the look-ups over it. For each key there
 * is a board record, with its flash type, capability bits and image slots, and a separate
 * partition table. The records start without a partition table; UPDATE_InitBoardInfoKey finds both
 * halves by key, links them and hands out a pointer to the shared record, so it has to run before
 * pstParts is used. A second, independent group of functions compares the board type name with
 * three model lists. Callers receive pointers into these static tables, which they must not free.
 */
#include "board.h"

#include <cstring>

#include "build_config.h"
#include "device_info.h"

// Stays null until something outside these functions stores a record here; UPDATE_BoardCaps is
// written to cope with that.
UPDATE_BOARD_INFO_S *g_pstBoardInfo = nullptr;

namespace {

// The null path is what marks a slot as empty. The number cannot, because 0 is also used by the
// real slot for /dev/mtd1.
constexpr UPDATE_IMAGE_SLOT_S NONE = {0, nullptr};

}  // namespace

// Expands to exactly 14 slots. A slot's number is not its index: index 4 holds 3 and index 7 holds
// 9, so inserting or removing an entry shifts all the slots after it.
#define SLOTS_AS_KEY8                                                                                   \
    NONE, {0, "/dev/mtd1"}, {1, "/dev/mtd2"}, {2, "/dev/mtd3"}, {3, "/dev/mtd4"}, {4, "/dev/mtd5"},     \
        {5, "/dev/mtd6"}, {9, "/dev/mtd7"}, NONE, NONE, NONE, NONE, NONE, NONE

// Also 14 slots. /dev/mtd2 appears at indexes 2, 8 and 9 under the numbers 1, 1 and 7, so neither
// the path nor the number identifies a single slot here.
#define SLOTS_AS_KEY3                                                                                   \
    NONE, {0, "/dev/mtd1"}, {1, "/dev/mtd2"}, {2, "/dev/mtd3"}, {3, "/dev/mtd4"}, {4, "/dev/mtd5"},     \
        {5, "/dev/mtd6"}, {9, "/dev/mtd8"}, {1, "/dev/mtd2"}, {7, "/dev/mtd2"}, {11, "/dev/mtd9"},      \
        {12, "/dev/mtd10"}, {13, "/dev/mtd11"}, NONE

// The last member is null until UPDATE_InitBoardInfoKey fills it, so these records cannot be
// const. Keys 0 and 8 have equal initialisers but need separate objects, because each is linked to
// its own partition table.
UPDATE_BOARD_INFO_S g_stBoardInfo0 = {1, UPDATE_FLASH_NAND, 0xff, {SLOTS_AS_KEY8}, nullptr};
// Index 6 is empty, and /dev/mtd6 sits at index 7 under the number 9, where SLOTS_AS_KEY8 has
// /dev/mtd7.
UPDATE_BOARD_INFO_S g_stBoardInfo1 = {1,
                                      UPDATE_FLASH_NAND,
                                      0x1f,
                                      {NONE, {0, "/dev/mtd1"}, {1, "/dev/mtd2"}, {2, "/dev/mtd3"}, {3, "/dev/mtd4"},
                                       {4, "/dev/mtd5"}, NONE, {9, "/dev/mtd6"}, NONE, NONE, NONE, NONE, NONE, NONE},
                                      nullptr};
UPDATE_BOARD_INFO_S g_stBoardInfo2 = {1, UPDATE_FLASH_NAND, 0x1f, {SLOTS_AS_KEY8}, nullptr};
// The only record whose first member is 0.
UPDATE_BOARD_INFO_S g_stBoardInfo3 = {0, UPDATE_FLASH_NOR, 0x7ff, {SLOTS_AS_KEY3}, nullptr};
// The device numbers skip /dev/mtd6: index 6 goes straight to /dev/mtd7.
UPDATE_BOARD_INFO_S g_stBoardInfo4 = {1,
                                      UPDATE_FLASH_NOR,
                                      0xff,
                                      {NONE, {0, "/dev/mtd1"}, {1, "/dev/mtd2"}, {2, "/dev/mtd3"}, {3, "/dev/mtd4"},
                                       {4, "/dev/mtd5"}, {5, "/dev/mtd7"}, {9, "/dev/mtd8"}, {1, "/dev/mtd2"},
                                       {7, "/dev/mtd2"}, NONE, NONE, NONE, NONE},
                                      nullptr};
// The paths are disk partitions and named device nodes although the type is UPDATE_FLASH_NOR, so
// that type does not promise an MTD device. This is also the only record that uses index 0.
UPDATE_BOARD_INFO_S g_stBoardInfo5 = {1,
                                      UPDATE_FLASH_NOR,
                                      0x7f,
                                      {{0, "/dev/parttable"}, {1, "/dev/sda1"}, {10, "/dev/bootlogo_zh"},
                                       {2, "/dev/sda7"}, {3, "/dev/sda3"}, {4, "/dev/sda8"}, {5, "/dev/sda6"}, NONE,
                                       {6, "/dev/bootlogo_en"}, {7, "/dev/bootlogo_non"}, NONE, {12, "/dev/sda5"},
                                       NONE, NONE},
                                      nullptr};
// Index 2 is empty and the last index is in use, unlike in the other records. The capability value
// is 0xff with 0x800 added.
UPDATE_BOARD_INFO_S g_stBoardInfo6 = {1,
                                      UPDATE_FLASH_NAND,
                                      0x8ff,
                                      {NONE, {0, "/dev/mtd1"}, NONE, {2, "/dev/mtd3"}, {3, "/dev/mtd4"},
                                       {4, "/dev/mtd5"}, {5, "/dev/mtd6"}, {9, "/dev/mtd7"}, NONE, NONE, NONE, NONE,
                                       NONE, {14, "/dev/mtd9"}},
                                      nullptr};
// Shares its slots with key 3 but differs in the flash type, the first member and the capability
// value.
UPDATE_BOARD_INFO_S g_stBoardInfo7 = {1, UPDATE_FLASH_NAND, 0xff, {SLOTS_AS_KEY3}, nullptr};
UPDATE_BOARD_INFO_S g_stBoardInfo8 = {1, UPDATE_FLASH_NAND, 0xff, {SLOTS_AS_KEY8}, nullptr};

#undef SLOTS_AS_KEY8
#undef SLOTS_AS_KEY3

// Partition tables. Only ulSize of the rows with a constant is ever read;
// where the layout of a board is not known in full, the rows hold a
// plausible tiling of the device.
const UPDATE_PART_INFO_S g_astPartInfo0[UPDATE_PART_ROWS] = {
    {"chip", 0x0, 0x8000000, 0x20000, 1},          {"uboot", 0x0, 0xc0000, 0x20000, 1},
    {"env", 0xc0000, 0x80000, 0x20000, 1},         {"config", 0x260000, 0xa00000, 0x20000, 1},
    {"kernel", 0xc60000, 0x800000, 0x20000, 1},    {"program", 0x1ce0000, 0x6320000, 0x20000, 1},
    {"ActiveX", 0x1460000, 0x700000, 0x20000, 1},  {"backenv", 0x1b60000, 0x80000, 0x20000, 1},
    {"custom", 0x1be0000, 0x100000, 0x20000, 1},   {},
    {},                                            {},
    {"bootlogo_zh.gz", 0x140000, 0x40000, 0x20000, 0}, {"bootlogo_en.gz", 0x180000, 0x40000, 0x20000, 0},
    {"bootlogo_non.gz", 0x1c0000, 0x40000, 0x20000, 0}, {},
    {},                                            {},
};
// Repeats the rows of g_astPartInfo0 value for value, yet is a separate copy: a change to one
// table does not reach the other.
const UPDATE_PART_INFO_S g_astPartInfo1[UPDATE_PART_ROWS] = {
    {"chip", 0x0, 0x8000000, 0x20000, 1},          {"uboot", 0x0, 0xc0000, 0x20000, 1},
    {"env", 0xc0000, 0x80000, 0x20000, 1},         {"config", 0x260000, 0xa00000, 0x20000, 1},
    {"kernel", 0xc60000, 0x800000, 0x20000, 1},    {"program", 0x1ce0000, 0x6320000, 0x20000, 1},
    {"ActiveX", 0x1460000, 0x700000, 0x20000, 1},  {"backenv", 0x1b60000, 0x80000, 0x20000, 1},
    {"custom", 0x1be0000, 0x100000, 0x20000, 1},   {},
    {},                                            {},
    {"bootlogo_zh.gz", 0x140000, 0x40000, 0x20000, 0}, {"bootlogo_en.gz", 0x180000, 0x40000, 0x20000, 0},
    {"bootlogo_non.gz", 0x1c0000, 0x40000, 0x20000, 0}, {},
    {},                                            {},
};
// Rows follow a fixed order, not the addresses: "program" is row 5 but lies last, from 0x670000 to
// the chip's end at 0x1000000. The three logos of 0x5000 bytes run from 0x50000 to 0x5f000 and so
// share a single 0x10000 block.
const UPDATE_PART_INFO_S g_astPartInfo2[UPDATE_PART_ROWS] = {
    {"chip", 0x0, 0x1000000, 0x10000, 1},          {"uboot", 0x0, 0x40000, 0x10000, 1},
    {"env", 0x40000, 0x10000, 0x10000, 1},         {"config", 0x70000, 0x100000, 0x10000, 1},
    {"kernel", 0x170000, 0x300000, 0x10000, 1},    {"program", 0x670000, 0x990000, 0x10000, 1},
    {"ActiveX", 0x470000, 0x1c0000, 0x10000, 1},   {"backenv", 0x630000, 0x10000, 0x10000, 1},
    {"custom", 0x640000, 0x30000, 0x10000, 1},     {},
    {},                                            {},
    {"bootlogo_zh.gz", 0x50000, 0x5000, 0x10000, 0}, {"bootlogo_en.gz", 0x55000, 0x5000, 0x10000, 0},
    {"bootlogo_non.gz", 0x5a000, 0x5000, 0x10000, 0}, {},
    {},                                            {},
};
// Fills the slave rows 9 to 11, which take the top of the chip from 0x16e0000 to 0x2000000.
// "program_slave" has 0x600000 bytes against 0xe40000 for "program", so an image that fits one may
// not fit the other. The logo rows end in 1 here and in 0 in the other tables.
const UPDATE_PART_INFO_S g_astPartInfo3[UPDATE_PART_ROWS] = {
    {"chip", 0x0, 0x2000000, 0x10000, 1},              {"uboot", 0x0, 0x40000, 0x10000, 1},
    {"env", 0x40000, 0x10000, 0x10000, 1},             {"config", 0x110000, 0x100000, 0x10000, 1},
    {"kernel", 0x210000, 0x300000, 0x10000, 1},        {"program", 0x8a0000, 0xe40000, 0x10000, 1},
    {"ActiveX", 0x510000, 0x360000, 0x10000, 1},       {"backenv", 0x870000, 0x10000, 0x10000, 1},
    {"custom", 0x880000, 0x20000, 0x10000, 1},         {"uboot_slave", 0x16e0000, 0x20000, 0x10000, 1},
    {"kernel_slave", 0x1700000, 0x300000, 0x10000, 1}, {"program_slave", 0x1a00000, 0x600000, 0x10000, 1},
    {"bootlogo_zh.gz", 0x50000, 0x40000, 0x10000, 1},  {"bootlogo_en.gz", 0x90000, 0x40000, 0x10000, 1},
    {"bootlogo_non.gz", 0xd0000, 0x40000, 0x10000, 1}, {},
    {},                                                {},
};
// The empty rows 6 to 11 are placeholders that keep the logos at rows 12 to 14, as in the other
// tables. Removing them would move the logos to other row numbers.
const UPDATE_PART_INFO_S g_astPartInfo4[UPDATE_PART_ROWS] = {
    {"chip", 0x0, 0x800000, 0x10000, 1},          {"uboot", 0x0, 0x40000, 0x10000, 1},
    {"env", 0x40000, 0x10000, 0x10000, 1},        {"config", 0x80000, 0x40000, 0x10000, 1},
    {"kernel", 0xc0000, 0x300000, 0x10000, 1},    {"program", 0x3c0000, 0x440000, 0x10000, 1},
    {},                                           {},
    {},                                           {},
    {},                                           {},
    {"bootlogo_zh.gz", 0x50000, 0x10000, 0x10000, 0}, {"bootlogo_en.gz", 0x60000, 0x10000, 0x10000, 0},
    {"bootlogo_non.gz", 0x70000, 0x10000, 0x10000, 0}, {},
    {},                                           {},
};
// Some names differ from the other tables: row 0 is "ssd_or_emmc", row 1 "boot" and row 3 "cfg".
// Rows 0 and 8 have a size of 0, so a size read from here may be 0 even for a named row. The start
// of "program", 0x80000000, does not fit a signed 32-bit value.
const UPDATE_PART_INFO_S g_astPartInfo5[UPDATE_PART_ROWS] = {
    {"ssd_or_emmc", 0x0, 0x0, 0x20000, 1},          {"boot", 0x100000, 0x4000000, 0x20000, 1},
    {"env", 0x4100000, 0x100000, 0x20000, 1},       {"cfg", 0x1c300000, 0x40000000, 0x20000, 1},
    {"kernel", 0x4200000, 0x8000000, 0x20000, 1},   {"program", 0x80000000, 0x40000000, 0x20000, 1},
    {"ActiveX", 0x14300000, 0x8000000, 0x20000, 1}, {"backenv", 0xc200000, 0x100000, 0x20000, 1},
    {"custom", 0x1c300000, 0x0, 0x20000, 0},        {},
    {"kernel_slave", 0xc300000, 0x8000000, 0x20000, 1}, {},
    {"bootlogo_zh.gz", 0x14200000, 0x40000, 0x20000, 0}, {"bootlogo_en.gz", 0x14240000, 0x40000, 0x20000, 0},
    {"bootlogo_non.gz", 0x14280000, 0x40000, 0x20000, 0}, {},
    {},                                             {},
};
// Row 2 is "fenv", while "env" is at row 15, so row 2 does not carry the same name in every table.
// The "chip" row starts at 0x1c0000 instead of 0; with its size of 0x7e40000 it still ends at
// 0x8000000.
const UPDATE_PART_INFO_S g_astPartInfo6[UPDATE_PART_ROWS] = {
    {"chip", 0x1c0000, 0x7e40000, 0x20000, 1},    {"uboot", 0x0, 0xc0000, 0x20000, 1},
    {"fenv", 0x1c0000, 0x80000, 0x20000, 1},      {"config", 0x840000, 0xa00000, 0x20000, 1},
    {"kernel", 0x1240000, 0x800000, 0x20000, 1},  {"program", 0x7380000, 0xc80000, 0x20000, 1},
    {"ActiveX", 0x1a40000, 0x7e0000, 0x20000, 1}, {"backenv", 0x2220000, 0x80000, 0x20000, 1},
    {"custom", 0x22a0000, 0x100000, 0x20000, 1},  {},
    {},                                           {},
    {"bootlogo_zh.gz", 0x240000, 0x80000, 0x20000, 0}, {"bootlogo_en.gz", 0x2c0000, 0x80000, 0x20000, 0},
    {"bootlogo_non.gz", 0x340000, 0x80000, 0x20000, 0}, {"env", 0x640000, 0x200000, 0x20000, 1},
    {"tvconfig", 0x6980000, 0xa00000, 0x20000, 1}, {},
};
// The slave rows run from 0x7440000 to the chip's end at 0x8000000. "kernel_slave" has 0x300000
// bytes, less than half of the 0x800000 of "kernel".
const UPDATE_PART_INFO_S g_astPartInfo7[UPDATE_PART_ROWS] = {
    {"chip", 0x0, 0x8000000, 0x20000, 1},              {"uboot", 0x0, 0xc0000, 0x20000, 1},
    {"env", 0xc0000, 0x80000, 0x20000, 1},             {"config", 0x2c0000, 0xa00000, 0x20000, 1},
    {"kernel", 0xcc0000, 0x800000, 0x20000, 1},        {"program", 0x1d40000, 0x5700000, 0x20000, 1},
    {"ActiveX", 0x14c0000, 0x7e0000, 0x20000, 1},      {"backenv", 0x1ca0000, 0x80000, 0x40000, 1},
    {"custom", 0x1d20000, 0x20000, 0x20000, 1},        {"uboot_slave", 0x7440000, 0x80000, 0x20000, 1},
    {"kernel_slave", 0x74c0000, 0x300000, 0x20000, 1}, {"program_slave", 0x77c0000, 0x840000, 0x20000, 1},
    {"bootlogo_zh.gz", 0x140000, 0x80000, 0x20000, 0}, {"bootlogo_en.gz", 0x1c0000, 0x80000, 0x20000, 0},
    {"bootlogo_non.gz", 0x240000, 0x80000, 0x20000, 0}, {},
    {},                                                {},
};
// As in g_astPartInfo6, "fenv" is at row 2 and "env" at row 15. "erasecnt" at row 17 fills the gap
// between the end of "ActiveX" at 0x1d20000 and "backenv" at 0x1d40000. The starts of "kernel",
// "program" and "ActiveX" are the values bench/update_share_bench.cpp puts in its package records.
const UPDATE_PART_INFO_S g_astPartInfo8[UPDATE_PART_ROWS] = {
    {"chip", 0x0, 0x8000000, 0x20000, 1},
    {"uboot", 0x0, 0xc0000, 0x20000, 1},
    {"fenv", 0x140000, 0x80000, 0x20000, 1},
    {"config", 0x340000, 0xa00000, 0x20000, 1},
    {"kernel", 0xd40000, 0x800000, 0x20000, 1},
    {"program", 0x1ec0000, 0x6140000, 0x20000, 1},
    {"ActiveX", 0x1540000, 0x7e0000, 0x20000, 1},
    {"backenv", 0x1d40000, 0x80000, 0x20000, 1},
    {"custom", 0x1dc0000, 0x100000, 0x20000, 1},
    {},
    {},
    {},
    {"bootlogo_zh.gz", 0x1c0000, 0x80000, 0x20000, 0},
    {"bootlogo_en.gz", 0x240000, 0x80000, 0x20000, 0},
    {"bootlogo_non.gz", 0x2c0000, 0x80000, 0x20000, 0},
    {"env", 0xc0000, 0x80000, 0x20000, 1},
    {},
    {"erasecnt", 0x1d20000, 0x20000, 0x20000, 1},
};

// Each key equals its index here, but the look-ups compare ulKey and do not depend on the order. A
// new board needs an entry in this list and in g_astPartList; with only one of them
// UPDATE_InitBoardInfoKey fails.
UPDATE_BOARD_ITEM_S g_astBoardList[UPDATE_BOARD_COUNT] = {
    {0, &g_stBoardInfo0}, {1, &g_stBoardInfo1}, {2, &g_stBoardInfo2}, {3, &g_stBoardInfo3}, {4, &g_stBoardInfo4},
    {5, &g_stBoardInfo5}, {6, &g_stBoardInfo6}, {7, &g_stBoardInfo7}, {8, &g_stBoardInfo8},
};

UPDATE_PART_ITEM_S g_astPartList[UPDATE_BOARD_COUNT] = {
    {0, g_astPartInfo0}, {1, g_astPartInfo1}, {2, g_astPartInfo2}, {3, g_astPartInfo3}, {4, g_astPartInfo4},
    {5, g_astPartInfo5}, {6, g_astPartInfo6}, {7, g_astPartInfo7}, {8, g_astPartInfo8},
};

namespace {

// Build-time model data of the three board families.
constexpr const char *g_apszModelListA[] = {"QHX-K704", "QHX-K708", "QHX-K716", "QHX-K732"};
// Names are compared whole, so "QHX611-04" does not cover "QHX611-04P" and each variant needs its
// own entry.
constexpr const char *g_apszModelListB[] = {"QHX611-04",  "QHX611-08",  "QHX611-16",  "QHX611-04P", "QHX611-08P",
                                            "QHX611-16P", "QHX611-04E", "QHX611-08E", "QHX611-16E"};
// Only UPDATE_IsModelInListC uses this list, with a name its caller supplies.
constexpr const char *g_apszModelListC[] = {"QHX611-32", "QHX611-32P", "QHX612-16", "QHX612-32"};

// The array is taken by reference so that N is deduced from it; a list can grow without a count to
// update. The match is exact and case-sensitive, and a null name is in no list.
template <size_t N>
int IsModelIn(const char *const (&apszList)[N], const char *pszBoardType)
{
    if (pszBoardType == nullptr) {
        return 0;
    }
    for (const char *pszModel : apszList) {
        if (strcmp(pszModel, pszBoardType) == 0) {
            return 1;
        }
    }
    return 0;
}

// Asks for the board type on every call and keeps nothing between calls.
template <size_t N>
int IsBoardIn(const char *const (&apszList)[N])
{
    // The result of the call below is ignored. If it leaves the buffer alone, "Unknown" remains,
    // which is in none of the lists, so the answer is 0. The call is given no size, so these 129
    // bytes must hold the longest name it writes, with its terminator.
    char szBoardType[129] = "Unknown";
    (void)UPDATE_GetBoardType(szBoardType);
    return IsModelIn(apszList, szBoardType);
}

}  // namespace

// Returns the entry itself, not a copy, so a change made through the pointer is seen by all later
// callers. An unknown key gives null.
UPDATE_BOARD_ITEM_S *UPDATE_FindBoardItem(uint32_t ulKey)
{
    for (UPDATE_BOARD_ITEM_S &stItem : g_astBoardList) {
        if (stItem.ulKey == ulKey) {
            return &stItem;
        }
    }
    return nullptr;
}

UPDATE_PART_ITEM_S *UPDATE_FindPartItem(uint32_t ulKey)
{
    for (UPDATE_PART_ITEM_S &stItem : g_astPartList) {
        if (stItem.ulKey == ulKey) {
            return &stItem;
        }
    }
    return nullptr;
}

// The result carries neither a length nor an end marker; callers must stop after
// UPDATE_BOARD_COUNT entries.
UPDATE_PART_ITEM_S *UPDATE_GetPartList()
{
    return g_astPartList;
}

// The output is set in both cases, to null for an unknown key, unlike in UPDATE_InitBoardInfoKey,
// which leaves it untouched on failure.
int UPDATE_GetPartTable(uint32_t ulKey, const UPDATE_PART_INFO_S **ppstParts)
{
    UPDATE_PART_ITEM_S *pstItem = UPDATE_FindPartItem(ulKey);
    *ppstParts = pstItem != nullptr ? pstItem->pstParts : nullptr;
    return pstItem != nullptr ? 0 : -1;
}

// Both look-ups come before the first store, so a key missing from either list returns -1 with the
// record and *ppstInfo unchanged.
int UPDATE_InitBoardInfoKey(uint32_t ulKey, UPDATE_BOARD_INFO_S **ppstInfo)
{
    UPDATE_BOARD_ITEM_S *pstBoard = UPDATE_FindBoardItem(ulKey);
    if (pstBoard == nullptr) {
        return -1;
    }
    UPDATE_PART_ITEM_S *pstParts = UPDATE_FindPartItem(ulKey);
    if (pstParts == nullptr) {
        return -1;
    }
    // This writes to the shared static record, not to a copy. Repeating the call for the same key
    // stores the same pointer again.
    pstBoard->pstInfo->pstParts = pstParts->pstParts;
    *ppstInfo = pstBoard->pstInfo;
    return 0;
}

// Before a board is set the result is 0, so a caller testing a bit finds it clear.
uint32_t UPDATE_BoardCaps()
{
    return g_pstBoardInfo != nullptr ? g_pstBoardInfo->ulImageCaps : 0;
}

// Fills only the pointer it is given. UPDATE_BoardCaps sees the board only once that pointer is in
// g_pstBoardInfo, for instance when its address is what the caller passes.
int UPDATE_InitBoardInfo(UPDATE_BOARD_INFO_S **ppstInfo)
{
    return UPDATE_InitBoardInfoKey(UPDATE_BOARD_KEY, ppstInfo);
}

// The three IsModelInList functions test a name the caller already has and do not query the
// device.
int UPDATE_IsModelInListA(const char *pszBoardType)
{
    return IsModelIn(g_apszModelListA, pszBoardType);
}

int UPDATE_IsModelInListB(const char *pszBoardType)
{
    return IsModelIn(g_apszModelListB, pszBoardType);
}

int UPDATE_IsModelInListC(const char *pszBoardType)
{
    return IsModelIn(g_apszModelListC, pszBoardType);
}

// Unlike UPDATE_IsModelInListA, this tests the type of the running board, and it also gives 0 when
// that type stays "Unknown".
int UPDATE_IsBoardGroupA()
{
    return IsBoardIn(g_apszModelListA);
}

int UPDATE_IsBoardGroupB()
{
    return IsBoardIn(g_apszModelListB);
}
