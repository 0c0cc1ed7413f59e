// Selects the board in use for one test and puts the previous one back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "board.h"

class BoardGuard {
public:
    explicit BoardGuard(UPDATE_BOARD_INFO_S *board) : m_saved(g_pstBoardInfo) { g_pstBoardInfo = board; }
    // The board of a key, looked up as the tool looks it up.
    explicit BoardGuard(uint32_t key) : m_saved(g_pstBoardInfo)
    {
        EXPECT_EQ(UPDATE_InitBoardInfoKey(key, &g_pstBoardInfo), 0);
    }
    ~BoardGuard() { g_pstBoardInfo = m_saved; }
    BoardGuard(const BoardGuard &) = delete;
    BoardGuard &operator=(const BoardGuard &) = delete;

private:
    UPDATE_BOARD_INFO_S *m_saved;
};
