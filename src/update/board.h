// Board descriptors, partition tables and model lists.
#pragma once

#include "types.h"

// Declares the tables that tie a board key to its descriptor and its partition table, with the
// lookups and model checks over them. The count sizes both lists and equals the number of
// descriptors and of partition tables declared below, so adding a board means changing all of them
// together.
constexpr size_t UPDATE_BOARD_COUNT = 9;

extern UPDATE_BOARD_INFO_S *g_pstBoardInfo;
extern UPDATE_BOARD_ITEM_S g_astBoardList[UPDATE_BOARD_COUNT];
extern UPDATE_PART_ITEM_S g_astPartList[UPDATE_BOARD_COUNT];

// Unlike the partition tables, the descriptors are not const, so a change made through
// g_pstBoardInfo is seen by all code holding that descriptor.
extern UPDATE_BOARD_INFO_S g_stBoardInfo0, g_stBoardInfo1, g_stBoardInfo2, g_stBoardInfo3, g_stBoardInfo4,
    g_stBoardInfo5, g_stBoardInfo6, g_stBoardInfo7, g_stBoardInfo8;
extern const UPDATE_PART_INFO_S g_astPartInfo0[UPDATE_PART_ROWS], g_astPartInfo1[UPDATE_PART_ROWS],
    g_astPartInfo2[UPDATE_PART_ROWS], g_astPartInfo3[UPDATE_PART_ROWS], g_astPartInfo4[UPDATE_PART_ROWS],
    g_astPartInfo5[UPDATE_PART_ROWS], g_astPartInfo6[UPDATE_PART_ROWS], g_astPartInfo7[UPDATE_PART_ROWS],
    g_astPartInfo8[UPDATE_PART_ROWS];

// Selects the descriptor and partition table of UPDATE_BOARD_KEY (or of the
// given key) and stores the descriptor through ppstInfo.
int UPDATE_InitBoardInfo(UPDATE_BOARD_INFO_S **ppstInfo);
// The image kinds of the board in use; 0 while none is selected.
uint32_t UPDATE_BoardCaps();
int UPDATE_InitBoardInfoKey(uint32_t ulKey, UPDATE_BOARD_INFO_S **ppstInfo);
UPDATE_BOARD_ITEM_S *UPDATE_FindBoardItem(uint32_t ulKey);
UPDATE_PART_ITEM_S *UPDATE_FindPartItem(uint32_t ulKey);
UPDATE_PART_ITEM_S *UPDATE_GetPartList();
int UPDATE_GetPartTable(uint32_t ulKey, const UPDATE_PART_INFO_S **ppstParts);

int UPDATE_IsModelInListA(const char *pszBoardType);
int UPDATE_IsModelInListB(const char *pszBoardType);
int UPDATE_IsModelInListC(const char *pszBoardType);
int UPDATE_IsBoardGroupA();
int UPDATE_IsBoardGroupB();
