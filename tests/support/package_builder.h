// Builds firmware package files for tests: head text, compatibility list,
// record table and data area, with the package CRC in head field 3.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct TestPackageRecord {
    std::string name;
    std::string data;          // sub-image bytes; empty gives FileLength 0 (absent image)
    uint32_t flashOffset = 0;  // FlashOffset of the record
};

struct TestPackageSpec {
    // Head fields joined by '$'. Field 3 is replaced by the package CRC
    // (decimal); the list is padded with empty fields up to it.
    std::vector<std::string> head = {"V1.0.0", "", "V1.0.0"};
    std::vector<std::string> compat;          // board types, joined by '$'
    std::vector<TestPackageRecord> records;   // at most 14 fit the head area
    bool wrongCrc = false;                    // write the right CRC plus one
    bool crcField = true;                     // false: leave head field 3 as given
    std::optional<uint32_t> recordCount;      // count word to write instead of records.size()
};

struct TestPackage {
    bool ok = false;                 // false when the spec does not fit or the file could not be written
    std::vector<uint32_t> offsets;   // FileOffset of each record, in order
    uint32_t crc = 0;                // the right CRC of the data area
    uint64_t size = 0;               // file size in bytes
};

// CRC-32/MPEG-2 over bytes, computed bit by bit (independent of the engine's table).
uint32_t TestPackageCrc(const std::string &bytes, uint32_t crc = 0xFFFFFFFFu);

// Writes the package to path (created or truncated).
TestPackage WriteTestPackage(const std::string &path, const TestPackageSpec &spec);
