// The customisation import in the device sandbox on the board in use, with
// this machine's unzip: archives built byte by byte whose entries unzip makes
// into links or places outside /tmp/oem are refused whole; the import hands
// on no file reached through a link and burns nothing cut short; archives
// made the ordinary ways still import.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "process.h"
#include "random_bytes.h"
#include "sandbox.h"
#include "sandbox_board.h"
#include "sandbox_servers.h"
#include "temp_dir.h"
#include "text_match.h"
#include "zip_builder.h"

using namespace board_device;
namespace fs = std::filesystem;

namespace {

constexpr const char *kSecret = "/etc/nvr-secret";
constexpr const char *kSecretText = "SECRET:device-own\n";
constexpr const char *kUnpackLine = "mkdir -p /tmp/oem;unzip -o /tmp/custom.zip -d /tmp </dev/null";

TestZipEntry Entry(const std::string &name, const std::string &data, const std::string &centralExtra = {})
{
    TestZipEntry e;
    e.name = name;
    e.data = data;
    e.centralExtra = centralExtra;
    return e;
}

// A link declared in the Info-ZIP Unix field only: the attributes carry no
// file type, the data is the link's target.
TestZipEntry UnixFieldLink(const std::string &name, const std::string &target, uint16_t madeBy)
{
    TestZipEntry e = Entry(name, target, TestZipUnixField(0120777, target));
    e.madeBy = madeBy;
    e.externalAttr = 0;
    return e;
}

// A Unicode path field cut to len bytes, its head and the name behind it.
std::string CutUnicodePath(const std::string &stored, uint16_t len, const std::string &path)
{
    std::string whole = TestZipUnicodePath(stored, path);
    whole[2] = static_cast<char>(len);
    return whole;
}

const TestZipEntry kCfgInfo = Entry("oem/cfginfo.txt", "CFG:1\n");

// What stands at a path of the root, a link not followed: "link -> TARGET",
// "file", "directory" or "none".
std::string Kind(const Sandbox &sb, const std::string &inRoot)
{
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(sb.Host(inRoot), ec);
    if (fs::is_symlink(st)) {
        return "link -> " + fs::read_symlink(sb.Host(inRoot)).string();
    }
    return fs::is_regular_file(st) ? "file" : fs::is_directory(st) ? "directory" : "none";
}

}  // namespace

// Each archive first unpacked by the import's own unpack line alone, to show
// what unzip makes of it; then run through a whole update as the package's
// customisation record: refused, nothing of it unpacked or imported, the
// update gone on.
TEST(CustomImport, ArchivesUnzipUnpacksAsLinksOrElsewhereAreRefused)
{
    SANDBOX_REQUIRED();
    const std::string stored = "oem/zzzz";
    const struct {
        const char *name;
        std::vector<TestZipEntry> entries;  // besides oem/cfginfo.txt
        std::string made;                   // a path unzip makes of it
        std::string kind;                   // what it makes there
    } cases[] = {
        {"ManuInfoLinkMadeOnUnix", {UnixFieldLink("oem/manuinfo.txt", kSecret, 3 << 8 | 30)}, "/tmp/oem/manuinfo.txt",
         std::string("link -> ") + kSecret},
        {"BootLogoLinkMadeOnVms", {UnixFieldLink("oem/bootlogo_non.gz", kSecret, 2 << 8)}, "/tmp/oem/bootlogo_non.gz",
         std::string("link -> ") + kSecret},
        {"DirectoryLinkMadeOnBeOs", {UnixFieldLink("oem/l", "/etc", 16 << 8)}, "/tmp/oem/l", "link -> /etc"},
        // unzip takes the last valid Unicode path field, the check used to test the first.
        {"SecondUnicodePathParentDir",
         {Entry(stored, "evil\n", TestZipUnicodePath(stored, "oem/ok") + TestZipUnicodePath(stored, "../unicode_evil"))},
         "/tmp/unicode_evil", "file"},
        {"SecondUnicodePathAbsolute",
         {Entry(stored, "evil\n", TestZipUnicodePath(stored, "oem/ok") + TestZipUnicodePath(stored, "/tmp/uevil"))},
         "/tmp/tmp/uevil", "file"},
        {"SecondUnicodePathOtherCase",
         {Entry(stored, "evil\n", TestZipUnicodePath(stored, "oem/ok") + TestZipUnicodePath(stored, "OEM/x"))},
         "/tmp/OEM/x", "file"},
        // unzip reads the head of a cut field, and its name, from the bytes after it.
        {"UnicodePathCutTo1", {Entry(stored, "evil\n", CutUnicodePath(stored, 1, "../cut"))}, "/tmp/cut", "file"},
        {"UnicodePathCutTo3", {Entry(stored, "evil\n", CutUnicodePath(stored, 3, "../cut"))}, "/tmp/cut", "file"},
        {"UnicodePathCutTo4", {Entry(stored, "evil\n", CutUnicodePath(stored, 4, "../cut"))}, "/tmp/cut", "file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TestZipEntry> entries = {kCfgInfo};
        entries.insert(entries.end(), c.entries.begin(), c.entries.end());
        const std::string archive = TestZipArchive(entries);

        Sandbox plain(std::string("CustomImport.Refused.") + c.name + ".Unzip");
        plain.WriteFile("/tmp/custom.zip", archive);
        plain.WriteFile(kSecret, kSecretText);
        RunResult u = plain.Shell(kUnpackLine);
        EXPECT_EQ(Kind(plain, c.made), c.kind) << u.out << u.err;

        Sandbox sb(std::string("CustomImport.Refused.") + c.name);
        Images im;
        im.custom = archive;
        PrepareDevice(sb, im);
        sb.WriteFile(kSecret, kSecretText);
        RunResult r = sb.Run({Sandbox::kUpdate, "-local", kUsb, "uImage", "-loop", "-w"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const std::string log = sb.ReadFile("/var/log/update.log");
        EXPECT_TRUE(Has(log, "custom archive /tmp/custom.zip: entry '")) << log;
        EXPECT_TRUE(Has(log, ", not unpacked.\n")) << log;
        EXPECT_TRUE(Has(log, "tar file /tmp/custom.zip failed.\n")) << log;
        EXPECT_TRUE(Has(log, "load custom failed.\n")) << log;
        EXPECT_EQ(Kind(sb, c.made), "none");
        EXPECT_EQ(Kind(sb, "/tmp/oem/cfginfo.txt"), "none") << "nothing is unpacked";
        EXPECT_TRUE(ToolRuns(sb, "cfgimport").empty()) << "nothing of the archive is imported";
        EXPECT_EQ(ToolRuns(sb, "romburn"), std::vector<std::string>{"w /tmp/bootlogo_non.gz"}) << "the package's logo";
        EXPECT_EQ(sb.ReadMtd(4), Filled(im.kernel, kPart));
        EXPECT_TRUE(Has(r.out, "update uImage success!\n")) << r.out;
    }
}
