// Runs the boot-environment and board/version checks for tests inside the
// device sandbox (they touch /dev/mtd2, /dev/mtd7, /proc and /.version).
// Never run it on the host.
//
//   env_probe need INNER PUB          the decision for these version texts
//   env_probe rewrite PUB             the CRC rewrite for this public version
//   env_probe check FORCE HEAD LIST   the board and version check
//
// Reads and erases of the MTD devices are traced on standard error, in the
// order they happen, as "read /dev/mtdN" and "erase /dev/mtdN".
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mtd/mtd-user.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

#include "boot_env.h"
#include "checks.h"
#include "text.h"
#include "types.h"

namespace {

void Trace(const char *pszWhat, int fd)
{
    char szLink[64];
    char szPath[256] = {};
    snprintf(szLink, sizeof(szLink), "/proc/self/fd/%d", fd);
    if (readlink(szLink, szPath, sizeof(szPath) - 1) > 0 && strncmp(szPath, "/dev/mtd", 8) == 0) {
        fprintf(stderr, "%s %s\n", pszWhat, szPath);
    }
}

}  // namespace

extern "C" ssize_t read(int fd, void *pvBuf, size_t ulCount)
{
    using ReadFn = ssize_t (*)(int, void *, size_t);
    static ReadFn s_pfnNext = reinterpret_cast<ReadFn>(dlsym(RTLD_NEXT, "read"));
    Trace("read", fd);
    return s_pfnNext(fd, pvBuf, ulCount);
}

extern "C" int ioctl(int fd, unsigned long ulRequest, ...) noexcept
{
    using IoctlFn = int (*)(int, unsigned long, ...);
    static IoctlFn s_pfnNext = reinterpret_cast<IoctlFn>(dlsym(RTLD_NEXT, "ioctl"));
    va_list ap;
    va_start(ap, ulRequest);
    void *pvArg = va_arg(ap, void *);
    va_end(ap);
    if (ulRequest == MEMERASE) {
        Trace("erase", fd);
    }
    return s_pfnNext(fd, ulRequest, pvArg);
}

int main(int argc, char **argv)
{
    std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "need" && argc == 4) {
        UPDATE_CopyBounded(g_szLocalInnerVersion, sizeof(g_szLocalInnerVersion), argv[2]);
        UPDATE_CopyBounded(g_szImagePubVersion, sizeof(g_szImagePubVersion), argv[3]);
        printf("need %d\n", UPDATE_NeedUpdateEnv());
        return 0;
    }
    if (cmd == "rewrite" && argc == 3) {
        UPDATE_CopyBounded(g_szImagePubVersion, sizeof(g_szImagePubVersion), argv[2]);
        printf("rewrite %d\n", UPDATE_UpdateEnvCrc());
        return 0;
    }
    if (cmd == "check" && argc == 5) {
        // The worker's buffers: zero-filled and one byte longer than each area.
        std::vector<char> head(UPDATE_HEAD_SIZE + 1, '\0');
        std::vector<char> list(UPDATE_COMPATLIST_SIZE + 1, '\0');
        UPDATE_CopyBounded(head.data(), head.size(), argv[3]);
        UPDATE_CopyBounded(list.data(), list.size(), argv[4]);
        uint32_t ulCrc = 0;
        int lRet = UPDATE_CheckUpdateValid(static_cast<uint16_t>(atoi(argv[2])), head.data(), list.data(), &ulCrc);
        printf("check %d crc %u head %s pub %s inner %s\n", lRet, ulCrc, head.data(), g_szImagePubVersion,
               g_szLocalInnerVersion);
        return 0;
    }
    fprintf(stderr, "usage: env_probe need INNER PUB | rewrite PUB | check FORCE HEAD LIST\n");
    return 2;
}
