#include "cmdline.h"

#include <cstring>
#include <string>
#include <string_view>

#include "board.h"
#include "build_config.h"
#include "text.h"

namespace {

// Several spellings share one value, so the switch in the parser handles an action once. The image
// words all map to Kind and differ only in the bits of their row.
enum class Opt {
    Version,
    InnerVersion,
    Debug,
    Help,
    Tftp,
    Ftp,
    Local,
    Skyfile,
    Check,
    Reboot,
    Wait,
    Force,
    Path,
    Kind,
    Loop,
    User,
    Password,
    Fix,
    Zero,
    One,
};

// takesValue steers both the parser and the password check; a row that sets it makes both of them
// swallow the following word.
struct OptRow {
    std::string_view word;
    Opt opt;
    bool takesValue;
    uint32_t kind;  // image-kind bits for Opt::Kind
};

// In the order the rows are compared; the first match wins.
constexpr OptRow g_astRows[] = {
    {"-version", Opt::Version, false, 0},
    {"-ver", Opt::Version, false, 0},
    {"-v", Opt::Version, false, 0},
    {"-i", Opt::InnerVersion, false, 0},
    {"-innerversion", Opt::InnerVersion, false, 0},
    {"-d", Opt::Debug, false, 0},
    {"-debug", Opt::Debug, false, 0},
    {"-help", Opt::Help, false, 0},
    {"-h", Opt::Help, false, 0},
    {"-tftp", Opt::Tftp, true, 0},
    {"-ftp", Opt::Ftp, true, 0},
    {"-local", Opt::Local, true, 0},
    {"-skyfile", Opt::Skyfile, true, 0},
    {"-check", Opt::Check, false, 0},
    {"-c", Opt::Check, false, 0},
    {"-reboot", Opt::Reboot, false, 0},
    {"-r", Opt::Reboot, false, 0},
    {"-wait", Opt::Wait, false, 0},
    {"-w", Opt::Wait, false, 0},
    {"-force", Opt::Force, false, 0},
    {"-f", Opt::Force, false, 0},
    {"-path", Opt::Path, true, 0},
    {"-P", Opt::Path, true, 0},
    {"program", Opt::Kind, false, UPDATE_TYPE_PROGRAM},
    {"program.img", Opt::Kind, false, UPDATE_TYPE_PROGRAM},
    {"u-boot", Opt::Kind, false, UPDATE_TYPE_UBOOT},
    {"u-boot.bin", Opt::Kind, false, UPDATE_TYPE_UBOOT},
    {"uboot", Opt::Kind, false, UPDATE_TYPE_UBOOT},
    {"uImage", Opt::Kind, false, UPDATE_TYPE_UIMAGE},
    {"config", Opt::Kind, false, UPDATE_TYPE_CONFIG},
    {"config.img", Opt::Kind, false, UPDATE_TYPE_CONFIG},
    {"activex", Opt::Kind, false, UPDATE_TYPE_ACTIVEX},
    {"activex.img", Opt::Kind, false, UPDATE_TYPE_ACTIVEX},
    {"slvaeuboot", Opt::Kind, false, UPDATE_TYPE_SLAVE_UBOOT},
    {"slavekernel", Opt::Kind, false, UPDATE_TYPE_SLAVE_KERNEL},
    {"slaveprogram", Opt::Kind, false, UPDATE_TYPE_SLAVE_PROGRAM},
    {"all", Opt::Kind, false, UPDATE_TYPE_ALL},
    {"-loop", Opt::Loop, false, 0},
    {"-u", Opt::User, true, 0},
    {"-username", Opt::User, true, 0},
    {"-p", Opt::Password, true, 0},
    {"-password", Opt::Password, true, 0},
    {"-fix", Opt::Fix, false, 0},
    {"0", Opt::Zero, false, 0},
    {"1", Opt::One, false, 0},
};

// The whole word must match, case included: "-p" is the password and "-P" the path. The result
// points into the constant table, and is null for an unknown word.
const OptRow *FindRow(std::string_view word)
{
    for (const OptRow &row : g_astRows) {
        if (row.word == word) {
            return &row;
        }
    }
    return nullptr;
}

// Both bounds are inclusive and count argv[0], so a minimum of 4 means the first word plus at
// least two more.
struct GateRow {
    std::string_view word;
    int minArgc;
    int maxArgc;  // 0: no upper bound
};

constexpr GateRow g_astGate[] = {
    {"-tftp", 4, 10}, {"-ftp", 4, 14}, {"-web", 3, 0}, {"-local", 3, 0}, {"-skyfile", 4, 10}, {"-fix", 3, 3},
};

// Looks only at the first word, and words without a gate row pass. For example "-tftp host" has
// argc 3, below 4, and is refused, while "-local dir" with the same argc passes.
bool GateRefuses(int argc, const char *pszFirst)
{
    for (const GateRow &row : g_astGate) {
        if (row.word == pszFirst) {
            return argc < row.minArgc || (row.maxArgc != 0 && argc > row.maxArgc);
        }
    }
    return false;
}

// Does not touch szUrl, usForceFlag, usFixFlag or usFixValue, so the caller must hand in a record
// where these are already set.
void SetDefaults(UPDATE_PARAM_S *pstParam)
{
    pstParam->usUpdateType = 0;
    // An update request also ends with this value, since no transport or kind word changes it.
    pstParam->usCmdType = UPDATE_CMD_HELP;
    pstParam->usTransType = UPDATE_TRANS_TFTP;
    pstParam->usPathFlag = 0;
    pstParam->usCheckFlag = 0;
    pstParam->usRebootFlag = 1;
    pstParam->usDebugFlag = 0;
    UPDATE_CopyBounded(pstParam->szUser, sizeof(pstParam->szUser), UPDATE_DEFAULT_FTP_LOGIN);
    UPDATE_CopyBounded(pstParam->szPassword, sizeof(pstParam->szPassword), UPDATE_DEFAULT_FTP_LOGIN);
    pstParam->szRemote[0] = '\0';
    pstParam->szPath[0] = '\0';
}

}  // namespace

int UPDATE_ParseCmdLine(int argc, char **argv, UPDATE_PARAM_S *pstParam, char *pszUnknown)
{
    SetDefaults(pstParam);
    if (argc >= 2 && GateRefuses(argc, argv[1])) {
        return -1;
    }

    const uint32_t ulCaps = UPDATE_BoardCaps();
    bool bInfoMark = false;
    bool bUnknown = false;
    for (int i = 1; i < argc; i++) {
        const OptRow *pstRow = FindRow(argv[i]);
        if (pstRow == nullptr) {
            // A word that does not fit whole is left out; the result is -1 anyway.
            size_t used = strnlen(pszUnknown, UPDATE_UNKNOWN_LEN);
            size_t len = strlen(argv[i]);
            if (used + len + 1 <= UPDATE_UNKNOWN_LEN - 1) {
                memcpy(pszUnknown + used, argv[i], len);
                pszUnknown[used + len] = ' ';
                pszUnknown[used + len + 1] = '\0';
            }
            bUnknown = true;
            continue;
        }
        const char *pszValue = nullptr;
        if (pstRow->takesValue && i + 1 < argc) {
            pszValue = argv[++i];
        }
        switch (pstRow->opt) {
            case Opt::Version:
                pstParam->usUpdateType = 0;
                pstParam->usCmdType = UPDATE_CMD_VERSION;
                bInfoMark = true;
                break;
            case Opt::InnerVersion:
                pstParam->usUpdateType = 0;
                pstParam->usCmdType = UPDATE_CMD_INNER_VERSION;
                bInfoMark = true;
                break;
            case Opt::Help:
                pstParam->usUpdateType = 0;
                pstParam->usCmdType = UPDATE_CMD_HELP;
                bInfoMark = true;
                break;
            case Opt::Debug:
                pstParam->usDebugFlag = 1;
                break;
            case Opt::Tftp:
                pstParam->usTransType = UPDATE_TRANS_TFTP;
                if (pszValue != nullptr) {
                    UPDATE_CopyBounded(pstParam->szRemote, sizeof(pstParam->szRemote), pszValue);
                }
                break;
            case Opt::Ftp:
                pstParam->usTransType = UPDATE_TRANS_FTP;
                if (pszValue != nullptr) {
                    UPDATE_CopyBounded(pstParam->szRemote, sizeof(pstParam->szRemote), pszValue);
                }
                break;
            case Opt::Local:
                pstParam->usTransType = UPDATE_TRANS_LOCAL;
                pstParam->usRebootFlag = 1;
                pstParam->usPathFlag = 1;
                if (pszValue != nullptr) {
                    UPDATE_CopyBounded(pstParam->szPath, sizeof(pstParam->szPath), pszValue);
                }
                break;
            case Opt::Skyfile:
                pstParam->usTransType = UPDATE_TRANS_CLOUD;
                if (pszValue != nullptr) {
                    // A cut URL names another file: one that does not fit is
                    // left out, and the download refuses the empty URL.
                    UPDATE_CopyBounded(pstParam->szUrl, sizeof(pstParam->szUrl),
                                       strlen(pszValue) < sizeof(pstParam->szUrl) ? pszValue : "");
                }
                break;
            case Opt::Check:
                pstParam->usCheckFlag = 1;
                break;
            case Opt::Reboot:
                pstParam->usRebootFlag = 1;
                break;
            case Opt::Wait:
                pstParam->usRebootFlag = 0;
                break;
            case Opt::Force:
                pstParam->usForceFlag = 1;
                break;
            case Opt::Path:
                pstParam->usPathFlag = 1;
                if (pszValue != nullptr) {
                    UPDATE_CopyBounded(pstParam->szPath, sizeof(pstParam->szPath), pszValue);
                }
                break;
            case Opt::Kind:
                pstParam->usUpdateType = static_cast<uint16_t>(pstParam->usUpdateType | (ulCaps & pstRow->kind));
                break;
            case Opt::Loop:
                bInfoMark = true;
                break;
            case Opt::User:
                if (pszValue != nullptr) {
                    UPDATE_CopyBounded(pstParam->szUser, sizeof(pstParam->szUser), pszValue);
                }
                break;
            case Opt::Password:
                if (pszValue != nullptr) {
                    UPDATE_CopyBounded(pstParam->szPassword, sizeof(pstParam->szPassword), pszValue);
                }
                break;
            case Opt::Fix:
                pstParam->usFixFlag = 1;
                break;
            case Opt::Zero:
                pstParam->usFixValue = 0;
                break;
            case Opt::One:
                pstParam->usFixValue = 1;
                break;
        }
    }

    if (!bInfoMark) {
        pstParam->usUpdateType = static_cast<uint16_t>(pstParam->usUpdateType | UPDATE_TYPE_UPDATER);
    }
    return bUnknown ? -1 : 0;
}

// Steps over values exactly as the parser does. In "-tftp -p x" the "-p" is the host, so x is no
// password; in "-u -p -p s" the first "-p" is the user and index 4 gives 1. The gate is not
// applied, so refused command lines are covered too.
int UPDATE_IsPasswordArg(int argc, char **argv, int lIndex)
{
    for (int i = 1; i < argc; i++) {
        const OptRow *pstRow = FindRow(argv[i]);
        if (pstRow == nullptr || !pstRow->takesValue || i + 1 >= argc) {
            continue;
        }
        i++;
        if (i == lIndex && pstRow->opt == Opt::Password) {
            return 1;
        }
    }
    return 0;
}

// Both buffers must hold UPDATE_PATH_LEN bytes. TFTP and FTP give a remote name and a separate
// local copy; the other transports end with the same name on both sides when a path is given.
void UPDATE_GetBinFileName(const UPDATE_PARAM_S *pstParam, char *pszRemote, char *pszLocal)
{
    if (pstParam->usPathFlag == 1) {
        // Cut to 511 characters like every path buffer.
        std::string remote = std::string(pstParam->szPath) + "/" + UPDATE_PACKAGE_NAME;
        UPDATE_CopyBounded(pszRemote, UPDATE_PATH_LEN, remote.c_str());
        if (pstParam->usTransType == UPDATE_TRANS_TFTP || pstParam->usTransType == UPDATE_TRANS_FTP) {
            UPDATE_CopyBounded(pszLocal, UPDATE_PATH_LEN, UPDATE_PACKAGE_PATH);
        } else {
            // Copies the name already cut, so both sides still agree when the path was too long.
            UPDATE_CopyBounded(pszLocal, UPDATE_PATH_LEN, pszRemote);
        }
        return;
    }
    // For the cloud transport the remote name is already the local path, so the two results are
    // equal; the others use the bare package name.
    UPDATE_CopyBounded(pszRemote, UPDATE_PATH_LEN,
                       pstParam->usTransType == UPDATE_TRANS_CLOUD ? UPDATE_PACKAGE_PATH : UPDATE_PACKAGE_NAME);
    UPDATE_CopyBounded(pszLocal, UPDATE_PATH_LEN, UPDATE_PACKAGE_PATH);
}
