#include "package.h"

#include <array>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "board.h"
#include "die_wrappers.h"
#include "log.h"
#include "raii.h"
#include "system_actions.h"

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

// The partial file of a path that is being written: removed unless placed.
struct PartFileGuard {
    const char *pszPath;
    bool bPlaced = false;
    int Place()
    {
        bPlaced = true;
        return UPDATE_PlacePart(pszPath, true);
    }
    ~PartFileGuard()
    {
        if (!bPlaced) {
            (void)UPDATE_PlacePart(pszPath, false);
        }
    }
};

}  // namespace

// The extern declaration in package.h gives the table external linkage; constexpr alone would keep
// it local to this source.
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

inline uint32_t PacketCrcBlock(uint32_t ulCrc, const unsigned char *puc)
{
    return SliceWord(12, ulCrc ^ LoadBe32(puc)) ^ AheadWords(puc);
}

// Product of two CRC values as polynomials modulo the generator, MSB first.
constexpr uint32_t PacketCrcMulMod(uint32_t a, uint32_t b)
{
    // Masks instead of branches: the bits of a CRC are not predictable.
    uint32_t r = 0;
    for (int bit = 31; bit >= 0; --bit) {
        r = (r << 1) ^ (PACKET_CRC_POLY & (0u - (r >> 31)));
        r ^= a & (0u - ((b >> bit) & 1u));
    }
    return r;
}

// x^(8 * 2^k) modulo the generator: the factor that moves a CRC past 2^k zero bytes.
constexpr std::array<uint32_t, 32> MakePacketCrcZeroPowers()
{
    std::array<uint32_t, 32> powers {};
    powers[0] = 0x100;  // x^8
    for (size_t k = 1; k < powers.size(); ++k) {
        powers[k] = PacketCrcMulMod(powers[k - 1], powers[k - 1]);
    }
    return powers;
}

constexpr std::array<uint32_t, 32> g_aulPacketCrcZeroPowers = MakePacketCrcZeroPowers();
// One zero byte after a CRC is the byte recurrence with b = 0.
static_assert(PacketCrcMulMod(0x80000000u, g_aulPacketCrcZeroPowers[0]) ==
              ((0x80000000u << 8) ^ g_aulPacketCrcTable[0x80]));

// x^(8 * ulLen) modulo the generator.
uint32_t PacketCrcZerosFactor(size_t ulLen)
{
    uint32_t ulFactor = 1;  // x^0
    for (size_t k = 0; ulLen != 0; ++k, ulLen >>= 1) {
        if ((ulLen & 1) != 0) {
            ulFactor = PacketCrcMulMod(ulFactor, g_aulPacketCrcZeroPowers[k]);
        }
    }
    return ulFactor;
}

// Three lanes want about twice the registers of one: on a 32-bit core they
// spill, so there the buffer stays one lane. Below the minimum the factor
// would cost more than the overlap gains.
constexpr bool PACKET_CRC_USE_LANES = sizeof(void *) >= 8;
constexpr size_t PACKET_CRC_LANES_MIN = 3 * 256;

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
    // Three lanes over thirds of the buffer, side by side, so their look-ups
    // overlap; the second and third start from 0 and are joined after: the
    // CRC of a lane followed by L more bytes is its CRC times x^(8L) XOR the
    // CRC of those bytes from 0.
    if (PACKET_CRC_USE_LANES && ulLeft >= PACKET_CRC_LANES_MIN) {
        const size_t ulLane = ulLeft / 3 / PACKET_CRC_SLICES * PACKET_CRC_SLICES;
        const unsigned char *pucLane1 = pucBuf + ulLane;
        const unsigned char *pucLane2 = pucLane1 + ulLane;
        uint32_t ulCrc1 = 0, ulCrc2 = 0;
        for (size_t i = 0; i < ulLane; i += PACKET_CRC_SLICES) {
            ulCrc = PacketCrcBlock(ulCrc, pucBuf + i);
            ulCrc1 = PacketCrcBlock(ulCrc1, pucLane1 + i);
            ulCrc2 = PacketCrcBlock(ulCrc2, pucLane2 + i);
        }
        const uint32_t ulFactor = PacketCrcZerosFactor(ulLane);
        ulCrc = PacketCrcMulMod(PacketCrcMulMod(ulCrc, ulFactor) ^ ulCrc1, ulFactor) ^ ulCrc2;
        pucBuf += 3 * ulLane;
        ulLeft -= 3 * ulLane;
    }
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

int UPDATE_IsRangeInFile(const char *pszFile, uint32_t ulOffset, uint32_t ulLength)
{
    int32_t lSize = UPDATE_GetFileSize(pszFile);
    if (lSize < 0) {
        return 0;
    }
    // Compared without a sum, which could wrap.
    const uint32_t ulSize = static_cast<uint32_t>(lSize);
    return ulLength <= ulSize && ulOffset <= ulSize - ulLength ? 1 : 0;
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
    if (UPDATE_IsRangeInFile(pszBinFile, ulOffset, ulLength) != 1) {
        UPDATE_LOGP("record range %u+%u runs past the end of %s, not unpacked.\n", ulOffset, ulLength, pszBinFile);
        return -1;
    }
    if (lseek(in.Get(), static_cast<off_t>(ulOffset), SEEK_SET) < 0) {
        UPDATE_LOGP("lseek image file failed. BinFile:%s\n", pszBinFile);
        return -1;
    }
    // Written whole under the partial name, then put in place; a cut one is removed.
    PartFileGuard part {pszUnpackFileName};
    UniqueFd out(open(UPDATE_FreshPart(pszUnpackFileName).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0777));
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
            UPDATE_LOGP("%s ends inside the record, not unpacked.\n", pszBinFile);
            return -1;
        }
        ssize_t lWritten = write(out.Get(), buf.get(), static_cast<size_t>(lRead));
        if (lWritten != lRead) {
            UPDATE_LOGP("write new file fail\n");
            return -1;
        }
        ulLeft -= static_cast<uint32_t>(lRead);
    }
    return part.Place();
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

int UPDATE_VerifyPackage(const uint32_t *pulCrc, const char *pszBinFile)
{
    if (pulCrc != nullptr && UPDATE_CheckFileCrc(*pulCrc, pszBinFile) == 0) {
        return 0;
    }
    UPDATE_LOGP("update check crc failed.\n");
    (void)UPDATE_RemoveRateLog();
    return -4;
}

namespace {

// Records chosen by position only, counted from the ActiveX slot's record.
constexpr uint32_t TOOL_RECORD_AFTER_ACTIVEX = 3;
constexpr uint32_t CUSTOM_RECORD_AFTER_ACTIVEX = 5;

uint32_t ActiveXRecordIndex() { return g_pstBoardInfo->astSlot[UPDATE_SLOT_ACTIVEX].ulRecordIndex; }

}  // namespace

const UPDATE_FILE_STRUCT_S *UPDATE_RecordAt(const UPDATE_TASK_S *pstTask, uint32_t ulIndex)
{
    if (pstTask->pstFileStruct == nullptr || ulIndex >= UPDATE_MAX_SUB_IMAGES) {
        return nullptr;
    }
    return &pstTask->pstFileStruct[ulIndex];
}

const UPDATE_FILE_STRUCT_S *UPDATE_ToolRecord(const UPDATE_TASK_S *pstTask)
{
    const UPDATE_FILE_STRUCT_S *pstTool = UPDATE_RecordAt(pstTask, ActiveXRecordIndex() + TOOL_RECORD_AFTER_ACTIVEX);
    return pstTool != nullptr && pstTool->FileLength != 0 ? pstTool : nullptr;
}

const UPDATE_FILE_STRUCT_S *UPDATE_CustomRecord(const UPDATE_TASK_S *pstTask)
{
    return UPDATE_RecordAt(pstTask, ActiveXRecordIndex() + CUSTOM_RECORD_AFTER_ACTIVEX);
}
