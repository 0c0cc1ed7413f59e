#include "language.h"

#include <cstdio>
#include <cstdlib>
#include <mxml.h>
#include <unistd.h>

#include "custom.h"
#include "log.h"
#include "raii.h"
#include "text.h"

// UPDATE_WriteLanguageCfg looks rows up by position, not by ulId, so inserting or moving a row
// changes the code written for other languages.
const LANGUAGE_INFO_S g_astLanguageTable[UPDATE_LANGUAGE_COUNT] = {
    {0, "ZH"},  {1, "EN"},  {2, "ZH_TW"}, {3, "JA"},  {4, "KO"},   {5, "FR"},   {6, "ES"},  {7, "RU"},
    {8, "DE"},  {9, "FA"},  {10, "PL"},   {11, "ID"}, {12, "TH"},  {13, "PT"},  {14, "AR"}, {15, "IW"},
    {16, "IT"}, {17, "EL"}, {18, "CS"},   {19, "TR"}, {20, "DA"},  {21, "NO"},  {22, "RO"}, {23, "DU"},
    {24, "SK"}, {23, "DU"}, {25, "HU"},   {26, "BUL"}, {27, "CRO"}, {28, "LV"}, {0, ""},    {0, ""},
};

namespace {

constexpr const char *DEVCAP_PATH = "/var/devcap/devcap.xml";
constexpr const char *CFGINFO_PATH = "/tmp/cfginfo.txt";
constexpr size_t CFG_LINE_LEN = 64;

// Deleting the root frees the whole tree, so nodes and strings taken from it must not be used
// after the UniqueXml is gone.
struct XmlDeleter {
    void operator()(mxml_node_t *pst) const { mxmlDelete(pst); }
};
using UniqueXml = std::unique_ptr<mxml_node_t, XmlDeleter>;

uint32_t ReadSupportMask(mxml_node_t *pstTree)
{
    mxml_node_t *pstNode = mxmlFindElement(pstTree, pstTree, "ACustomCfg", nullptr, nullptr, MXML_DESCEND);
    if (pstNode == nullptr) {
        UPDATE_LOGP("A custom node is NULL.\n");
        return 0;
    }
    const char *pszAttr = mxmlElementGetAttr(pstNode, "SupportLanguage");
    return pszAttr != nullptr ? UPDATE_StrToUl32(pszAttr, 10) : 0;
}

uint8_t ReadCurrentLanguage(mxml_node_t *pstTree)
{
    mxml_node_t *pstNode = mxmlFindElement(pstTree, pstTree, "CurLanguage", nullptr, nullptr, MXML_DESCEND);
    if (pstNode == nullptr) {
        UPDATE_LOGP("Current language node is NULL.\n");
        return UPDATE_LANGUAGE_NONE;
    }
    const char *pszText = mxmlGetText(pstNode, nullptr);
    if (pszText == nullptr) {
        return UPDATE_LANGUAGE_NONE;
    }
    // sscanf tells whether a number is there; its value is read as the 32-bit
    // device reads it, where beyond 32 bits it saturates instead of wrapping
    // to a small language number.
    unsigned ulProbe = 0;
    const uint32_t ulValue = UPDATE_StrToUl32(pszText, 10);
    if (sscanf(pszText, "%u", &ulProbe) != 1 || ulValue > 255) {
        UPDATE_LOGP("Failed to change current language(%s).\n", pszText);
        return UPDATE_LANGUAGE_NONE;
    }
    return static_cast<uint8_t>(ulValue);
}

}  // namespace

// The outputs are written only when the result is 0; on -1 the caller's values stay as they were.
int UPDATE_GetXmlLanguageFrom(const char *pszXmlPath, uint32_t *pulSupport, uint8_t *pucCurrent)
{
    if (access(pszXmlPath, F_OK) != 0) {
        UPDATE_LOGP("%s inexistence\n", pszXmlPath);
        return -1;
    }
    UniqueFile file(fopen(pszXmlPath, "r"));
    if (file == nullptr) {
        UPDATE_LOGP("Failed to open file(%s)\n", pszXmlPath);
        return -1;
    }
    // Without a type callback mxml loads values as text nodes, the kind that mxmlGetText reads.
    UniqueXml tree(mxmlLoadFile(nullptr, file.get(), MXML_NO_CALLBACK));
    file.reset();
    if (tree == nullptr) {
        UPDATE_LOGP("XmlNode is NULL.\n");
        return -1;
    }
    const uint32_t ulSupport = ReadSupportMask(tree.get());
    const uint8_t ucCurrent = ReadCurrentLanguage(tree.get());

    // One of the two values is enough to go on; only the lack of both is an error.
    if (ulSupport == 0 && ucCurrent == UPDATE_LANGUAGE_NONE) {
        UPDATE_LOGP("Default and support language are inexistence.\n");
        return -1;
    }
    // With mask 6, language 2 tests 6 & 4 and passes, while language 3 tests 6 & 8 and fails. The
    // count is compared first because shifting a 32-bit value by 32 or more is undefined.
    if (ulSupport != 0 && ucCurrent != UPDATE_LANGUAGE_NONE &&
        (ucCurrent >= UPDATE_LANGUAGE_COUNT || (ulSupport & (1u << ucCurrent)) == 0)) {
        UPDATE_LOGP("Default language(%u) is not in support language(%u).\n", static_cast<unsigned>(ucCurrent),
                    ulSupport);
        return -1;
    }
    *pulSupport = ulSupport;
    *pucCurrent = ucCurrent;
    return 0;
}

int UPDATE_GetXmlLanguage(uint32_t *pulSupport, uint8_t *pucCurrent)
{
    return UPDATE_GetXmlLanguageFrom(DEVCAP_PATH, pulSupport, pucCurrent);
}

int UPDATE_WriteLanguageCfg(const char *pszPath, uint8_t ucCurrent, uint32_t ulSupport)
{
    UniqueFile file(fopen(pszPath, "w"));
    if (file == nullptr) {
        UPDATE_LOGP("Failed to open %s.\n", pszPath);
        return -1;
    }
    // A cut file (a full /tmp) must never reach the importer: every write
    // and the close are checked.
    FILE *pst = file.get();
    bool bWritten = true;
    auto WriteRaw = [&](const char *psz) { bWritten = fwrite(psz, 1, 2, pst) == 2 && bWritten; };
    auto WriteLine = [&](const char *psz) {
        bWritten = fputs(psz, pst) >= 0 && bWritten;
        WriteRaw("\r\n");
    };
    WriteRaw("@@");
    WriteRaw("\r\n");
    WriteLine("E_CONFIG_VER:1.00");
    char szLine[CFG_LINE_LEN] = {};
    if (ucCurrent < UPDATE_LANGUAGE_COUNT) {
        snprintf(szLine, sizeof(szLine), "DEFAULT_LANGUAGE:%s", g_astLanguageTable[ucCurrent].szCode);
        WriteLine(szLine);
    }
    if (ulSupport != 0) {
        snprintf(szLine, sizeof(szLine), "SUPPORT_LANGUAGE:%x", ulSupport);
        WriteLine(szLine);
    }
    WriteRaw("$$");
    WriteRaw("\r\n");
    if (fclose(file.release()) != 0 || !bWritten) {
        UPDATE_LOGP("Failed to write %s.\n", pszPath);
        return -2;
    }
    return 0;
}

void UPDATE_LoadLanguageCfg()
{
    uint32_t ulSupport = 0;
    uint8_t ucCurrent = UPDATE_LANGUAGE_NONE;
    if (UPDATE_GetXmlLanguage(&ulSupport, &ucCurrent) != 0) {
        return;
    }
    UPDATE_LOGP("Get xml language default:%u, support:%d.\n", static_cast<unsigned>(ucCurrent),
                static_cast<int>(ulSupport));
    const int lWritten = UPDATE_WriteLanguageCfg(CFGINFO_PATH, ucCurrent, ulSupport);
    if (lWritten == -1) {
        return;
    }
    // A file that failed its writes is removed unimported.
    if (lWritten == 0) {
        int lRet = UPDATE_LoadCfgInfo(CFGINFO_PATH);
        if (lRet != 0) {
            UPDATE_LOGP("Failed to load %s, %ld.\n", CFGINFO_PATH, static_cast<long>(lRet));
        }
    }
    (void)system("rm -f /tmp/cfginfo.txt");
}
