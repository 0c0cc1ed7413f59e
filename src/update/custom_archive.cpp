#include "custom_archive.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "log.h"
#include "raii.h"
#include "text.h"

// The names are read from the archive's own central directory, byte for byte,
// so no lister's way of printing a name with blanks or newlines matters.

namespace {

constexpr uint32_t EOCD_SIG = 0x06054b50;
constexpr uint32_t CENTRAL_SIG = 0x02014b50;
constexpr uint32_t LOCAL_SIG = 0x04034b50;
constexpr size_t EOCD_LEN = 22;
constexpr size_t CENTRAL_LEN = 46;
constexpr size_t LOCAL_LEN = 30;
constexpr size_t MAX_COMMENT = 0xffff;
constexpr uint16_t FLAG_ENCRYPTED = 0x1;
constexpr uint16_t EXTRA_UNICODE_PATH = 0x7075;
constexpr size_t UNICODE_PATH_HEAD = 5;  // version, CRC of the stored name
constexpr uint32_t MODE_TYPE_MASK = 0170000;
constexpr uint32_t MODE_SYMLINK = 0120000;

uint16_t Le16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const unsigned char *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

bool ReadAt(int fd, uint64_t ullOffset, size_t ulLen, std::vector<unsigned char> &buf)
{
    buf.resize(ulLen);
    size_t ulDone = 0;
    while (ulDone < ulLen) {
        ssize_t n = pread(fd, buf.data() + ulDone, ulLen - ulDone, static_cast<off_t>(ullOffset + ulDone));
        if (n <= 0) {
            return false;
        }
        ulDone += static_cast<size_t>(n);
    }
    return true;
}

int Refuse(const char *pszArchive, const char *pszWhy, std::string_view name = {})
{
    if (name.empty()) {
        UPDATE_LOG("custom archive %s: %s, not unpacked.\n", pszArchive, pszWhy);
    } else {
        UPDATE_LOG("custom archive %s: entry %s %s, not unpacked.\n", pszArchive,
                   UPDATE_ShellQuoted(name).c_str(), pszWhy);
    }
    return -1;
}

// Why the name could unpack elsewhere than below pszTopDir, or null.
const char *NameProblem(std::string_view name, std::string_view topDir)
{
    // unzip drops control characters and may read a backslash as '/', so such
    // a name would unpack under another name than the one checked here.
    for (char c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '\\') {
            return "has a character unzip may not keep";
        }
    }
    if (name.size() <= topDir.size() || name.substr(0, topDir.size()) != topDir || name[topDir.size()] != '/') {
        return "is outside the archive's directory";
    }
    for (size_t ulPos = 0; ulPos <= name.size();) {
        size_t ulEnd = name.find('/', ulPos);
        if (ulEnd == std::string_view::npos) {
            ulEnd = name.size();
        }
        if (name.substr(ulPos, ulEnd - ulPos) == "..") {
            return "has a parent directory component";
        }
        ulPos = ulEnd + 1;
    }
    return nullptr;
}

// The name of a Unicode path field among the extra fields, or none: unzip
// unpacks the entry under that name instead of the stored one.
std::string_view UnicodePath(const unsigned char *pucExtra, size_t ulLen)
{
    while (ulLen >= 4) {
        const uint16_t usId = Le16(pucExtra);
        const size_t ulFieldLen = Le16(pucExtra + 2);
        if (ulFieldLen > ulLen - 4) {
            break;
        }
        if (usId == EXTRA_UNICODE_PATH && ulFieldLen >= UNICODE_PATH_HEAD) {
            return {reinterpret_cast<const char *>(pucExtra + 4 + UNICODE_PATH_HEAD), ulFieldLen - UNICODE_PATH_HEAD};
        }
        pucExtra += 4 + ulFieldLen;
        ulLen -= 4 + ulFieldLen;
    }
    return {};
}

}  // namespace

int UPDATE_CheckCustomArchive(const char *pszArchive, const char *pszTopDir)
{
    UniqueFd fd(open(pszArchive, O_RDONLY));
    struct stat stStat {};
    if (!fd.Valid() || fstat(fd.Get(), &stStat) != 0 || stStat.st_size < static_cast<off_t>(EOCD_LEN)) {
        return Refuse(pszArchive, "no entry list");
    }
    const uint64_t ullSize = static_cast<uint64_t>(stStat.st_size);

    // unzip takes the last end record of the file, even one inside another's
    // comment: that one, and only when its comment runs exactly to the end.
    const size_t ulTail = static_cast<size_t>(std::min<uint64_t>(ullSize, EOCD_LEN + MAX_COMMENT));
    std::vector<unsigned char> tail;
    if (!ReadAt(fd.Get(), ullSize - ulTail, ulTail, tail)) {
        return Refuse(pszArchive, "no entry list");
    }
    const unsigned char *pucEnd = nullptr;
    for (size_t ulAt = ulTail - EOCD_LEN + 1; ulAt-- > 0;) {
        if (Le32(&tail[ulAt]) == EOCD_SIG) {
            pucEnd = ulAt + EOCD_LEN + Le16(&tail[ulAt + 20]) == ulTail ? &tail[ulAt] : nullptr;
            break;
        }
    }
    if (pucEnd == nullptr) {
        return Refuse(pszArchive, "no entry list");
    }
    const uint64_t ullEndAt = ullSize - ulTail + static_cast<uint64_t>(pucEnd - tail.data());
    const uint16_t usEntries = Le16(pucEnd + 10);
    const uint32_t ulCentralSize = Le32(pucEnd + 12);
    const uint32_t ulCentralAt = Le32(pucEnd + 16);
    // One disk, no zip64 markers, the list right in front of the end record:
    // unzip reads it there even where the record names another place.
    if (Le16(pucEnd + 4) != 0 || Le16(pucEnd + 6) != 0 || Le16(pucEnd + 8) != usEntries || usEntries == 0xffff ||
        ulCentralSize == 0xffffffff || ulCentralAt == 0xffffffff ||
        static_cast<uint64_t>(ulCentralAt) + ulCentralSize != ullEndAt) {
        return Refuse(pszArchive, "entry list unreadable");
    }
    std::vector<unsigned char> central;
    if (!ReadAt(fd.Get(), ulCentralAt, ulCentralSize, central)) {
        return Refuse(pszArchive, "entry list unreadable");
    }

    const std::string_view topDir(pszTopDir);
    std::vector<unsigned char> local;
    size_t ulPos = 0;
    for (uint16_t i = 0; i < usEntries; ++i) {
        if (central.size() - ulPos < CENTRAL_LEN || Le32(&central[ulPos]) != CENTRAL_SIG) {
            return Refuse(pszArchive, "entry list unreadable");
        }
        const unsigned char *pucEntry = &central[ulPos];
        const uint16_t usFlags = Le16(pucEntry + 8);
        const size_t ulNameLen = Le16(pucEntry + 28);
        const size_t ulRecordLen = CENTRAL_LEN + ulNameLen + Le16(pucEntry + 30) + Le16(pucEntry + 32);
        const uint32_t ulMode = Le32(pucEntry + 38) >> 16;
        const uint32_t ulLocalAt = Le32(pucEntry + 42);
        if (central.size() - ulPos < ulRecordLen) {
            return Refuse(pszArchive, "entry list unreadable");
        }
        const std::string_view name(reinterpret_cast<const char *>(pucEntry + CENTRAL_LEN), ulNameLen);
        if (const char *pszWhy = NameProblem(name, topDir)) {
            return Refuse(pszArchive, pszWhy, name);
        }
        const std::string_view unicodeName = UnicodePath(pucEntry + CENTRAL_LEN + ulNameLen, Le16(pucEntry + 30));
        if (const char *pszWhy = unicodeName.data() != nullptr ? NameProblem(unicodeName, topDir) : nullptr) {
            return Refuse(pszArchive, pszWhy, unicodeName);
        }
        if ((ulMode & MODE_TYPE_MASK) == MODE_SYMLINK) {
            return Refuse(pszArchive, "is a symbolic link", name);
        }
        if ((usFlags & FLAG_ENCRYPTED) != 0) {
            return Refuse(pszArchive, "is encrypted", name);
        }
        // An unzip that walks the local headers must meet the same name.
        if (static_cast<uint64_t>(ulLocalAt) + LOCAL_LEN + ulNameLen > ulCentralAt ||
            !ReadAt(fd.Get(), ulLocalAt, LOCAL_LEN + ulNameLen, local) || Le32(local.data()) != LOCAL_SIG ||
            (Le16(&local[6]) & FLAG_ENCRYPTED) != 0 || Le16(&local[26]) != ulNameLen || memcmp(&local[LOCAL_LEN], name.data(), ulNameLen) != 0) {
            return Refuse(pszArchive, "differs from its local header", name);
        }
        ulPos += ulRecordLen;
    }
    if (ulPos != central.size()) {
        return Refuse(pszArchive, "entry list unreadable");
    }
    return 0;
}
