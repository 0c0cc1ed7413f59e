#include "board.h"
UPDATE_BOARD_INFO_S *g_pstBoardInfo = nullptr;
