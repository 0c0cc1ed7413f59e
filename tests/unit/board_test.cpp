/*
 * Pins the board descriptors, partition tables and model lists to their expected values. Lookups
 * by key are tested for hits, for misses and for what they leave in their output pointers. The
 * tests work on the program's global tables directly, and one of them changes a table entry for a
 * moment, so it must put the entry back before later tests run.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "board.h"

TEST(BoardInfo, BuildKeySelectsKey8WithItsTable)
{
    UPDATE_BOARD_INFO_S *pstInfo = nullptr;
    // Fatal on failure, because the lines below dereference pstInfo. The pointer must be the
    // global descriptor itself, not a copy.
    ASSERT_EQ(0, UPDATE_InitBoardInfo(&pstInfo));
    EXPECT_EQ(&g_stBoardInfo8, pstInfo);
    EXPECT_EQ(g_astPartInfo8, pstInfo->pstParts);
    EXPECT_EQ(UPDATE_FLASH_NAND, pstInfo->ulFlashType);
    EXPECT_EQ(0xffu, pstInfo->ulImageCaps);

    // Slot and record numbers are separate: slot 1 uses record 0 and slot 7 jumps to record 9. A
    // record of 0 therefore does not mark an unused slot; the null device does.
    struct Slot {
        size_t slot;
        uint32_t record;
        const char *device;
    } slots[] = {
        {0, 0, nullptr},        {1, 0, "/dev/mtd1"},  {2, 1, "/dev/mtd2"}, {3, 2, "/dev/mtd3"},
        {4, 3, "/dev/mtd4"},    {5, 4, "/dev/mtd5"},  {6, 5, "/dev/mtd6"}, {7, 9, "/dev/mtd7"},
        {8, 0, nullptr},        {9, 0, nullptr},      {10, 0, nullptr},    {11, 0, nullptr},
        {12, 0, nullptr},       {13, 0, nullptr},
    };
    for (const auto &s : slots) {
        EXPECT_EQ(s.record, pstInfo->astSlot[s.slot].ulRecordIndex) << s.slot;
        if (s.device == nullptr) {
            EXPECT_EQ(nullptr, pstInfo->astSlot[s.slot].pszDevice) << s.slot;
        } else {
            EXPECT_STREQ(s.device, pstInfo->astSlot[s.slot].pszDevice) << s.slot;
        }
    }
    // No slave partitions on this board.
    EXPECT_EQ(0u, pstInfo->pstParts[UPDATE_PART_SLAVE_UBOOT].ulSize);
    EXPECT_EQ(0u, pstInfo->pstParts[UPDATE_PART_SLAVE_KERNEL].ulSize);
    EXPECT_EQ(0u, pstInfo->pstParts[UPDATE_PART_SLAVE_PROGRAM].ulSize);
}

TEST(BoardInfo, Key8TableTilesTheWholeDevice)
{
    // In device order the real rows leave no gap and end at the chip's end.
    const size_t order[] = {1, 15, 2, 12, 13, 14, 3, 4, 6, 17, 7, 8, 5};
    uint32_t next = 0;
    for (size_t row : order) {
        // Each row must start exactly where the one before ended, so an overlap fails just like a
        // gap.
        EXPECT_EQ(next, g_astPartInfo8[row].ulOffset) << g_astPartInfo8[row].szName;
        next = g_astPartInfo8[row].ulOffset + g_astPartInfo8[row].ulSize;
    }
    EXPECT_EQ(g_astPartInfo8[0].ulSize, next);
}

TEST(BoardInfo, KeyedLookups)
{
    for (uint32_t key = 0; key < UPDATE_BOARD_COUNT; key++) {
        ASSERT_NE(nullptr, UPDATE_FindBoardItem(key));
        ASSERT_NE(nullptr, UPDATE_FindPartItem(key));
        EXPECT_EQ(key, UPDATE_FindBoardItem(key)->ulKey);
    }
    EXPECT_EQ(nullptr, UPDATE_FindBoardItem(9));
    EXPECT_EQ(nullptr, UPDATE_FindPartItem(0xffffffffu));
    EXPECT_EQ(g_astPartList, UPDATE_GetPartList());

    // Starts out non-null to prove that a failed lookup clears the output instead of leaving the
    // old table in it.
    const UPDATE_PART_INFO_S *pstParts = g_astPartInfo0;
    EXPECT_EQ(-1, UPDATE_GetPartTable(42, &pstParts));
    EXPECT_EQ(nullptr, pstParts);
    EXPECT_EQ(0, UPDATE_GetPartTable(3, &pstParts));
    EXPECT_EQ(g_astPartInfo3, pstParts);

    UPDATE_BOARD_INFO_S *pstInfo = nullptr;
    EXPECT_EQ(-1, UPDATE_InitBoardInfoKey(42, &pstInfo));
    EXPECT_EQ(nullptr, pstInfo);

    // A board item without a partition item of the same key leaves the descriptor alone.
    const UPDATE_PART_INFO_S *pstBefore = g_stBoardInfo4.pstParts;
    // Key 4 still finds its board item but no longer a partition item, which forces the second
    // lookup to fail. The check that follows is non-fatal, so the restoring line runs even if it
    // fails.
    g_astPartList[4].ulKey = 99;
    EXPECT_EQ(-1, UPDATE_InitBoardInfoKey(4, &pstInfo));
    g_astPartList[4].ulKey = 4;
    EXPECT_EQ(nullptr, pstInfo);
    EXPECT_EQ(pstBefore, g_stBoardInfo4.pstParts);
}

TEST(BoardInfo, OtherDescriptors)
{
    EXPECT_EQ(0u, g_stBoardInfo3.ulReserved);
    EXPECT_EQ(UPDATE_FLASH_NOR, g_stBoardInfo3.ulFlashType);
    EXPECT_EQ(0x7ffu, g_stBoardInfo3.ulImageCaps);
    EXPECT_STREQ("/dev/mtd11", g_stBoardInfo3.astSlot[UPDATE_SLOT_SLAVE_PROGRAM].pszDevice);
    EXPECT_EQ(13u, g_stBoardInfo3.astSlot[UPDATE_SLOT_SLAVE_PROGRAM].ulRecordIndex);
    EXPECT_EQ(0x600000u, g_astPartInfo3[UPDATE_PART_SLAVE_PROGRAM].ulSize);
    EXPECT_EQ(nullptr, g_stBoardInfo1.astSlot[UPDATE_SLOT_ACTIVEX].pszDevice);
    EXPECT_STREQ("/dev/mtd6", g_stBoardInfo1.astSlot[7].pszDevice);
    EXPECT_STREQ("/dev/sda5", g_stBoardInfo5.astSlot[UPDATE_SLOT_SLAVE_KERNEL].pszDevice);
    EXPECT_EQ(0x8ffu, g_stBoardInfo6.ulImageCaps);
    EXPECT_EQ(nullptr, g_stBoardInfo6.astSlot[2].pszDevice);
    EXPECT_EQ(0x840000u, g_astPartInfo7[UPDATE_PART_SLAVE_PROGRAM].ulSize);
    // Descriptor 3 is missing from this list because it is the one expected to hold 0, as checked
    // at the top of the test.
    for (const UPDATE_BOARD_INFO_S *b : {&g_stBoardInfo0, &g_stBoardInfo1, &g_stBoardInfo2, &g_stBoardInfo4,
                                         &g_stBoardInfo5, &g_stBoardInfo6, &g_stBoardInfo7, &g_stBoardInfo8}) {
        EXPECT_EQ(1u, b->ulReserved);
    }
}

// Matching is by the whole string: a lower-case spelling or one trailing blank is enough to miss.
// A model found in one list is also looked up in another to show that they do not overlap.
TEST(ModelLists, ExactAndDisjoint)
{
    EXPECT_EQ(1, UPDATE_IsModelInListA("QHX-K704"));
    EXPECT_EQ(0, UPDATE_IsModelInListA("qhx-k704"));
    EXPECT_EQ(0, UPDATE_IsModelInListA("QHX-K704 "));
    EXPECT_EQ(1, UPDATE_IsModelInListB("QHX611-16E"));
    EXPECT_EQ(0, UPDATE_IsModelInListB("QHX-K704"));
    EXPECT_EQ(1, UPDATE_IsModelInListC("QHX612-32"));
    EXPECT_EQ(0, UPDATE_IsModelInListC("QHX611-16E"));
    EXPECT_EQ(0, UPDATE_IsModelInListA("Unknown"));
}
