#include "package.h"

#include <array>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "die_wrappers.h"
#include "log.h"
#include "raii.h"

namespace {

constexpr size_t PACKAGE_BUF_SIZE = 256 * 1024;
constexpr uint32_t PACKET_CRC_POLY = 0x04C11DB7;
constexpr uint32_t PACKET_CRC_INIT = 0xFFFFFFFF;

constexpr std::array<uint32_t, 256> MakePacketCrcTable()
{
    std::array<uint32_t, 256> table {};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i << 24;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ PACKET_CRC_POLY : crc << 1;
        }
        table[i] = crc;
    }
    return table;
}

}  // namespace

constexpr std::array<uint32_t, 256> g_aulPacketCrcTable = MakePacketCrcTable();
static_assert(g_aulPacketCrcTable[1] == PACKET_CRC_POLY);
static_assert(g_aulPacketCrcTable[255] == 0xB1F740B4);

namespace {

// Sixteen bytes per step: table k holds the CRC of a byte followed by k zero
// bytes, so the sixteen look-ups of one step are independent of each other.
constexpr size_t PACKET_CRC_SLICES = 16;
using PacketCrcSlices = std::array<std::array<uint32_t, 256>, PACKET_CRC_SLICES>;

constexpr PacketCrcSlices MakePacketCrcSlices()
{
    PacketCrcSlices slices {};
    slices[0] = g_aulPacketCrcTable;
    for (size_t k = 1; k < PACKET_CRC_SLICES; ++k) {
        for (size_t i = 0; i < 256; ++i) {
            uint32_t prev = slices[k - 1][i];
            slices[k][i] = (prev << 8) ^ g_aulPacketCrcTable[prev >> 24];
        }
    }
    return slices;
}

alignas(64) constexpr PacketCrcSlices g_aulPacketCrcSlices = MakePacketCrcSlices();

// The next four bytes as a big-endian word, whatever the host's byte order;
// memcpy keeps the load free of alignment and aliasing faults.
inline uint32_t LoadBe32(const unsigned char *puc)
{
    uint32_t ulWord;
    memcpy(&ulWord, puc, sizeof(ulWord));
    if constexpr (std::endian::native == std::endian::little) {
        ulWord = __builtin_bswap32(ulWord);
    }
    return ulWord;
}

inline uint32_t SliceWord(size_t k, uint32_t ulWord)
{
    const auto &t = g_aulPacketCrcSlices;
    return t[k + 3][ulWord >> 24] ^ t[k + 2][(ulWord >> 16) & 0xFF] ^ t[k + 1][(ulWord >> 8) & 0xFF] ^
           t[k][ulWord & 0xFF];
}

// Bytes 4 to 15 of a 16-byte block, each shifted past the rest of the block.
inline uint32_t AheadWords(const unsigned char *puc)
{
    return SliceWord(8, LoadBe32(puc + 4)) ^ SliceWord(4, LoadBe32(puc + 8)) ^ SliceWord(0, LoadBe32(puc + 12));
}

inline uint32_t PacketCrcBytes(const unsigned char *puc, size_t ulLen, uint32_t ulCrc)
{
    for (size_t i = 0; i < ulLen; ++i) {
        ulCrc = (ulCrc << 8) ^ g_aulPacketCrcTable[(ulCrc >> 24) ^ puc[i]];
    }
    return ulCrc;
}

}  // namespace

uint32_t CRC32_PacketUpdate(const unsigned char *pucBuf, uint32_t ulLen, uint32_t ulCrc)
{
    size_t ulLeft = ulLen;
    // Bytes up to an aligned address, so the word loads do not straddle cache lines.
    size_t ulHead = (-reinterpret_cast<uintptr_t>(pucBuf)) & (alignof(uint64_t) - 1);
    if (ulHead > ulLeft) {
        ulHead = ulLeft;
    }
    ulCrc = PacketCrcBytes(pucBuf, ulHead, ulCrc);
    pucBuf += ulHead;
    ulLeft -= ulHead;
    // Only the first word of a block meets the running CRC; the look-ups of
    // its other three words are done one block ahead, off the carried chain.
    if (ulLeft >= PACKET_CRC_SLICES) {
        uint32_t ulAhead = AheadWords(pucBuf);
        for (; ulLeft >= 2 * PACKET_CRC_SLICES; ulLeft -= PACKET_CRC_SLICES, pucBuf += PACKET_CRC_SLICES) {
            uint32_t ulNext = AheadWords(pucBuf + PACKET_CRC_SLICES);
            ulCrc = SliceWord(12, ulCrc ^ LoadBe32(pucBuf)) ^ ulAhead;
            ulAhead = ulNext;
        }
        ulCrc = SliceWord(12, ulCrc ^ LoadBe32(pucBuf)) ^ ulAhead;
        pucBuf += PACKET_CRC_SLICES;
        ulLeft -= PACKET_CRC_SLICES;
    }
    return PacketCrcBytes(pucBuf, ulLeft, ulCrc);
}

UPDATE_FILE_STRUCT_S *UPDATE_ReadFileStruct(const char *pszBinFile)
{
    UniqueFd fd(open(pszBinFile, O_RDONLY));
    if (!fd.Valid()) {
        UPDATE_LOGP("Get patifition failed. BinFile:%s\n", pszBinFile);
        return nullptr;
    }
    if (lseek(fd.Get(), UPDATE_RECORD_COUNT_OFFSET, SEEK_SET) < 0) {
        UPDATE_LOGP("lseek image file failed. BinFile:%s\n", pszBinFile);
        return nullptr;
    }
    // Bytes missing at the end of the file read as 0.
    unsigned char aucCount[4] = {};
    ssize_t n = FUNC_SafeRead(fd.Get(), aucCount, sizeof(aucCount));
    uint32_t ulCount = static_cast<uint32_t>(aucCount[0]) | static_cast<uint32_t>(aucCount[1]) << 8 |
                       static_cast<uint32_t>(aucCount[2]) << 16 | static_cast<uint32_t>(aucCount[3]) << 24;
    if (n < 0 || ulCount == 0 || ulCount > UPDATE_MAX_SUB_IMAGES) {
        UPDATE_LOGP("Read image file failed. BinFile:%s\n", pszBinFile);
        return nullptr;
    }
    UPDATE_LOGP("sub image count %lu\n", static_cast<unsigned long>(ulCount));

    UniqueHeap<UPDATE_FILE_STRUCT_S> table(
        static_cast<UPDATE_FILE_STRUCT_S *>(calloc(UPDATE_MAX_SUB_IMAGES, sizeof(UPDATE_FILE_STRUCT_S))));
    if (!table) {
        UPDATE_LOGP("malloc pstFileStruct failed.\n");
        return nullptr;
    }
    // One read; a file that ends inside the table leaves the rest zero.
    if (FUNC_SafeRead(fd.Get(), table.get(), ulCount * sizeof(UPDATE_FILE_STRUCT_S)) < 0) {
        UPDATE_LOGP("Read image file failed.\n");
        return nullptr;
    }
    return table.release();
}

int UPDATE_UnpackFile(const char *pszBinFile, uint32_t ulOffset, uint32_t ulLength, const char *pszUnpackFileName)
{
    UniqueHeap<unsigned char> buf(static_cast<unsigned char *>(calloc(1, PACKAGE_BUF_SIZE)));
    if (!buf) {
        UPDATE_Print("malloc head memery failed!\n");
        return -1;
    }
    UniqueFd in(open(pszBinFile, O_RDONLY));
    if (!in.Valid()) {
        UPDATE_LOGP("Get Binfile: %s failed\n", pszBinFile);
        return -1;
    }
    if (lseek(in.Get(), static_cast<off_t>(ulOffset), SEEK_SET) < 0) {
        UPDATE_LOGP("lseek image file failed. BinFile:%s\n", pszBinFile);
        return -1;
    }
    UniqueFd out(open(pszUnpackFileName, O_RDWR | O_CREAT | O_TRUNC, 0777));
    if (!out.Valid()) {
        UPDATE_LOGP("open pszUnpackFileName file:%s. fail\n", pszUnpackFileName);
        return -1;
    }

    uint32_t ulLeft = ulLength;
    while (ulLeft > 0) {
        size_t ulWant = ulLeft < PACKAGE_BUF_SIZE ? ulLeft : PACKAGE_BUF_SIZE;
        ssize_t lRead = FUNC_SafeRead(in.Get(), buf.get(), ulWant);
        if (lRead < 0) {
            UPDATE_LOGP("read bin file fail\n");
            return -1;
        }
        if (lRead == 0) {
            break;  // the package ends before the range does
        }
        ssize_t lWritten = write(out.Get(), buf.get(), static_cast<size_t>(lRead));
        if (lWritten != lRead) {
            UPDATE_LOGP("write new file fail\n");
            return -1;
        }
        ulLeft -= static_cast<uint32_t>(lRead);
    }
    return 0;
}

int UPDATE_CountFileCrc(int fd, uint32_t *puCrcNum)
{
    UniqueHeap<unsigned char> buf(static_cast<unsigned char *>(calloc(1, PACKAGE_BUF_SIZE)));
    if (!buf) {
        UPDATE_Print("malloc head memery failed!\n");
        return -1;
    }
    if (lseek(fd, UPDATE_DATA_OFFSET, SEEK_SET) < 0) {
        UPDATE_Print("lseek packet file failed!\n");
        return -1;
    }
    uint32_t ulCrc = PACKET_CRC_INIT;
    for (;;) {
        ssize_t n = FUNC_SafeRead(fd, buf.get(), PACKAGE_BUF_SIZE);
        if (n < 0) {
            UPDATE_Print("read head file failed!\n");
            return -1;
        }
        if (n == 0) {
            *puCrcNum = ulCrc;
            return 0;
        }
        ulCrc = CRC32_PacketUpdate(buf.get(), static_cast<uint32_t>(n), ulCrc);
    }
}

int UPDATE_CheckFileCrc(uint32_t ulCrc, const char *pszBinFile)
{
    UniqueFd fd(open(pszBinFile, O_RDONLY));
    if (!fd.Valid()) {
        UPDATE_LOG("open file %s failed!\n", pszBinFile);
        return -1;
    }
    uint32_t ulCount = 0;
    if (UPDATE_CountFileCrc(fd.Get(), &ulCount) != 0) {
        fd.Reset();
        UPDATE_LOG("Count crc failed!\n");
        return -1;
    }
    fd.Reset();
    UPDATE_LOG("Read head crc: %u, count file crc: %u.\n", ulCrc, ulCount);
    return ulCount == ulCrc ? 0 : -1;
}
