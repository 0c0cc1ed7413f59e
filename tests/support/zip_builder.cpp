/*
 * Assembles an archive in one pass over the entries, growing two strings side by side: local
 * headers with their data, and the matching central directory records. The directory is then
 * appended to the data and closed with the end record. The field helpers return raw bytes that a
 * test puts into an entry's localExtra or centralExtra, where they are copied unchecked.
 */
#include "zip_builder.h"

#include <zlib.h>

namespace {

// Bits above the low 16 are dropped without notice.
void Le16(std::string &out, uint32_t value)
{
    out += static_cast<char>(value & 0xff);
    out += static_cast<char>((value >> 8) & 0xff);
}

// The low half goes first, so 0x04034b50 becomes the bytes 50 4b 03 04, which start with "PK".
void Le32(std::string &out, uint32_t value)
{
    Le16(out, value & 0xffff);
    Le16(out, value >> 16);
}

uint32_t Crc(const std::string &bytes)
{
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef *>(bytes.data()), static_cast<uInt>(bytes.size())));
}

}  // namespace

std::string TestZipArchive(const std::vector<TestZipEntry> &entries)
{
    std::string out, central;
    for (const TestZipEntry &e : entries) {
        // Taken before the local header is appended, so the central record points at that header's
        // signature; the first entry has offset 0.
        const uint32_t offset = static_cast<uint32_t>(out.size());
        const uint32_t crc = Crc(e.data), size = static_cast<uint32_t>(e.data.size());
        Le32(out, 0x04034b50);
        for (uint32_t v : {20u, uint32_t{e.flags}, 0u, 0u, 0u}) {  // version, flags, method, time, date
            Le16(out, v);
        }
        Le32(out, crc);
        // Compressed and uncompressed size are equal because method 0 stores the data as it is.
        Le32(out, size);
        Le32(out, size);
        Le16(out, static_cast<uint32_t>(e.name.size()));
        Le16(out, static_cast<uint32_t>(e.localExtra.size()));
        out += e.name + e.localExtra + e.data;

        Le32(central, 0x02014b50);
        for (uint32_t v : {uint32_t{e.madeBy}, 20u, uint32_t{e.flags}, 0u, 0u, 0u}) {
            Le16(central, v);
        }
        Le32(central, crc);
        Le32(central, size);
        Le32(central, size);
        Le16(central, static_cast<uint32_t>(e.name.size()));
        Le16(central, static_cast<uint32_t>(e.centralExtra.size()));
        for (uint32_t v : {0u, 0u, 0u}) {  // comment length, disk, internal attributes
            Le16(central, v);
        }
        Le32(central, e.externalAttr);
        Le32(central, offset);
        central += e.name + e.centralExtra;
    }
    // Must be read before the directory is appended, as the end record gives where the directory
    // starts.
    const uint32_t centralAt = static_cast<uint32_t>(out.size());
    out += central;
    Le32(out, 0x06054b50);
    for (uint32_t v : {0u, 0u, static_cast<uint32_t>(entries.size()), static_cast<uint32_t>(entries.size())}) {
        Le16(out, v);
    }
    Le32(out, static_cast<uint32_t>(central.size()));
    Le32(out, centralAt);
    Le16(out, 0);
    return out;
}

// The length counts the body only, not the four bytes of ID and length.
std::string TestZipField(uint16_t id, const std::string &body)
{
    std::string out;
    Le16(out, id);
    Le16(out, static_cast<uint32_t>(body.size()));
    return out + body;
}

// The CRC ties the path to the name in the header: a reader can tell from a mismatch that the
// field is stale. Passing a storedName other than the entry's name builds such a field.
std::string TestZipUnicodePath(const std::string &storedName, const std::string &path, uint8_t version)
{
    std::string body(1, static_cast<char>(version));
    Le32(body, Crc(storedName));
    return TestZipField(0x7075, body + path);
}

// The CRC covers everything behind it, so that part is built first. Without a link the body has 4
// + 2 + 4 + 2 + 2 = 14 bytes.
std::string TestZipUnixField(uint16_t mode, const std::string &link)
{
    std::string rest;
    Le16(rest, mode);
    Le32(rest, static_cast<uint32_t>(link.size()));
    Le16(rest, 0);
    Le16(rest, 0);
    rest += link;
    std::string body;
    Le32(body, Crc(rest));
    return TestZipField(0x756e, body + rest);
}
