// Process 1 of the test guest. Loads the MTD simulator modules, mounts the
// host's root read-only and the test's work directory read-write over 9p,
// runs the test command in the host's userland, records its status in the
// work directory and powers the guest off.
//
// Kernel command line: "vm_work=DIR -- COMMAND ARGS...". Arguments after
// "--" reach this program as its own; "vm_work=DIR" arrives in the
// environment. /modules.list in the initramfs holds one module a line, in
// load order: "FILE PARAMETERS...".
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "raii.h"

namespace {

constexpr const char *kNewRoot = "/newroot";
// 9p's largest useful message on virtio; bigger messages mean fewer round
// trips through the emulated transport.
constexpr const char *kShareOptions = "trans=virtio,version=9p2000.L,msize=512000";

void Say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void Say(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    fputs("vm-init: ", stderr);
    vfprintf(stderr, fmt, ap);
    fputc('\n', stderr);
    va_end(ap);
}

[[noreturn]] void PowerOff()
{
    sync();
    reboot(RB_POWER_OFF);
    // Only reached when the power-off itself failed; process 1 must not exit.
    for (;;) {
        pause();
    }
}

// Without a status file the host reports the stage as failed, so a fault
// here needs only a clear line on the console.
[[noreturn]] void Fail(const char *what, const char *detail)
{
    Say("FAILED: %s: %s", what, detail);
    PowerOff();
}

void MountOrFail(const char *source, const char *target, const char *type, unsigned long flags,
                 const char *options)
{
    mkdir(target, 0755);
    if (mount(source, target, type, flags, options) != 0) {
        std::string what = std::string("mount ") + type + " on " + target;
        Fail(what.c_str(), strerror(errno));
    }
}

// The directories right below DIR that hold one of PATHS, each once.
std::vector<std::string> TopDirsBelow(std::string_view dir, const std::vector<std::string> &paths)
{
    std::vector<std::string> tops;
    for (std::string_view path : paths) {
        if (path.size() <= dir.size() || !path.starts_with(dir) || path[dir.size()] != '/') {
            continue;
        }
        std::string_view rest = path.substr(dir.size() + 1);
        std::string_view name = rest.substr(0, rest.find('/'));
        if (name.empty()) {
            continue;
        }
        std::string top = std::string(dir) + "/" + std::string(name);
        if (std::find(tops.begin(), tops.end(), top) == tops.end()) {
            tops.push_back(top);
        }
    }
    return tops;
}

void ConsoleOnStdio()
{
    int fd = open("/dev/console", O_RDWR | O_NOCTTY);
    if (fd < 0) {
        return;
    }
    for (int i = 0; i < 3; ++i) {
        dup2(fd, i);
    }
    if (fd > 2) {
        close(fd);
    }
}

void LoadModules()
{
    UniqueFile list(fopen("/modules.list", "r"));
    if (!list) {
        Fail("open /modules.list", strerror(errno));
    }
    char line[1024];
    while (fgets(line, sizeof line, list.get()) != nullptr) {
        std::string_view text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
            text.remove_suffix(1);
        }
        if (text.empty() || text.front() == '#') {
            continue;
        }
        size_t space = text.find(' ');
        std::string file(text.substr(0, space));
        std::string params(space == std::string_view::npos ? "" : text.substr(space + 1));
        UniqueFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd.Valid()) {
            Fail(file.c_str(), strerror(errno));
        }
        if (syscall(SYS_finit_module, fd.Get(), params.c_str(), 0) != 0 && errno != EEXIST) {
            // A module that rejects its parameters fails here with the
            // kernel's reason in the console log above.
            std::string what = "finit_module " + file + " " + params;
            Fail(what.c_str(), strerror(errno));
        }
        Say("loaded %s %s", file.c_str(), params.c_str());
    }
}

void ShowFile(const char *path)
{
    UniqueFile file(fopen(path, "r"));
    if (!file) {
        return;
    }
    char line[512];
    while (fgets(line, sizeof line, file.get()) != nullptr) {
        fputs(line, stderr);
    }
}

void WriteStatus(const std::string &work, int status)
{
    std::string path = work + "/status";
    UniqueFile file(fopen(path.c_str(), "w"));
    if (!file) {
        Say("cannot write %s: %s", path.c_str(), strerror(errno));
        return;
    }
    if (WIFEXITED(status)) {
        fprintf(file.get(), "exit %d\n", WEXITSTATUS(status));
    } else {
        fprintf(file.get(), "signal %d\n", WTERMSIG(status));
    }
    fflush(file.get());
    fsync(fileno(file.get()));
}

[[noreturn]] void RunCommand(const std::string &work, char **argv)
{
    if (chroot(kNewRoot) != 0 || chdir(work.c_str()) != 0) {
        Say("cannot enter the host root at %s: %s", work.c_str(), strerror(errno));
        _exit(127);
    }
    std::string log = work + "/output.log";
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        Say("cannot open %s: %s", log.c_str(), strerror(errno));
        _exit(127);
    }
    dup2(fd, 1);
    dup2(fd, 2);
    close(fd);
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0) {
        dup2(null, 0);
        close(null);
    }
    setsid();
    clearenv();
    setenv("PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", 1);
    setenv("HOME", "/tmp", 1);
    setenv("TMPDIR", "/tmp", 1);
    setenv("LANG", "C", 1);
    setenv("VM_GUEST", "1", 1);
    setenv("VM_WORK", work.c_str(), 1);
    execv(argv[0], argv);
    fprintf(stderr, "vm-init: cannot run %s: %s\n", argv[0], strerror(errno));
    _exit(127);
}

} // namespace

int main(int argc, char **argv)
{
    MountOrFail("devtmpfs", "/dev", "devtmpfs", 0, nullptr);
    ConsoleOnStdio();
    MountOrFail("proc", "/proc", "proc", 0, nullptr);
    MountOrFail("sysfs", "/sys", "sysfs", 0, nullptr);

    const char *workEnv = getenv("vm_work");
    if (workEnv == nullptr || workEnv[0] != '/' || argc < 2) {
        Fail("kernel command line", "needs vm_work=/DIR -- COMMAND...");
    }
    std::string work(workEnv);

    LoadModules();
    ShowFile("/proc/mtd");

    // The host's tree is read-only (qemu enforces it too); the guest's own
    // kernel file systems and RAM file systems over /tmp, /run and /var/tmp
    // go over it, so nothing the tests write can reach the host but the work
    // directory, mounted last so that no RAM file system hides it.
    MountOrFail("hostroot", kNewRoot, "9p", MS_RDONLY,
                (std::string(kShareOptions) + ",cache=loose").c_str());
    struct GuestMount {
        const char *type;
        const char *dir;
    };
    constexpr GuestMount kGuestMounts[] = {{"proc", "/proc"}, {"sysfs", "/sys"},
                                           {"devtmpfs", "/dev"}, {"tmpfs", "/tmp"},
                                           {"tmpfs", "/run"}, {"tmpfs", "/var/tmp"}};
    std::vector<std::string> needed{work};
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '/') {
            needed.emplace_back(argv[i]);
        }
    }
    int held = 0;
    for (const GuestMount &m : kGuestMounts) {
        std::string target = kNewRoot + std::string(m.dir);
        // A tree the command needs below a RAM file system (a build tree
        // under /tmp) is held aside and bound back in over it, read-only.
        std::vector<std::string> kept;
        std::vector<std::string> holds;
        if (std::string_view(m.type) == "tmpfs") {
            kept = TopDirsBelow(m.dir, needed);
        }
        for (const std::string &dir : kept) {
            holds.push_back("/held" + std::to_string(held++));
            MountOrFail((kNewRoot + dir).c_str(), holds.back().c_str(), "bind", MS_BIND, nullptr);
        }
        if (mount(m.type, target.c_str(), m.type, 0, nullptr) != 0) {
            Fail(("mount " + target).c_str(), strerror(errno));
        }
        for (size_t i = 0; i < kept.size(); ++i) {
            MountOrFail(holds[i].c_str(), (kNewRoot + kept[i]).c_str(), "bind", MS_BIND, nullptr);
        }
    }
    std::string workMount = kNewRoot + work;
    if (mount("work", workMount.c_str(), "9p", 0, kShareOptions) != 0) {
        Fail(("mount work share on " + workMount).c_str(), strerror(errno));
    }

    pid_t child = fork();
    if (child < 0) {
        Fail("fork", strerror(errno));
    }
    if (child == 0) {
        RunCommand(work, argv + 1);
    }
    int status = 0;
    for (;;) {
        int st = 0;
        pid_t pid = wait(&st);
        if (pid == child) {
            status = st;
            break;
        }
        if (pid < 0 && errno != EINTR) {
            Fail("wait", strerror(errno));
        }
    }
    kill(-1, SIGKILL);
    while (wait(nullptr) > 0) {
    }
    std::string hostWork = kNewRoot + work;
    WriteStatus(hostWork, status);
    Say("command ended: %s %d", WIFEXITED(status) ? "exit" : "signal",
        WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
    umount(hostWork.c_str());
    PowerOff();
}
