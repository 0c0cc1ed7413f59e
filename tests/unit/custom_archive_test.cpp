// The entry list of customisation archives, made by zip and python's zipfile
// or built byte by byte, read before unpacking.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "custom_archive.h"
#include "process.h"
#include "scratch_log.h"
#include "temp_dir.h"
#include "text_match.h"
#include "zip_builder.h"

namespace {

struct Archive {
    const char *name;
    std::string make;   // shell lines in an empty directory that leave a.zip there
    std::string patch;  // a name as zip stores it, replaced by one of the same length
    std::string bad;
    bool centralOnly;   // patch the central directory's copy only
    std::string why;    // the reason logged; empty: accepted
};

const std::string kZip = "zip -q a.zip ";

}  // namespace

TEST(CustomArchive, OnlyEntriesInsideTheTopDirectoryPass)
{
    const Archive cases[] = {
        {"whole directory", "mkdir -p oem/d && echo 1 > oem/d/f && echo 2 > 'oem/a b' && zip -qr a.zip oem", "", "",
         false, ""},
        {"without directory entries", "mkdir -p oem/d && echo 1 > oem/d/f && zip -qrD a.zip oem", "", "", false, ""},
        {"stored", "mkdir -p oem/d && seq 1000 > oem/d/f && zip -qr0 a.zip oem", "", "", false, ""},
        {"deflated", "mkdir -p oem/d && seq 1000 > 'oem/d/a b' && zip -qr9 a.zip oem", "", "", false, ""},
        {"data descriptors", "mkdir -p oem/d && seq 1000 > oem/d/f && zip -qr - oem | cat > a.zip", "", "", false, ""},
        {"python zipfile",
         "mkdir -p oem/d && seq 1000 > oem/d/f && /usr/bin/python3 -c 'import zipfile\n"
         "with zipfile.ZipFile(\"a.zip\", \"w\", zipfile.ZIP_DEFLATED) as z:\n"
         "    z.write(\"oem\"); z.write(\"oem/d\"); z.write(\"oem/d/f\"); z.writestr(\"oem/a b\", \"x\")\n"
         "    z.writestr(\"oem/s\", \"y\", zipfile.ZIP_STORED)'",
         "", "", false, ""},
        {"parent", "mkdir zz && echo 1 > zz/x && " + kZip + "zz/x", "zz/x", "../x", false, "is outside"},
        {"absolute", "mkdir zetc && echo 1 > zetc/x && " + kZip + "zetc/x", "zetc/x", "/etc/x", false, "is outside"},
        {"parent below oem", "mkdir -p oem/zz/zz && echo 1 > oem/zz/zz/x && " + kZip + "oem/zz/zz/x", "oem/zz/zz/x",
         "oem/../../x", false, "parent directory"},
        {"parent at the end", "mkdir -p oem/zz && " + kZip + "oem/zz", "oem/zz", "oem/..", false, "parent directory"},
        {"current dir first", "mkdir -p z/oem && echo 1 > z/oem/x && " + kZip + "z/oem/x", "z/oem/x", "./oem/x", false,
         "is outside"},
        {"file at the top", "echo 1 > busybox && " + kZip + "busybox", "", "", false, "is outside"},
        {"file named like the directory", "echo 1 > oem && " + kZip + "oem", "", "", false, "is outside"},
        {"prefix of another directory", "mkdir oemx && echo 1 > oemx/y && " + kZip + "oemx/y", "", "", false,
         "is outside"},
        {"symbolic link", "mkdir oem && ln -s /etc oem/l && zip -qy a.zip oem/l", "", "", false, "symbolic link"},
        {"newline", "mkdir oem && echo 1 > oem/aXb && " + kZip + "oem/aXb", "oem/aXb", "oem/a\nb", false,
         "character"},
        {"backslash", "mkdir -p oem/zz && echo 1 > oem/zz/x && " + kZip + "oem/zz/x", "oem/zz/x", "oem\\..\\x", false,
         "character"},
        {"encrypted", "mkdir oem && echo 1 > oem/x && zip -q -P secret a.zip oem/x", "", "", false, "encrypted"},
        {"local name differs", "mkdir -p oem zz && echo 1 > zz/x && " + kZip + "zz/x", "zz/x", "oem/", true,
         "local header"},
        {"no zip at all", "echo not a zip > a.zip", "", "", false, "no entry list"},
        {"empty file", ": > a.zip", "", "", false, "no entry list"},
        {"cut short", "mkdir oem && echo 1 > oem/x && " + kZip + "oem/x && truncate -s -5 a.zip", "", "", false,
         "no entry list"},
    };
    for (const Archive &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_EQ(RunProcess({"/bin/sh", "-c", "cd '" + dir.Path() + "' && " + c.make}).status, 0);
        if (!c.patch.empty()) {
            std::string zip = TempDir::Read(dir.File("a.zip"));
            size_t pos = c.centralOnly ? zip.rfind(c.patch) : zip.find(c.patch);
            for (; pos != std::string::npos; pos = c.centralOnly ? std::string::npos : zip.find(c.patch, pos)) {
                zip.replace(pos, c.patch.size(), c.bad);
            }
            dir.Write("a.zip", zip);
        }
        ScratchLog scratch;
        ASSERT_TRUE(scratch.Opened());
        const int ret = UPDATE_CheckCustomArchive(dir.File("a.zip").c_str(), "oem");
        const std::string log = scratch.Text();
        EXPECT_EQ(ret, c.why.empty() ? 0 : -1) << log;
        EXPECT_EQ(Has(log, "not unpacked"), !c.why.empty()) << log;
        EXPECT_TRUE(Has(log, c.why)) << log;
    }
    // A missing archive is refused the same way.
    EXPECT_EQ(UPDATE_CheckCustomArchive("/nonexistent/custom.zip", "oem"), -1);
}

namespace {

// Extra fields by their ID, as zip, unzip and other archivers write them.
std::string Field(uint16_t id, size_t len) { return TestZipField(id, std::string(len, '\0')); }
std::string UnicodePath(const std::string &path) { return TestZipUnicodePath("oem/zzzz", path); }
// A Unicode path field cut to len bytes, the rest of its head and a name behind it.
std::string CutUnicodePath(uint16_t len)
{
    std::string whole = TestZipUnicodePath("oem/zzzz", "../cut");
    whole[2] = static_cast<char>(len);
    return whole;
}
const std::string kZipTimes = TestZipField(0x5455, std::string("\x03\0\0\0\0\0\0\0\0", 9));
const std::string kZipOwner = TestZipField(0x7875, std::string("\x01\x04\0\0\0\0\x04\0\0\0\0", 11));

struct Built {
    const char *name;
    std::vector<TestZipEntry> entries;
    std::string why;  // the reason logged; empty: accepted
};

TestZipEntry Entry(const std::string &name, const std::string &centralExtra, const std::string &localExtra = {})
{
    TestZipEntry e;
    e.name = name;
    e.data = "data\n";
    e.centralExtra = centralExtra;
    e.localExtra = localExtra;
    return e;
}

// An entry whose data would be a link's target.
TestZipEntry Unix(const std::string &name, uint16_t madeBy, uint32_t externalAttr, const std::string &centralExtra)
{
    TestZipEntry e = Entry(name, centralExtra);
    e.data = "/etc/passwd";
    e.madeBy = madeBy;
    e.externalAttr = externalAttr;
    return e;
}

}  // namespace

// unzip takes an entry's name and file type from its extra fields too: each
// field is read as unzip reads it, and one that the check cannot settle (cut
// short, given twice, of a kind it does not know) refuses the archive.
TEST(CustomArchive, ExtraFieldsAreReadAsUnzipReadsThem)
{
    const std::string link = TestZipUnixField(0120777, "/etc/passwd");
    const Built cases[] = {
        {"as zip writes them", {Entry("oem/a", kZipTimes + kZipOwner, kZipTimes + kZipOwner)}, ""},
        {"zip64, NTFS times, Unicode comment", {Entry("oem/a", Field(0x0001, 8) + Field(0x000a, 32) + Field(0x6375, 5))},
         ""},
        {"old Unix fields", {Entry("oem/a", Field(0x5855, 8) + Field(0x7855, 4))}, ""},
        {"Unicode path below oem", {Entry("oem/zzzz", UnicodePath("oem/x"), UnicodePath("oem/x"))}, ""},
        {"Unix field of a file", {Unix("oem/a", 3 << 8, 0, TestZipUnixField(0100644))}, ""},
        {"Unix field of a directory", {Unix("oem/d/", 3 << 8, 0, TestZipUnixField(040755))}, ""},
        {"no file type anywhere", {Unix("oem/a", 0, 0, "")}, ""},
        // A link from the Unix field, the attributes giving no file type.
        {"Unix field link, made on Unix", {Unix("oem/l", 3 << 8, 0, link)}, "symbolic link"},
        {"Unix field link, made on MS-DOS", {Unix("oem/l", 0, 0, link)}, "symbolic link"},
        {"Unix field link, made on VMS", {Unix("oem/l", 2 << 8, 0, link)}, "symbolic link"},
        {"Unix field link, attributes a file", {Unix("oem/l", 3 << 8, 0100644u << 16, link)}, "symbolic link"},
        {"Unix field link without its target", {Unix("oem/l", 3 << 8, 0, TestZipUnixField(0120777))},
         "symbolic link"},
        {"Unix field link in the local header", {Entry("oem/l", "", link)}, "symbolic link"},
        {"Unix field link after a file's", {Unix("oem/l", 3 << 8, 0, TestZipUnixField(0100644) + link)}, "twice"},
        {"Unix field cut to its mode", {Unix("oem/l", 3 << 8, 0, TestZipField(0x756e, std::string("\0\0\0\0\xff\xa1", 6)))},
         "cut short"},
        {"Unix field of a pipe", {Unix("oem/p", 3 << 8, 0, TestZipUnixField(010644))}, "regular file"},
        {"attributes of a pipe", {Unix("oem/p", 3 << 8, 010644u << 16, "")}, "regular file"},
        {"attributes of a device", {Unix("oem/c", 3 << 8, 020644u << 16, "")}, "regular file"},
        // unzip takes the last valid Unicode path field.
        {"second Unicode path outside", {Entry("oem/zzzz", UnicodePath("oem/x") + UnicodePath("../x"))}, "twice"},
        {"second Unicode path absolute", {Entry("oem/zzzz", UnicodePath("oem/x") + UnicodePath("/tmp/x"))}, "twice"},
        {"second Unicode path other case", {Entry("oem/zzzz", UnicodePath("oem/x") + UnicodePath("OEM/x"))}, "twice"},
        {"Unicode path outside in the local header", {Entry("oem/zzzz", "", UnicodePath("../x"))}, "is outside"},
        {"Unicode path without a name", {Entry("oem/zzzz", UnicodePath(""))}, "is outside"},
        // unzip reads the head of a cut Unicode path field, and its name, from the bytes after it.
        {"Unicode path cut to 0", {Entry("oem/zzzz", CutUnicodePath(0))}, "cut short"},
        {"Unicode path cut to 1", {Entry("oem/zzzz", CutUnicodePath(1))}, "cut short"},
        {"Unicode path cut to 4", {Entry("oem/zzzz", CutUnicodePath(4))}, "cut short"},
        {"Unicode path cut in the local header", {Entry("oem/zzzz", "", CutUnicodePath(3))}, "cut short"},
        {"field longer than the extra area", {Entry("oem/a", kZipTimes.substr(0, 8))}, "cut short"},
        {"bytes after the last field", {Entry("oem/a", kZipTimes + "\x75\x70")}, "cut short"},
        {"a field twice", {Entry("oem/a", kZipTimes + kZipTimes)}, "twice"},
        {"Acorn file type, which unzip adds to the name", {Entry("oem/a", Field(0x4341, 20))}, "unknown kind"},
        {"PKWARE Unix field", {Entry("oem/a", Field(0x000d, 12))}, "unknown kind"},
        {"unknown field in the local header", {Entry("oem/a", "", Field(0x2605, 10))}, "unknown kind"},
    };
    for (const Built &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.Write("a.zip", TestZipArchive(c.entries));
        ScratchLog scratch;
        ASSERT_TRUE(scratch.Opened());
        const int ret = UPDATE_CheckCustomArchive(path.c_str(), "oem");
        const std::string log = scratch.Text();
        EXPECT_EQ(ret, c.why.empty() ? 0 : -1) << log;
        EXPECT_EQ(Has(log, "not unpacked"), !c.why.empty()) << log;
        EXPECT_TRUE(Has(log, c.why)) << log;
    }
}
