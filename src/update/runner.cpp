#include "runner.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "die_wrappers.h"
#include "log.h"
#include "raii.h"
#include "text.h"
#include "types.h"

namespace {

constexpr size_t EXEC_MAX_ARGS = 30;
constexpr size_t EXEC_ARG_SIZE = 64;
constexpr size_t COUNT_PID_CMD_SIZE = 256;
constexpr int PS_LINE_SIZE = 500;

}  // namespace

int FUNC_SystemWithConsole(const char *pszCmd)
{
    int lStatus = system(pszCmd);
    if (lStatus == 0) {
        return 0;
    }
    if (lStatus > 0 && WIFEXITED(lStatus)) {
        return WEXITSTATUS(lStatus);
    }
    return -1;
}

int FUNC_System(const char *pszCmd)
{
    // A child asking on the console (unzip before it overwrites) would wait
    // for an answer nobody gives while the recorder is stopped.
    return FUNC_SystemWithConsole((std::string("exec </dev/null\n") + pszCmd).c_str());
}

int FUNC_ExecCmd(char *const apszArgv[])
{
    // No program to start: refused as a missing one, before any child exists.
    if (apszArgv == nullptr || apszArgv[0] == nullptr) {
        UPDATE_LOGP("Failed to exe cmd %s\n", strerror(ENOENT));
        return 1;
    }
    // The vfork child shares our memory and runs while other threads of this
    // process go on, so it must not take stdio or log locks. It hands execv's
    // errno back through a pipe that a successful exec closes: unlike a write
    // to our memory, that also arrives where vfork runs as fork (qemu-user,
    // sanitizers). Without a pipe the program still runs, only that line is lost.
    int aiPipe[2] = {-1, -1};
    (void)pipe2(aiPipe, O_CLOEXEC);
    UniqueFd fdRead(aiPipe[0]);
    UniqueFd fdWrite(aiPipe[1]);
    const int fdChild = aiPipe[1];
    pid_t pid = vfork();
    if (pid < 0) {
        UPDATE_LOGP("Failed to vfork %s\n", strerror(errno));
        return pid;
    }
    if (pid == 0) {
        execv(apszArgv[0], apszArgv);
        int lErr = errno != 0 ? errno : ENOEXEC;
        if (fdChild >= 0) {
            (void)!write(fdChild, &lErr, sizeof(lErr));
        }
        _exit(1);
    }
    fdWrite.Reset();
    int lExecErrno = 0;
    if (fdRead.Valid() &&
        FUNC_FullRead(fdRead.Get(), &lExecErrno, sizeof(lExecErrno)) != static_cast<ssize_t>(sizeof(lExecErrno))) {
        lExecErrno = 0;
    }
    if (lExecErrno != 0) {
        UPDATE_LOGP("Failed to exe cmd %s\n", strerror(lExecErrno));
    }

    for (;;) {
        int lStatus = 0;
        pid_t ret = waitpid(pid, &lStatus, WUNTRACED | WCONTINUED);
        if (ret != pid) {
            if (ret < 0 && errno == EINTR) {
                continue;
            }
            UPDATE_LOGP("Failed to waitpid %s\n", strerror(errno));
            return -1;
        }
        if (WIFSIGNALED(lStatus)) {
            UPDATE_LOGP("%d killed by signal %d\n", pid, WTERMSIG(lStatus));
            return -1;
        }
        if (WIFSTOPPED(lStatus)) {
            UPDATE_LOGP("%d stopped by signal %d\n", pid, WSTOPSIG(lStatus));
            continue;
        }
        if (WIFCONTINUED(lStatus)) {
            UPDATE_LOGP("%d continued by signal\n", pid);
            continue;
        }
        if (WIFEXITED(lStatus)) {
            return WEXITSTATUS(lStatus);
        }
    }
}

int FUNC_ExecCmdLine(const char *pszCmd)
{
    size_t ulLen = strlen(pszCmd);
    if (ulLen >= UPDATE_CMD_LEN) {
        UPDATE_LOGP("Invalid argument: cmd len %d\n", static_cast<int>(ulLen));
        return -1;
    }

    // 31 slots so the vector always has room for its closing null.
    UniqueHeap<char> pcSlots(static_cast<char *>(calloc(EXEC_MAX_ARGS + 1, EXEC_ARG_SIZE)));
    if (!pcSlots) {
        return errno;
    }
    char *apszArgv[EXEC_MAX_ARGS + 1];
    for (size_t i = 0; i <= EXEC_MAX_ARGS; ++i) {
        apszArgv[i] = pcSlots.get() + i * EXEC_ARG_SIZE;
    }

    char szWork[UPDATE_CMD_LEN];
    UPDATE_CopyBounded(szWork, sizeof(szWork), pszCmd);
    size_t ulCount = 0;
    char *pszSave = nullptr;
    for (char *pszWord = strtok_r(szWork, " \t", &pszSave); pszWord != nullptr;
         pszWord = strtok_r(nullptr, " \t", &pszSave)) {
        size_t ulWordLen = strlen(pszWord);
        if (ulCount == EXEC_MAX_ARGS || ulWordLen >= EXEC_ARG_SIZE) {
            UPDATE_LOGP("Invalid argument: arg num %d arg len %d\n", static_cast<int>(ulCount),
                        static_cast<int>(ulWordLen));
            return -1;
        }
        memcpy(apszArgv[ulCount], pszWord, ulWordLen + 1);
        ++ulCount;
    }

    char *pszSaved = apszArgv[ulCount];
    apszArgv[ulCount] = nullptr;
    int lRet = FUNC_ExecCmd(apszArgv);
    apszArgv[ulCount] = pszSaved;
    return lRet;
}

// Must keep the same word limit as FUNC_ExecCmdLine: 63 characters pass, 64 do not.
int FUNC_IsExecWord(const char *pszText)
{
    if (pszText == nullptr) {
        return 0;
    }
    size_t ulLen = strlen(pszText);
    return ulLen > 0 && ulLen < EXEC_ARG_SIZE && strpbrk(pszText, " \t") == nullptr ? 1 : 0;
}

int FUNC_CountPid(const char *pszName)
{
    if (pszName == nullptr) {
        return -1;
    }
    const char *pszBase = FUNC_PidofName(pszName);
    return FUNC_CountPids(&pszBase, 1, pszName);
}

const char *FUNC_PidofName(const char *pszName)
{
    // Counted by the program's base name: pidof matches a name with a '/'
    // against each process's executable, and a relocated run executes
    // /tmp/memupdate, so "/usr/bin/update" would never see a running update.
    const char *pszBase = strrchr(pszName, '/');
    return pszBase != nullptr && pszBase[1] != '\0' ? pszBase + 1 : pszName;
}

int FUNC_CountPids(const char *const apszNames[], size_t ulCount, const char *pszShown)
{
    // The usual name fits the 256-byte line; longer ones get a line of their
    // own size rather than being cut or skipping the single-instance test.
    std::string args;
    for (size_t i = 0; i < ulCount; i++) {
        if (i != 0) {
            args += ' ';
        }
        args += UPDATE_ShellQuoted(apszNames[i]);
    }
    static constexpr char FMT[] = "pidof %s > /tmp/psResult";
    std::vector<char> cmd(std::max(COUNT_PID_CMD_SIZE, args.size() + sizeof(FMT)));
    if (UPDATE_FormatBounded(cmd.data(), cmd.size(), FMT, args.c_str()) != 0) {
        return -1;
    }
    (void)system(cmd.data());

    UniquePipe pipe(popen("cat /tmp/psResult", "r"));
    if (!pipe) {
        UPDATE_LOG("FUNC_CountPid(),open pipeline err");
        return -1;
    }
    char szLine[PS_LINE_SIZE] = {};
    if (fgets(szLine, sizeof(szLine), pipe.get()) == nullptr) {
        UPDATE_LOG("fgets psResult file failed");
        return -1;
    }
    pipe.reset();

    // pidof names a process once per name it matches: each number counts once.
    std::vector<std::string_view> pids;
    std::string_view line(szLine, strcspn(szLine, "\n"));
    for (size_t ulPos = 0; ulPos <= line.size();) {
        size_t ulEnd = std::min(line.find(' ', ulPos), line.size());
        std::string_view pid = line.substr(ulPos, ulEnd - ulPos);
        if (!pid.empty() && std::find(pids.begin(), pids.end(), pid) == pids.end()) {
            pids.push_back(pid);
        }
        ulPos = ulEnd + 1;
    }
    int lCount = static_cast<int>(pids.size());
    UPDATE_LOG("Runing %s count is: %d\n", pszShown, lCount);
    (void)system("rm -rf /tmp/psResult");
    return lCount;
}
