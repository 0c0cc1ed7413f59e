// The "flashcp" applet: erases the blocks a file range covers in an MTD
// device, writes the range and verifies it.
#pragma once

#include <cstdint>

int FLASHCP_Main(int argc, char **argv);
// Fills the three values (0 when absent) from -g, -l and -o; anything else
// ends the process through FLASHCP_Usage. Returns the index of the first operand.
int FLASHCP_ParseOptions(int argc, char **argv, uint32_t *pulFileOffset, uint32_t *pulLength,
                         uint32_t *pulFlashOffset);
[[noreturn]] void FLASHCP_Usage(const char *pszName);
// Phase 0 erasing, 1 writing, any other verifying.
void FLASHCP_Progress(int lPhase, uint32_t ulDone, uint32_t ulTotal);
void FLASHCP_ProgressNewline();
void FLASHCP_FlushAll();
void FLASHCP_PutChar(int c);
