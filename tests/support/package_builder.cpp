/*
 * Lays out a package in memory and then writes it: a 4096-byte head area followed by the data of
 * the records back to back. The data is assembled first because the head area needs its CRC and
 * the file offset of each record. A spec that does not fit returns with ok still false before the
 * file is opened, so a file already at that path is left as it was.
 */
#include "package_builder.h"

#include <cstring>
#include <fstream>

namespace {

constexpr size_t kHeadSize = 256;
constexpr size_t kCompatOffset = 256;
constexpr size_t kCompatSize = 1792;
constexpr size_t kCountOffset = 2048;
constexpr size_t kTableOffset = 2052;
constexpr size_t kRecordSize = 144;
constexpr size_t kDataOffset = 4096;

void PutLe32(std::string &buf, size_t pos, uint32_t value)
{
    // Lowest byte first whatever the host's byte order: 0x1234 is stored as 34 12 00 00.
    for (int i = 0; i < 4; ++i) {
        buf[pos + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

std::string Join(const std::vector<std::string> &fields)
{
    std::string out;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i != 0) {
            out += '$';
        }
        out += fields[i];
    }
    return out;
}

}  // namespace

uint32_t TestPackageCrc(const std::string &bytes, uint32_t crc)
{
    for (unsigned char c : bytes) {
        // Each byte enters at the top and bits leave from bit 31. Nothing is inverted at the end,
        // so a result passed back in as crc continues over further bytes.
        crc ^= static_cast<uint32_t>(c) << 24;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
        }
    }
    return crc;
}

TestPackage WriteTestPackage(const std::string &path, const TestPackageSpec &spec)
{
    TestPackage result;
    // The table has 4096 - 2052 = 2044 bytes: 14 records take 2016, and a 15th would run into the
    // data.
    if (kTableOffset + spec.records.size() * kRecordSize > kDataOffset) {
        return result;
    }
    std::string data;
    for (const auto &rec : spec.records) {
        // Offsets count from the start of the file: data of 10 and 5 bytes lands at 4096 and 4106.
        result.offsets.push_back(static_cast<uint32_t>(kDataOffset + data.size()));
        data += rec.data;
    }
    result.crc = TestPackageCrc(data);

    std::vector<std::string> head = spec.head;
    if (spec.crcField) {
        if (head.size() < 4) {
            head.resize(4);
        }
        // Only the text gets the wrong value; result.crc stays right for the test to compare with.
        head[3] = std::to_string(spec.wrongCrc ? result.crc + 1 : result.crc);
    }
    std::string headText = Join(head);
    std::string compatText = Join(spec.compat);
    if (headText.size() > kHeadSize || compatText.size() > kCompatSize) {
        return result;
    }

    std::string area(kDataOffset, '\0');
    std::memcpy(&area[0], headText.data(), headText.size());
    std::memcpy(&area[kCompatOffset], compatText.data(), compatText.size());
    PutLe32(area, kCountOffset, spec.recordCount.value_or(static_cast<uint32_t>(spec.records.size())));
    for (size_t i = 0; i < spec.records.size(); ++i) {
        const auto &rec = spec.records[i];
        size_t pos = kTableOffset + i * kRecordSize;
        // The area is already zero, so a short name ends in zeros; one of 128 bytes or more fills
        // the field without a terminator.
        std::memcpy(&area[pos], rec.name.data(), std::min<size_t>(rec.name.size(), 128));
        PutLe32(area, pos + 128, static_cast<uint32_t>(rec.data.size()));
        PutLe32(area, pos + 132, result.offsets[i]);
        PutLe32(area, pos + 136, rec.flashOffset);
    }

    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(area.data(), static_cast<std::streamsize>(area.size()));
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.close();
    // Closing first flushes the stream, so a late write error shows here too.
    result.ok = static_cast<bool>(out);
    result.size = area.size() + data.size();
    return result;
}
