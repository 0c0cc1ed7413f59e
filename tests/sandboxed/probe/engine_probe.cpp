// Calls one engine routine per sub-command, for tests that run it inside the
// device sandbox (the routines touch /tmp, /proc/rmc/test, /dev/mtd0 and
// process 1). Never run it on the host.
//
//   engine_probe countpid NAME
//   engine_probe reboot
//   engine_probe unlock KEY|default
//   engine_probe rate [-url URL] RATE...     publish each rate, print what it left
//   engine_probe fail CODE
//   engine_probe merge-null
//   engine_probe watch [N:EVENT]...          EVENT: rate=R err=E finish busy=C (C > 0 enters a
//                                            busy step with ceiling C, 0 leaves one);
//                                            applied after the Nth poll (0: before the first)
//   engine_probe relocate ARGS...
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "board.h"
#include "http_download.h"
#include "log.h"
#include "progress.h"
#include "runner.h"
#include "self_exe.h"
#include "system_actions.h"
#include "text.h"

namespace {

// The file's text, or "-" when it is missing or not a regular file.
std::string ReadRateFile()
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(UPDATE_RATE_FILE, ec)) {
        return "-";
    }
    std::ifstream in(UPDATE_RATE_FILE, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void PrintRecord(const char *pszWhat)
{
    printf("%s file=%s rate=%u err=%d finish=%u\n", pszWhat, ReadRateFile().c_str(),
           g_stProgress.ulRate, g_stProgress.lErrCode, g_stProgress.ulFinish);
    fflush(stdout);
}

// The watch loop's one-second pauses are counted here, and the scripted
// events applied between them, so a scenario is exact to the poll.
bool s_bCountPolls = false;
unsigned s_ulPolls = 0;
std::multimap<unsigned, std::string> s_events;

void ApplyEvents(unsigned ulPoll)
{
    auto range = s_events.equal_range(ulPoll);
    for (auto it = range.first; it != range.second; ++it) {
        const std::string &ev = it->second;
        if (ev.rfind("rate=", 0) == 0) {
            UPDATE_SetProgress(0, static_cast<unsigned>(atoi(ev.c_str() + 5)), 0);
        } else if (ev.rfind("err=", 0) == 0) {
            UPDATE_SetProgress(atoi(ev.c_str() + 4), 0, 0);
        } else if (ev == "finish") {
            UPDATE_SetProgress(0, 0, 1);
        } else if (ev.rfind("busy=", 0) == 0) {
            int lCeiling = atoi(ev.c_str() + 5);
            UPDATE_SetBusy(lCeiling > 0 ? 1 : 0, lCeiling);
        }
    }
}

int Watch(int argc, char **argv)
{
    for (int i = 0; i < argc; ++i) {
        const char *pszColon = strchr(argv[i], ':');
        if (pszColon == nullptr) {
            fprintf(stderr, "bad event %s\n", argv[i]);
            return 2;
        }
        s_events.emplace(static_cast<unsigned>(atoi(argv[i])), pszColon + 1);
    }
    ApplyEvents(0);
    s_bCountPolls = true;
    int lRet = UPDATE_Watch();
    s_bCountPolls = false;
    printf("result %d polls %u\n", lRet, s_ulPolls);
    return 0;
}

}  // namespace

// Interposes the C library's sleep so the watch loop's polls can be counted;
// the pause itself still goes to the next definition (the sandbox's scaled one).
extern "C" unsigned int sleep(unsigned int ulSeconds)
{
    using SleepFn = unsigned int (*)(unsigned int);
    static SleepFn s_pfnNext = reinterpret_cast<SleepFn>(dlsym(RTLD_NEXT, "sleep"));
    unsigned ulRet = s_pfnNext(ulSeconds);
    if (s_bCountPolls) {
        ++s_ulPolls;
        ApplyEvents(s_ulPolls);
    }
    return ulRet;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: engine_probe SUBCOMMAND ...\n");
        return 2;
    }
    std::string cmd = argv[1];
    if (cmd == "countpid" && argc == 3) {
        printf("count %d\n", FUNC_CountPid(argv[2]));
        return 0;
    }
    if (cmd == "reboot") {
        UPDATE_Reboot();
        printf("returned\n");
        return 0;
    }
    if (cmd == "unlock" && argc == 3) {
        int lRet = strcmp(argv[2], "default") == 0
                       ? UPDATE_InitBoardInfo(&g_pstBoardInfo)
                       : UPDATE_InitBoardInfoKey(static_cast<uint32_t>(atoi(argv[2])), &g_pstBoardInfo);
        if (lRet != 0 || g_pstBoardInfo == nullptr) {
            printf("no board\n");
            return 1;
        }
        printf("flash type %u\n", g_pstBoardInfo->ulFlashType);
        fflush(stdout);
        UPDATE_UnlockFlash();
        return 0;
    }
    if (cmd == "rate") {
        int i = 2;
        if (argc > 3 && strcmp(argv[2], "-url") == 0) {
            UPDATE_CopyBounded(g_stDownloadInfo.szUrl, sizeof(g_stDownloadInfo.szUrl), argv[3]);
            i = 4;
        }
        for (; i < argc; ++i) {
            UPDATE_ReportRate(static_cast<unsigned>(strtoul(argv[i], nullptr, 10)));
            PrintRecord(argv[i]);
        }
        return 0;
    }
    if (cmd == "fail" && argc == 3) {
        UPDATE_ReportFail(atoi(argv[2]));
        PrintRecord(argv[2]);
        return 0;
    }
    if (cmd == "merge-null") {
        UPDATE_MergeDownloadRate(nullptr);
        printf("done\n");
        return 0;
    }
    if (cmd == "watch") {
        return Watch(argc - 2, argv + 2);
    }
    if (cmd == "relocate") {
        char szExe[256] = {};
        (void)!readlink("/proc/self/exe", szExe, sizeof(szExe) - 1);
        printf("pid %d exe %s args", static_cast<int>(getpid()), szExe);
        for (int i = 2; i < argc; ++i) {
            printf(" %s", argv[i]);
        }
        printf("\n");
        fflush(stdout);
        printf("relocate %d\n", UPDATE_RelocateSelf(argv));
        return 0;
    }
    fprintf(stderr, "unknown sub-command %s\n", argv[1]);
    return 2;
}
