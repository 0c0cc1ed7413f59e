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
        EXPECT_TRUE(sb.ReadMtd(4) == Filled(im.kernel, kPart)) << "the kernel written";
        EXPECT_TRUE(Has(r.out, "update uImage success!\n")) << r.out;
    }
}

namespace {

// An archive with all four files, each a regular file.
std::string WholeArchive(const std::string &res = "res\n")
{
    return TestZipArchive({Entry("oem/manuinfo.txt", "MODEL:NVR-X\n"), kCfgInfo,
                           Entry("oem/bootlogo_non.gz", "logo\n"), Entry("oem/res.zip", res)});
}

const std::string kManuImport = "/tmp/oem/manuinfoTmp.txt ManuInfo";
const std::string kCfgImport = "/tmp/oem/cfginfo.txt CfgInfo";
const std::string kLogoBurn = "w /tmp/bootlogo_non.gz";  // the package's logo, then the archive's
const std::string kResBurn = "w /tmp/res_compress.tar.gz";

}  // namespace

// A second line behind the archive check: an unzip in front of the real one
// leaves a link or a pipe where the import takes a file from /tmp/oem. No
// file is opened, moved or handed on through it; the others still are.
TEST(CustomImport, ImportFollowsNoLink)
{
    SANDBOX_REQUIRED();
    const struct {
        const char *name;
        std::string plant;  // shell lines after the real unzip
        std::vector<std::string> imports, burns;
        std::string logLine;
    } cases[] = {
        {"ManuInfoLink", "ln -sf /etc/nvr-secret /tmp/oem/manuinfo.txt", {kCfgImport},
         {kLogoBurn, kLogoBurn, kResBurn}, "/tmp/oem/manuinfo.txt is not a regular file, not used.\n"},
        {"ManuInfoPipe", "rm /tmp/oem/manuinfo.txt && mkfifo /tmp/oem/manuinfo.txt", {kCfgImport},
         {kLogoBurn, kLogoBurn, kResBurn}, "/tmp/oem/manuinfo.txt is not a regular file, not used.\n"},
        {"CfgInfoLink", "ln -sf /etc/nvr-secret /tmp/oem/cfginfo.txt", {kManuImport},
         {kLogoBurn, kLogoBurn, kResBurn}, "/tmp/oem/cfginfo.txt is not a regular file, not used.\n"},
        {"BootLogoLink", "ln -sf /etc/nvr-secret /tmp/oem/bootlogo_non.gz", {kManuImport, kCfgImport},
         {kLogoBurn, kResBurn}, "/tmp/oem/bootlogo_non.gz is not a regular file, not used.\n"},
        {"ResourceLink", "ln -sf /etc/nvr-secret /tmp/oem/res.zip", {kManuImport, kCfgImport},
         {kLogoBurn, kLogoBurn}, "/tmp/oem/res.zip is not a regular file, not used.\n"},
        {"OemDirectoryLink", "mv /tmp/oem /tmp/oem-real && ln -s /tmp/oem-real /tmp/oem", {}, {kLogoBurn},
         "tar file /tmp/custom.zip failed.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb(std::string("CustomImport.FollowsNoLink.") + c.name);
        Images im;
        im.custom = WholeArchive();
        PrepareDevice(sb, im);
        sb.WriteFile(kSecret, kSecretText);
        sb.WriteFile("/usr/sbin/unzip", "#!/bin/sh\n/usr/bin/unzip \"$@\" || exit\n" + c.plant + "\n", 0755);

        RunResult r = sb.Run({Sandbox::kUpdate, "-local", kUsb, "uImage", "-loop", "-w"}, {}, 60);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(Has(sb.ReadFile("/var/log/update.log"), c.logLine)) << sb.ReadFile("/var/log/update.log");
        EXPECT_EQ(ToolRuns(sb, "cfgimport"), c.imports);
        EXPECT_EQ(ToolRuns(sb, "romburn"), c.burns);
        for (size_t run = 1; run <= c.burns.size(); run++) {
            const std::string name = c.burns[run - 1] == kResBurn ? "res_compress.tar.gz" : "bootlogo_non.gz";
            EXPECT_NE(ToolFileCopy(sb, "romburn", static_cast<int>(run), name), kSecretText) << run;
        }
        for (size_t run = 1; run <= c.imports.size(); run++) {
            EXPECT_FALSE(Has(ToolFileCopy(sb, "cfgimport", static_cast<int>(run),
                                          c.imports[run - 1] == kCfgImport ? "cfginfo.txt" : "manuinfoTmp.txt"),
                             "SECRET"));
        }
        EXPECT_EQ(sb.ReadFile(kSecret), kSecretText);
        EXPECT_TRUE(sb.ReadMtd(4) == Filled(im.kernel, kPart)) << "the kernel written";
    }
}

// With the RAM /tmp full part-way through the pack of res.zip, tar fails:
// the cut archive is not burnt, the failure logged and printed, and the
// update goes on as after any failure of the customisation.
TEST(CustomImport, ResourcePackCutByAFullTmpIsNotBurnt)
{
    SANDBOX_REQUIRED();
    Sandbox sb;
    const size_t res = 4u << 20;  // incompressible, so its pack is as large
    Images im;
    im.custom = WholeArchive(RandomBytes(res, 19));
    PrepareDevice(sb, im);
    // /tmp holds the two copies of the executable (memupdate, busybox), the
    // archive and the unpacked res.zip when the pack starts: room for half of it.
    const uint64_t exe = fs::file_size(sb.Host(Sandbox::kUpdate));
    sb.AddTmpfs("/tmp", 2 * exe + 2 * res + res / 2);

    RunResult r = sb.Run({Sandbox::kUpdate, "-local", kUsb, "uImage", "-loop", "-w"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.err, "No space left on device")) << r.err;
    EXPECT_TRUE(Has(r.out, "tar file /tmp/oem/res.zip failed.\n")) << r.out;
    const std::string log = sb.ReadFile("/var/log/update.log");
    EXPECT_TRUE(Has(log, "tar file /tmp/oem/res.zip failed.\n")) << log;
    EXPECT_TRUE(Has(log, "UPDATE_LoadLogoFile res.zip failed.\n")) << log;
    EXPECT_EQ(ToolRuns(sb, "romburn"), (std::vector<std::string>{kLogoBurn, kLogoBurn})) << "nothing of the pack burnt";
    EXPECT_EQ(ToolRuns(sb, "cfgimport"), (std::vector<std::string>{kManuImport, kCfgImport}));
    EXPECT_TRUE(Has(r.out, "update uImage success!\n")) << r.out;
    EXPECT_TRUE(sb.ReadMtd(4) == Filled(im.kernel, kPart)) << "the kernel written";
}

// Archives made the ordinary ways import whole: by zip, with and without
// directory entries, stored or deflated, with data descriptors, blanks in
// names; by python's zipfile.
TEST(CustomImport, OrdinaryArchivesAreImported)
{
    SANDBOX_REQUIRED();
    const std::string tree = "mkdir -p oem/sub && echo MODEL:NVR-X > oem/manuinfo.txt && echo CFG:1 > oem/cfginfo.txt && "
                             "echo logo > oem/bootlogo_non.gz && seq 2000 > oem/res.zip && echo x > 'oem/sub/a b' && ";
    const struct {
        const char *name;
        std::string make;  // shell lines in the work directory that leave custom.zip there
    } cases[] = {
        {"ZipWithDirectories", "zip -qr custom.zip oem"},
        {"ZipWithoutDirectories", "zip -qrD custom.zip oem"},
        {"ZipStored", "zip -qr0 custom.zip oem"},
        {"ZipDataDescriptors", "zip -qr - oem | cat > custom.zip"},
        {"PythonZipfile", "/usr/bin/python3 -c 'import os, zipfile\n"
                          "with zipfile.ZipFile(\"custom.zip\", \"w\", zipfile.ZIP_DEFLATED) as z:\n"
                          "    for d, _, fs in os.walk(\"oem\"):\n"
                          "        z.write(d)\n"
                          "        for f in fs: z.write(os.path.join(d, f))'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb(std::string("CustomImport.Ordinary.") + c.name);
        TempDir work;
        ASSERT_EQ(RunProcess({"/bin/sh", "-c", "cd '" + work.Path() + "' && " + tree + c.make}).status, 0);
        Images im;
        im.custom = TempDir::Read(work.File("custom.zip"));
        PrepareDevice(sb, im);

        RunResult r = sb.Run({Sandbox::kUpdate, "-local", kUsb, "uImage", "-loop", "-w"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_FALSE(Has(sb.ReadFile("/var/log/update.log"), "failed")) << sb.ReadFile("/var/log/update.log");
        EXPECT_EQ(ToolRuns(sb, "cfgimport"), (std::vector<std::string>{kManuImport, kCfgImport}));
        EXPECT_EQ(ToolFileCopy(sb, "cfgimport", 2, "cfginfo.txt"), "CFG:1\n");
        EXPECT_EQ(ToolRuns(sb, "romburn"), (std::vector<std::string>{kLogoBurn, kLogoBurn, kResBurn}));
        EXPECT_EQ(ToolFileCopy(sb, "romburn", 2, "bootlogo_non.gz"), "logo\n");
        EXPECT_EQ(sb.ReadFile("/tmp/oem/sub/a b"), "x\n");
    }
}
