// The entry list of customisation archives made by zip, read before unpacking.
#include <gtest/gtest.h>

#include <string>

#include "custom_archive.h"
#include "process.h"
#include "scratch_log.h"
#include "temp_dir.h"
#include "text_match.h"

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
