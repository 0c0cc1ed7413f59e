#include "custom_archive.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <iterator>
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
constexpr size_t EXTRA_HEAD = 4;  // ID, length
constexpr uint16_t EXTRA_UNICODE_PATH = 0x7075;
constexpr size_t UNICODE_PATH_HEAD = 5;  // version, CRC of the stored name
constexpr uint16_t EXTRA_UNIX_MODE = 0x756e;
constexpr size_t UNIX_MODE_LEN = 14;     // CRC, mode, link length, uid, gid; the link follows
constexpr size_t UNIX_MODE_AT = 4;
constexpr uint32_t MODE_TYPE_MASK = 0170000;
constexpr uint32_t MODE_SYMLINK = 0120000;
constexpr uint32_t MODE_REGULAR = 0100000;
constexpr uint32_t MODE_DIRECTORY = 0040000;

// Extra fields that carry neither a name nor a file type for unzip: zip64
// sizes, NTFS times, Info-ZIP times and owners, the Unicode comment.
constexpr uint16_t EXTRA_WITHOUT_NAME_OR_TYPE[] = {0x0001, 0x000a, 0x5455, 0x5855, 0x7855, 0x7875, 0x6375};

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

// What unzip may take from an entry's extra fields for its name and type.
struct EXTRA_FIELDS_S {
    bool bUnicodePath = false;
    std::string_view unicodePath;
    uint32_t ulMode = 0;  // from the Unix field; 0 when there is none
};

// Reads the extra fields of one header; why unzip could read them otherwise,
// or null. unzip reads a cut field on into the bytes after it and takes the
// first Unix field but the last Unicode path, so any doubt refuses.
const char *ReadExtraFields(const unsigned char *pucExtra, size_t ulLen, EXTRA_FIELDS_S &stOut)
{
    std::vector<uint16_t> seen;
    while (ulLen > 0) {
        if (ulLen < EXTRA_HEAD || Le16(pucExtra + 2) > ulLen - EXTRA_HEAD) {
            return "has an extra field cut short";
        }
        const uint16_t usId = Le16(pucExtra);
        const size_t ulFieldLen = Le16(pucExtra + 2);
        const unsigned char *pucBody = pucExtra + EXTRA_HEAD;
        if (std::find(seen.begin(), seen.end(), usId) != seen.end()) {
            return "has an extra field twice";
        }
        seen.push_back(usId);
        if (usId == EXTRA_UNICODE_PATH) {
            if (ulFieldLen < UNICODE_PATH_HEAD) {
                return "has an extra field cut short";
            }
            // Checked whatever its version and CRC, which decide whether unzip uses it.
            stOut.bUnicodePath = true;
            stOut.unicodePath = {reinterpret_cast<const char *>(pucBody + UNICODE_PATH_HEAD),
                                 ulFieldLen - UNICODE_PATH_HEAD};
        } else if (usId == EXTRA_UNIX_MODE) {
            if (ulFieldLen < UNIX_MODE_LEN) {
                return "has an extra field cut short";
            }
            stOut.ulMode = Le16(pucBody + UNIX_MODE_AT);
        } else if (std::find(std::begin(EXTRA_WITHOUT_NAME_OR_TYPE), std::end(EXTRA_WITHOUT_NAME_OR_TYPE), usId) ==
                   std::end(EXTRA_WITHOUT_NAME_OR_TYPE)) {
            return "has an extra field of unknown kind";
        }
        pucExtra += EXTRA_HEAD + ulFieldLen;
        ulLen -= EXTRA_HEAD + ulFieldLen;
    }
    return nullptr;
}

// Why a mode would not make a regular file or a directory, or null. No type
// at all leaves the choice to the name, as for archives made on MS-DOS.
const char *TypeProblem(uint32_t ulMode)
{
    switch (ulMode & MODE_TYPE_MASK) {
    case 0:
    case MODE_REGULAR:
    case MODE_DIRECTORY:
        return nullptr;
    case MODE_SYMLINK:
        return "is a symbolic link";
    default:
        return "is neither a regular file nor a directory";
    }
}

// Why the extra fields of one header could make the entry anything but a
// regular file or directory below pszTopDir, or null; shown is set to the name to report.
const char *ExtraProblem(const unsigned char *pucExtra, size_t ulLen, std::string_view topDir, std::string_view &shown)
{
    EXTRA_FIELDS_S stFields;
    const char *pszWhy = ReadExtraFields(pucExtra, ulLen, stFields);
    if (pszWhy == nullptr && stFields.bUnicodePath) {
        pszWhy = NameProblem(stFields.unicodePath, topDir);
        if (pszWhy != nullptr) {
            shown = stFields.unicodePath;
        }
    }
    return pszWhy != nullptr ? pszWhy : TypeProblem(stFields.ulMode);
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
        std::string_view shown = name;
        if (const char *pszWhy = NameProblem(name, topDir)) {
            return Refuse(pszArchive, pszWhy, name);
        }
        if (const char *pszWhy = ExtraProblem(pucEntry + CENTRAL_LEN + ulNameLen, Le16(pucEntry + 30), topDir, shown)) {
            return Refuse(pszArchive, pszWhy, shown);
        }
        if (const char *pszWhy = TypeProblem(ulMode)) {
            return Refuse(pszArchive, pszWhy, name);
        }
        if ((usFlags & FLAG_ENCRYPTED) != 0) {
            return Refuse(pszArchive, "is encrypted", name);
        }
        // An unzip that walks the local headers must meet the same name, and
        // their extra fields are read the same way.
        if (static_cast<uint64_t>(ulLocalAt) + LOCAL_LEN > ulCentralAt || !ReadAt(fd.Get(), ulLocalAt, LOCAL_LEN, local) ||
            Le32(local.data()) != LOCAL_SIG || (Le16(&local[6]) & FLAG_ENCRYPTED) != 0 || Le16(&local[26]) != ulNameLen) {
            return Refuse(pszArchive, "differs from its local header", name);
        }
        const size_t ulLocalExtraLen = Le16(&local[28]);
        if (static_cast<uint64_t>(ulLocalAt) + LOCAL_LEN + ulNameLen + ulLocalExtraLen > ulCentralAt ||
            !ReadAt(fd.Get(), ulLocalAt + LOCAL_LEN, ulNameLen + ulLocalExtraLen, local) ||
            memcmp(local.data(), name.data(), ulNameLen) != 0) {
            return Refuse(pszArchive, "differs from its local header", name);
        }
        if (const char *pszWhy = ExtraProblem(local.data() + ulNameLen, ulLocalExtraLen, topDir, shown)) {
            return Refuse(pszArchive, pszWhy, shown);
        }
        ulPos += ulRecordLen;
    }
    if (ulPos != central.size()) {
        return Refuse(pszArchive, "entry list unreadable");
    }
    return 0;
}
