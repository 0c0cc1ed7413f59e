// Zip archives built byte by byte, so that a test can give an entry header
// fields, attributes and extra fields that no archiver would write. Entries
// are stored (not compressed); the archive has one end record, no comment.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TestZipEntry {
    std::string name;
    std::string data;
    uint16_t madeBy = 3 << 8 | 30;           // Unix, zip 3.0
    uint32_t externalAttr = 0100644u << 16;  // the Unix mode in the high 16 bits
    std::string centralExtra;                // extra fields of the central header
    std::string localExtra;                  // and of the local header
    uint16_t flags = 0;
};

std::string TestZipArchive(const std::vector<TestZipEntry> &entries);

// One extra field: its ID and length, then the body.
std::string TestZipField(uint16_t id, const std::string &body);
// A Unicode path field (0x7075) for an entry stored as storedName.
std::string TestZipUnicodePath(const std::string &storedName, const std::string &path, uint8_t version = 1);
// An Info-ZIP Unix field (0x756e): CRC, mode, link length, uid, gid, link.
std::string TestZipUnixField(uint16_t mode, const std::string &link = {});
