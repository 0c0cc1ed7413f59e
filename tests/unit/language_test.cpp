// Reading the language settings and writing the config-info file.
#include <gtest/gtest.h>

#include <string>

#include "language.h"
#include "temp_dir.h"

TEST(Language, TableEdges)
{
    // Index and ulId drift apart further down the table: entry 25 has id 23 and entry 29 has id
    // 28, so one cannot replace the other. Entry 31 exists but has an empty code.
    EXPECT_STREQ(g_astLanguageTable[5].szCode, "FR");
    EXPECT_STREQ(g_astLanguageTable[25].szCode, "DU");
    EXPECT_EQ(g_astLanguageTable[25].ulId, 23u);
    EXPECT_EQ(g_astLanguageTable[29].ulId, 28u);
    EXPECT_STREQ(g_astLanguageTable[29].szCode, "LV");
    EXPECT_STREQ(g_astLanguageTable[31].szCode, "");
}

TEST(Language, ReadAndWrite)
{
    struct Case {
        const char *xml;  // null: no file
        int ret;
        std::string file;  // config-info file written from what was read
    } cases[] = {
        {nullptr, -1, ""},
        {"<a><ACustomCfg SupportLanguage=\"3\"/></a>", 0, "@@\r\nE_CONFIG_VER:1.00\r\nSUPPORT_LANGUAGE:3\r\n$$\r\n"},
        {"<a><CurLanguage>5</CurLanguage></a>", 0, "@@\r\nE_CONFIG_VER:1.00\r\nDEFAULT_LANGUAGE:FR\r\n$$\r\n"},
        {"<a><ACustomCfg SupportLanguage=\"3\"/><CurLanguage>2</CurLanguage></a>", -1, ""},
        {"<a><ACustomCfg SupportLanguage=\"4294967295\"/><CurLanguage>40</CurLanguage></a>", -1, ""},
        {"<a><CurLanguage>40</CurLanguage></a>", 0, "@@\r\nE_CONFIG_VER:1.00\r\n$$\r\n"},
        {"<a><ACustomCfg SupportLanguage=\"3221225472\"/><b><CurLanguage>31</CurLanguage></b></a>", 0,
         "@@\r\nE_CONFIG_VER:1.00\r\nDEFAULT_LANGUAGE:\r\nSUPPORT_LANGUAGE:c0000000\r\n$$\r\n"},
        {"<a><ACustomCfg SupportLanguage=\"3\"/><CurLanguage>300</CurLanguage></a>", 0,
         "@@\r\nE_CONFIG_VER:1.00\r\nSUPPORT_LANGUAGE:3\r\n$$\r\n"},
        {"<a><CurLanguage>abc</CurLanguage></a>", -1, ""},
        {"<a><ACustomCfg/><CurLanguage></CurLanguage></a>", -1, ""},
        // Read as the 32-bit device reads it: beyond 32 bits the mask saturates.
        {"<a><ACustomCfg SupportLanguage=\"4294967297\"/></a>", 0,
         "@@\r\nE_CONFIG_VER:1.00\r\nSUPPORT_LANGUAGE:ffffffff\r\n$$\r\n"},
        {"<a><ACustomCfg SupportLanguage=\"4294967296\"/></a>", 0,
         "@@\r\nE_CONFIG_VER:1.00\r\nSUPPORT_LANGUAGE:ffffffff\r\n$$\r\n"},
        {"<a><ACustomCfg SupportLanguage=\"-4294967297\"/><CurLanguage>0</CurLanguage></a>", 0,
         "@@\r\nE_CONFIG_VER:1.00\r\nDEFAULT_LANGUAGE:ZH\r\nSUPPORT_LANGUAGE:ffffffff\r\n$$\r\n"},
        {"<a><ACustomCfg SupportLanguage=\"-2\"/></a>", 0,
         "@@\r\nE_CONFIG_VER:1.00\r\nSUPPORT_LANGUAGE:fffffffe\r\n$$\r\n"},
        {"<a><ACustomCfg SupportLanguage=\"32\"/><CurLanguage>4294967301</CurLanguage></a>", 0,
         "@@\r\nE_CONFIG_VER:1.00\r\nSUPPORT_LANGUAGE:20\r\n$$\r\n"},
        {"<a><ACustomCfg SupportLanguage=\"34\"/><CurLanguage>5</CurLanguage></a>", 0,
         "@@\r\nE_CONFIG_VER:1.00\r\nDEFAULT_LANGUAGE:FR\r\nSUPPORT_LANGUAGE:22\r\n$$\r\n"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        std::string xml = c.xml != nullptr ? dir.Write("devcap.xml", c.xml) : dir.File("devcap.xml");
        uint32_t mask = 77;
        uint8_t lang = 7;
        ASSERT_EQ(UPDATE_GetXmlLanguageFrom(xml.c_str(), &mask, &lang), c.ret) << (c.xml ? c.xml : "none");
        if (c.ret != 0) {
            EXPECT_EQ(mask, 77u);  // untouched
            EXPECT_EQ(lang, 7);
            continue;
        }
        std::string out = dir.File("cfginfo.txt");
        ASSERT_EQ(UPDATE_WriteLanguageCfg(out.c_str(), lang, mask), 0);
        EXPECT_EQ(TempDir::Read(out), c.file) << c.xml;
    }
    // Every write fails there: the buffered text is lost at the close.
    EXPECT_EQ(UPDATE_WriteLanguageCfg("/dev/full", 5, 34), -2);
    TempDir dir;
    EXPECT_EQ(UPDATE_WriteLanguageCfg(dir.File("no-such-dir/cfginfo.txt").c_str(), 5, 34), -1);
}
