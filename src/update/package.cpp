/*
 * Reads an update package: its record table, the checksum of its data and byte ranges copied out
 * to files. UPDATE_ReadFileStruct yields records whose offset and length can be passed to
 * UPDATE_UnpackFile. UPDATE_CheckFileCrc compares an expected value with the one
 * UPDATE_CountFileCrc computes through CRC32_PacketUpdate. Each function that takes a path opens
 * the package for itself, so no file position is shared between them.
 */
#include "package.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "die_wrappers.h"
#include "log.h"
#include "raii.h"

namespace {

constexpr size_t PACKAGE_BUF_SIZE = 256 * 1024;
constexpr uint32_t PACKET_CRC_POLY = 0x04C11DB7;
constexpr uint32_t PACKET_CRC_INIT = 0xFFFFFFFF;

// Entry i is the CRC remainder of the single byte i, top bit first. For i = 1, seven shifts turn
// 0x01000000 into 0x80000000, and the eighth drops that bit and leaves the polynomial, as the
// first assertion below checks.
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

// The extern declaration in package.h gives the table external linkage; constexpr alone would keep
// it local to this source.
constexpr std::array<uint32_t, 256> g_aulPacketCrcTable = MakePacketCrcTable();
static_assert(g_aulPacketCrcTable[1] == PACKET_CRC_POLY);
static_assert(g_aulPacketCrcTable[255] == 0xB1F740B4);

// Carries the running CRC from call to call, so data may be split anywhere with the same result.
// The caller supplies the start value, and no final inversion is applied.
uint32_t CRC32_PacketUpdate(const unsigned char *pucBuf, uint32_t ulLen, uint32_t ulCrc)
{
    for (uint32_t i = 0; i < ulLen; ++i) {
        // The top CRC byte XOR the data byte stays within 0 to 255, so the index cannot leave the
        // table.
        ulCrc = (ulCrc << 8) ^ g_aulPacketCrcTable[(ulCrc >> 24) ^ pucBuf[i]];
    }
    return ulCrc;
}

// Returns a table from calloc that the caller must release with free, or null on failure.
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
    // The count is stored low byte first, so the bytes 05 00 00 00 mean 5 on any host.
    uint32_t ulCount = static_cast<uint32_t>(aucCount[0]) | static_cast<uint32_t>(aucCount[1]) << 8 |
                       static_cast<uint32_t>(aucCount[2]) << 16 | static_cast<uint32_t>(aucCount[3]) << 24;
    // The upper limit also bounds the table read below, which would otherwise run past the
    // allocation.
    if (n < 0 || ulCount == 0 || ulCount > UPDATE_MAX_SUB_IMAGES) {
        UPDATE_LOGP("Read image file failed. BinFile:%s\n", pszBinFile);
        return nullptr;
    }
    UPDATE_LOGP("sub image count %lu\n", static_cast<unsigned long>(ulCount));

    // Allocated at full capacity whatever the count, so positions beyond the package's own records
    // read as empty ones.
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

// ulOffset counts from the start of the package. A length of 0 creates or empties the output file
// and succeeds.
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
        // A range of 600 KiB is copied in steps of 256, 256 and 88 KiB, provided each read is
        // filled.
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

// Covers everything from UPDATE_DATA_OFFSET to the end of the file. The descriptor stays the
// caller's, but its position is moved. The output is set only on success; with no data it is the
// start value 0xFFFFFFFF.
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

// A mismatch and a failure to read both give -1; only the log tells them apart.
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
