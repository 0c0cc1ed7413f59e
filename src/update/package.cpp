// Placeholder until this module is built: every entry fails clearly.
#include "package.h"
#include "log.h"

const uint32_t g_aulPacketCrcTable[256] = {};

UPDATE_FILE_STRUCT_S *UPDATE_ReadFileStruct(const char *) { UPDATE_NotBuilt("UPDATE_ReadFileStruct"); return nullptr; }
int UPDATE_UnpackFile(const char *, uint32_t, uint32_t, const char *) { return UPDATE_NotBuilt("UPDATE_UnpackFile"); }
int UPDATE_CheckFileCrc(uint32_t, const char *) { return UPDATE_NotBuilt("UPDATE_CheckFileCrc"); }
int UPDATE_CountFileCrc(int, uint32_t *) { return UPDATE_NotBuilt("UPDATE_CountFileCrc"); }
uint32_t CRC32_PacketUpdate(const unsigned char *, uint32_t, uint32_t ulCrc) { return ulCrc; }
