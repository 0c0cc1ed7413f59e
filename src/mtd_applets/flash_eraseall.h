// The "flash_eraseall" applet: erases a whole MTD partition, skipping bad blocks.
#pragma once

#include <cstdint>
#include <mtd/mtd-user.h>

int ERASEALL_Main(int argc, char **argv);
// "\rErasing %u Kibyte @ %x - %2u%% complete." for the block at ulStart; the
// device size must not be 0.
void ERASEALL_ShowProgress(const mtd_info_user *pstMtd, uint32_t ulStart);
void ERASEALL_FlushAll();
void ERASEALL_PutChar(int c);
