// The device sandbox launcher and its init.
//
//   sandbox_run ROOT [options] -- command [args...]
//
// Unshares mount, PID and network namespaces, builds the device root in ROOT,
// chroots into it and runs the command under our own init as process 1. The
// init reaps orphans, journals every signal it receives and ends with the
// command's exit status. Nothing of the host is written but ROOT.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Control splits at the fork in main: the parent only waits and turns the child's wait status into
// its own exit code, while the child, first process of the new PID namespace, mounts the root,
// chroots into it and becomes the init. Both stages read the same parsed options, whose root main
// has made absolute beforehand. Host paths can be reached only until the chroot, so the mounts and
// binds come first, and the init's own paths, such as /.sandbox/signals.log, resolve inside the
// new root. Setup errors end the process through Die with the status defined here.
constexpr int kLauncherFailure = 125;

// The bind and tmpfs entries are appended to root as they stand, so they are absolute paths; a
// bind's path serves as the host source and as the place inside.
struct Options {
    std::string root;
    double scale = 1.0;
    std::vector<std::string> services;
    std::vector<std::string> env;
    std::vector<std::string> bindRo;
    std::vector<std::string> bindRw;
    std::vector<std::string> tmpfs;
    std::string chdirTo = "/";
    // The dynamic loader resolves this path inside the new root, so a library outside the bound
    // trees needs its directory bound too.
    std::string preload = SANDBOX_PLATFORM_LIB;
    std::vector<std::string> command;
};

// Ends with _exit, which runs no atexit handlers and flushes no stdio buffers, so a forked child
// can't write out buffered text it copied from its parent. stderr is unbuffered and has the
// message by then.
[[noreturn]] void Die(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    fputs("sandbox: ", stderr);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fputc('\n', stderr);
    _exit(kLauncherFailure);
}

void Usage()
{
    fputs("usage: sandbox_run ROOT [--scale S] [--service CMD]... [--env NAME=VALUE]...\n"
          "                   [--bind-ro DIR]... [--bind DIR]... [--tmpfs DIR[:BYTES]]... [--chdir DIR]\n"
          "                   [--preload LIB] -- command [args...]\n",
          stderr);
    _exit(kLauncherFailure);
}

// ROOT comes first, and whatever follows the first "--" is the command, even if it looks like an
// option. With "/tmp/r --scale 0.1 -- ls -l" the value is argv[3], the loop stops at argv[4], and
// the command is argv[5] and argv[6].
Options ParseOptions(int argc, char **argv)
{
    Options o;
    if (argc < 2 || argv[1][0] == '-') {
        Usage();
    }
    o.root = argv[1];
    int i = 2;
    // Moves the shared index onto the value, so the loop's own i++ then steps past it.
    auto value = [&](const char *name) -> std::string {
        if (i + 1 >= argc) {
            Die("%s needs a value", name);
        }
        return argv[++i];
    };
    for (; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--") {
            i++;
            break;
        } else if (a == "--scale") {
            o.scale = atof(value("--scale").c_str());
            // atof gives 0 for text that isn't a number, which fails here too. The negated form
            // also catches NaN, for which any ordered comparison is false.
            if (!(o.scale > 0)) {
                Die("--scale must be positive");
            }
        } else if (a == "--service") {
            o.services.push_back(value("--service"));
        } else if (a == "--env") {
            std::string e = value("--env");
            if (e.find('=') == std::string::npos) {
                Die("--env needs NAME=VALUE");
            }
            o.env.push_back(e);
        } else if (a == "--bind-ro") {
            o.bindRo.push_back(value("--bind-ro"));
        } else if (a == "--bind") {
            o.bindRw.push_back(value("--bind"));
        } else if (a == "--tmpfs") {
            o.tmpfs.push_back(value("--tmpfs"));
        } else if (a == "--chdir") {
            o.chdirTo = value("--chdir");
        } else if (a == "--preload") {
            o.preload = value("--preload");
        } else {
            Usage();
        }
    }
    for (; i < argc; i++) {
        o.command.push_back(argv[i]);
    }
    if (o.command.empty()) {
        Usage();
    }
    return o;
}

// Creates each prefix in turn: for "/a/b" the search starts behind the leading slash, so cur is
// "/a" and then, once find returns npos, the whole path. An entry that exists counts as success,
// which lets a root be used again. The mode is subject to the umask.
void MkdirP(const std::string &path, mode_t mode = 0755)
{
    std::string cur;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        cur = path.substr(0, pos);
        if (cur.empty()) {
            continue;
        }
        if (mkdir(cur.c_str(), mode) != 0 && errno != EEXIST) {
            Die("mkdir %s: %s", cur.c_str(), strerror(errno));
        }
    }
}

void Mount(const char *src, const std::string &dst, const char *type, unsigned long flags,
           const char *data = nullptr)
{
    if (mount(src, dst.c_str(), type, flags, data) != 0) {
        Die("mount %s on %s (%s): %s", src ? src : "-", dst.c_str(), type ? type : "bind",
            strerror(errno));
    }
}

// The kernel ignores MS_RDONLY when a bind is first made, so a second call remounts it with the
// flag. Without MS_REC, file systems mounted below src don't come along.
void BindReadOnly(const std::string &src, const std::string &dst)
{
    Mount(src.c_str(), dst, nullptr, MS_BIND);
    Mount(nullptr, dst, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY | MS_NOSUID);
}

// Makes the target that a bind of a file needs. There is no O_TRUNC, so an existing file keeps its
// content.
void TouchFile(const std::string &path)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        Die("create %s: %s", path.c_str(), strerror(errno));
    }
    close(fd);
}

// An existing entry is kept as it is, even if it points elsewhere.
void Symlink(const char *target, const std::string &path)
{
    if (symlink(target, path.c_str()) != 0 && errno != EEXIST) {
        Die("symlink %s: %s", path.c_str(), strerror(errno));
    }
}

// The character after the prefix must be a slash: "/srv/ab" begins with "/srv/a", but its next
// character is 'b', so it isn't under it.
bool IsUnder(const std::string &path, const std::string &dir)
{
    return path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
                           path[dir.size()] == '/');
}

// The host's /bin, /sbin, /lib... are symlinks into /usr on Debian; copy them as
// links, or bind the directory where a host still has a real one.
void LinkTopLevel(const std::string &root, const char *name)
{
    std::string host = std::string("/") + name;
    struct stat st;
    // lstat looks at the link itself; stat would follow a linked /bin and report a directory,
    // which would then be bound. Names the host lacks are skipped.
    if (lstat(host.c_str(), &st) != 0) {
        return;
    }
    std::string dst = root + host;
    if (S_ISLNK(st.st_mode)) {
        char target[4096];
        // readlink adds no terminator, hence the spare byte. A relative target such as usr/bin
        // then leads into the new root's own /usr.
        ssize_t n = readlink(host.c_str(), target, sizeof(target) - 1);
        if (n > 0) {
            target[n] = '\0';
            Symlink(target, dst);
        }
    } else if (S_ISDIR(st.st_mode)) {
        MkdirP(dst);
        BindReadOnly(host, dst);
    }
}

// Joins the host's directory as lower layer with ROOT/name as upper layer and mounts the result
// over that same upper directory. Files placed in ROOT/name beforehand hide the host's, and what
// the command writes stays there after the run. The kernel wants the work directory on the same
// file system as the upper one.
void Overlay(const std::string &root, const char *name)
{
    std::string upper = root + "/" + name;
    std::string work = root + "/.sandbox/overlay-work/" + name;
    MkdirP(upper);
    MkdirP(work);
    std::string data = std::string("lowerdir=/") + name + ",upperdir=" + upper + ",workdir=" + work;
    if (mount("overlay", upper.c_str(), "overlay", 0, data.c_str()) != 0) {
        Die("overlay on %s: %s (the root must lie on a file system that can hold an overlay's upper "
            "layer, such as ext4, xfs or tmpfs)", upper.c_str(), strerror(errno));
    }
}

void DeviceNode(const std::string &dev, const char *name, mode_t mode, unsigned maj, unsigned min)
{
    std::string path = dev + "/" + name;
    if (mknod(path.c_str(), S_IFCHR | mode, makedev(maj, min)) == 0) {
        // mknod applies the umask, so under 022 a mode of 0666 would come out as 0644.
        chmod(path.c_str(), mode);
        return;
    }
    // Where device nodes can't be made, lend the host's node.
    TouchFile(path);
    Mount((std::string("/dev/") + name).c_str(), path, nullptr, MS_BIND);
}

// /dev as a tmpfs: the usual character devices, a pty instance of its own and the
// simulated flash, each /dev/mtdN a bind of its backing file in .sandbox/mtd.
void BuildDev(const std::string &root)
{
    std::string dev = root + "/dev";
    MkdirP(dev);
    // MS_NODEV must stay out of these flags, or the nodes made below couldn't be opened.
    Mount("tmpfs", dev, "tmpfs", MS_NOSUID, "mode=755,size=65536k");
    DeviceNode(dev, "null", 0666, 1, 3);
    DeviceNode(dev, "zero", 0666, 1, 5);
    DeviceNode(dev, "full", 0666, 1, 7);
    DeviceNode(dev, "random", 0666, 1, 8);
    DeviceNode(dev, "urandom", 0666, 1, 9);
    DeviceNode(dev, "tty", 0666, 5, 0);
    MkdirP(dev + "/pts");
    // The new instance keeps the sandbox's terminals apart from the host's. Its ptmx node has no
    // permissions by default, so ptmxmode is needed for the link below to be usable.
    Mount("devpts", dev + "/pts", "devpts", MS_NOSUID | MS_NOEXEC, "newinstance,ptmxmode=0666,mode=620");
    Symlink("pts/ptmx", dev + "/ptmx");
    MkdirP(dev + "/shm");
    Mount("tmpfs", dev + "/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777");
    Symlink("/proc/self/fd", dev + "/fd");
    Symlink("/proc/self/fd/0", dev + "/stdin");
    Symlink("/proc/self/fd/1", dev + "/stdout");
    Symlink("/proc/self/fd/2", dev + "/stderr");

    std::string mtdDir = root + "/.sandbox/mtd";
    DIR *d = opendir(mtdDir.c_str());
    if (d == nullptr) {
        return;
    }
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        // Eight characters is the length of "mtd0.img", the shortest name that fits; it becomes
        // /dev/mtd0.
        if (n.size() < 8 || n.compare(0, 3, "mtd") != 0 || n.compare(n.size() - 4, 4, ".img") != 0) {
            continue;
        }
        std::string node = dev + "/" + n.substr(0, n.size() - 4);
        TouchFile(node);
        // With a bind, what is written to the node lands in the image under ROOT and can be
        // examined after the run.
        Mount((mtdDir + "/" + n).c_str(), node, nullptr, MS_BIND);
    }
    closedir(d);
}

void LoopbackUp()
{
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        Die("socket: %s", strerror(errno));
    }
    ifreq ifr{};
    strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    if (ioctl(s, SIOCGIFFLAGS, &ifr) != 0) {
        Die("SIOCGIFFLAGS lo: %s", strerror(errno));
    }
    ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
    if (ioctl(s, SIOCSIFFLAGS, &ifr) != 0) {
        Die("SIOCSIFFLAGS lo: %s", strerror(errno));
    }
    close(s);
}

void BuildRoot(const Options &o)
{
    const std::string &r = o.root;
    // A new mount namespace may still share mount events with the host. Making the whole tree
    // private has to come before any other mount, or those would show up outside.
    Mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE);

    MkdirP(r + "/tmp", 01777);
    // mkdir's mode passes through the umask, which would take away write permission for others;
    // this also corrects a directory from an earlier run.
    chmod((r + "/tmp").c_str(), 01777);
    for (const char *d : {"/var/log", "/var/runtime/log", "/var/devcap", "/var/run", "/var/lock",
                          "/mnt", "/root", "/run", "/proc", "/sys", "/.sandbox/proc"}) {
        MkdirP(r + d);
    }
    for (const char *n : {"bin", "sbin", "lib", "lib32", "lib64", "libx32"}) {
        LinkTopLevel(r, n);
    }
    Overlay(r, "usr");
    Overlay(r, "etc");
    // proc shows the PID namespace of the process that mounts it, so this belongs in the forked
    // child; mounted by the launcher it would list the host's processes.
    Mount("proc", r + "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC);
    BuildDev(r);

    // RAM file systems first: a tree that lies under one (a build under /tmp)
    // is bound onto it below and stays reachable.
    for (const std::string &t : o.tmpfs) {
        // DIR or DIR:BYTES, a file system that fills up at that size.
        const size_t colon = t.rfind(':');
        // Only a run of digits after the last colon is a size: "/data:4096" gives "/data" with
        // size=4096, while "/data:" and "/a:b" are taken whole as paths.
        const bool sized = colon != std::string::npos && colon + 1 < t.size() &&
                           t.find_first_not_of("0123456789", colon + 1) == std::string::npos;
        const std::string p = sized ? t.substr(0, colon) : t;
        const std::string data = sized ? "mode=1777,size=" + t.substr(colon + 1) : "mode=1777";
        MkdirP(r + p);
        Mount("tmpfs", r + p, "tmpfs", MS_NOSUID | MS_NODEV, data.c_str());
    }
    // The source and build trees at their own paths, so the build's binaries,
    // scripts and the platform library run inside.
    std::vector<std::string> ro;
    for (const std::string &p : {std::string(PROJECT_SOURCE_DIR_PATH), std::string(PROJECT_BINARY_DIR_PATH)}) {
        ro.push_back(p);
    }
    for (const std::string &p : o.bindRo) {
        ro.push_back(p);
    }
    // A directory sorts before the paths below it, so whatever covers an entry is already in done
    // when the entry's turn comes. With /w and /w/build only /w is bound. Duplicates drop out the
    // same way.
    std::sort(ro.begin(), ro.end());
    std::vector<std::string> done;
    for (const std::string &p : ro) {
        bool covered = false;
        for (const std::string &q : done) {
            covered = covered || IsUnder(p, q);
        }
        if (covered) {
            continue;
        }
        MkdirP(r + p);
        BindReadOnly(p, r + p);
        done.push_back(p);
    }
    // Follows the read-only trees, so a writable directory inside one of them lies on top instead
    // of being hidden.
    for (const std::string &p : o.bindRw) {
        MkdirP(r + p);
        Mount(p.c_str(), r + p, nullptr, MS_BIND);
    }
    LoopbackUp();
    if (chroot(r.c_str()) != 0) {
        Die("chroot %s: %s", r.c_str(), strerror(errno));
    }
    // chroot leaves the working directory where it was, outside the new root, and relative paths
    // would still start from there.
    if (chdir("/") != 0) {
        Die("chdir /: %s", strerror(errno));
    }
}

// ---- init ----

double g_scale = 1.0;
timespec g_origin{};
// Stays -1 if the log can't be opened; the run then goes on without a signal record.
int g_journalFd = -1;

// The nanosecond part may be negative and still adds up: from 3.9 s to 5.1 s it is 2 + (-0.8) =
// 1.2.
double Elapsed()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec - g_origin.tv_sec) + double(now.tv_nsec - g_origin.tv_nsec) / 1e9;
}

// Writes signal number, test time, real time and sender. At scale 0.1, a SIGTERM sent by process 7
// after 0.2 real seconds gives "15 2.000 0.200 7".
void JournalSignal(const siginfo_t &si)
{
    double real = Elapsed();
    char line[128];
    int n = snprintf(line, sizeof(line), "%d %.3f %.3f %d\n", si.si_signo, real / g_scale, real,
                     int(si.si_pid));
    if (g_journalFd >= 0 && n > 0) {
        ssize_t w = write(g_journalFd, line, size_t(n));
        (void)w;
    }
}

void NoteSignal(int) {}

// Starts from an empty list, so TERM is the one variable taken from the host. Services and command
// get the same environment, preload included.
std::vector<std::string> ChildEnv(const Options &o)
{
    std::vector<std::string> env = {
        "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
        "HOME=/root",
        "SANDBOX=1",
        "LD_PRELOAD=" + o.preload,
        // Sanitizer builds accept a preload ahead of their runtime.
        "ASAN_OPTIONS=verify_asan_link_order=0",
    };
    const char *term = getenv("TERM");
    env.push_back(std::string("TERM=") + (term ? term : "dumb"));
    char scale[64];
    // Scale() in clock.cpp reads this back to shorten sleeps, and JournalSignal divides by the
    // same factor, so journal times match the test time programs see.
    snprintf(scale, sizeof(scale), "SANDBOX_TIME_SCALE=%.9g", o.scale);
    env.push_back(scale);
    for (const std::string &e : o.env) {
        env.push_back(e);
    }
    return env;
}

// Returns in the init only; the child either becomes the program or exits with 127. A failed
// fork's -1 is passed on: WaitFor then matches no child and, once none is left, returns -1, which
// becomes 125.
pid_t Spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env,
            const std::string &dir, bool service)
{
    pid_t pid = fork();
    if (pid != 0) {
        return pid;
    }
    sigset_t none;
    sigemptyset(&none);
    // Defaults come before the mask is lifted, so a signal sent meanwhile is held and then acts
    // normally instead of vanishing in the inherited NoteSignal. The mask must be cleared by hand
    // because exec preserves it.
    for (int s = 1; s < NSIG; s++) {
        signal(s, SIG_DFL);
    }
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (service) {
        // A service reads nothing of the command's input and writes to the
        // command's error stream only.
        int null = open("/dev/null", O_RDONLY);
        if (null >= 0) {
            dup2(null, 0);
            close(null);
        }
        dup2(2, 1);
    }
    if (chdir(dir.c_str()) != 0) {
        fprintf(stderr, "sandbox: chdir %s: %s\n", dir.c_str(), strerror(errno));
        _exit(127);
    }
    // The arrays borrow the strings' buffers, which live until exec replaces the process.
    std::vector<char *> a, e;
    for (const std::string &s : argv) {
        a.push_back(const_cast<char *>(s.c_str()));
    }
    a.push_back(nullptr);
    for (const std::string &s : env) {
        e.push_back(const_cast<char *>(s.c_str()));
    }
    e.push_back(nullptr);
    // PATH search uses the command's own PATH.
    environ = e.data();
    execvp(a[0], a.data());
    fprintf(stderr, "sandbox: cannot run %s: %s\n", a[0], strerror(errno));
    _exit(127);
}

// Polls with a zero timeout until nothing is pending; the signals must be blocked for this to
// catch them. SIGCHLD is left out of the journal, as WaitFor looks for dead children itself.
void DrainSignals(const sigset_t &set)
{
    siginfo_t si;
    timespec zero = {0, 0};
    int s;
    while ((s = sigtimedwait(&set, &si, &zero)) > 0) {
        if (s != SIGCHLD) {
            JournalSignal(si);
        }
    }
}

// Waits for one child while journalling signals and reaping every orphan.
int WaitFor(pid_t target)
{
    sigset_t all;
    sigfillset(&all);
    for (;;) {
        DrainSignals(all);
        int st;
        pid_t p;
        // One pending SIGCHLD can stand for several dead children, so this reaps until none is
        // left.
        while ((p = waitpid(-1, &st, WNOHANG)) > 0) {
            if (p == target) {
                // Signals that came in up to the target's end still reach the journal before the
                // caller moves on.
                DrainSignals(all);
                return st;
            }
        }
        if (p < 0 && errno == ECHILD) {
            return -1;
        }
        siginfo_t si;
        // A SIGCHLD arriving after the loop above stays pending and ends this wait at once; the
        // 200 ms only bound it.
        timespec tick = {0, 200 * 1000 * 1000};
        int s = sigtimedwait(&all, &si, &tick);
        if (s > 0 && s != SIGCHLD) {
            JournalSignal(si);
        }
    }
}

// Follows the shell's convention: exit code 3 stays 3, death by SIGKILL (9) becomes 137.
int StatusToExit(int st)
{
    if (st < 0) {
        return kLauncherFailure;
    }
    if (WIFEXITED(st)) {
        return WEXITSTATUS(st);
    }
    if (WIFSIGNALED(st)) {
        return 128 + WTERMSIG(st);
    }
    return kLauncherFailure;
}

// Services run one after another, each to its end, so one that has to stay up must put itself in
// the background. The first failure skips the command and yields 125.
[[noreturn]] void RunInit(const Options &o)
{
    // Everything below (kill(-1) above all) is meant for a PID namespace of our own.
    if (getpid() != 1) {
        Die("init is not process 1 of its own namespace");
    }
    g_scale = o.scale;
    clock_gettime(CLOCK_MONOTONIC, &g_origin);
    sigset_t all;
    sigfillset(&all);
    // Signals that arrive from here on stay pending until WaitFor first drains them, by which time
    // the journal is open.
    sigprocmask(SIG_SETMASK, &all, nullptr);
    // Handlers as well as the mask: the kernel drops signals to a namespace's
    // init that would take the default action.
    for (int s = 1; s < NSIG; s++) {
        if (s != SIGKILL && s != SIGSTOP) {
            struct sigaction sa{};
            sa.sa_handler = NoteSignal;
            sigaction(s, &sa, nullptr);
        }
    }
    g_journalFd = open("/.sandbox/signals.log", O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    std::vector<std::string> env = ChildEnv(o);
    int rc = 0;
    for (const std::string &svc : o.services) {
        int st = WaitFor(Spawn({"/bin/sh", "-c", svc}, env, "/", true));
        if (StatusToExit(st) != 0) {
            fprintf(stderr, "sandbox: service failed (status %d): %s\n", StatusToExit(st), svc.c_str());
            rc = kLauncherFailure;
            break;
        }
    }
    if (rc == 0) {
        // Signal times count from the start of the command.
        clock_gettime(CLOCK_MONOTONIC, &g_origin);
        rc = StatusToExit(WaitFor(Spawn(o.command, env, o.chdirTo, false)));
    }
    // Reaches every process of the namespace except the init itself. The loop below reaps them
    // until waitpid fails with ECHILD.
    kill(-1, SIGKILL);
    while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
    }
    _exit(rc);
}

} // namespace

int main(int argc, char **argv)
{
    Options o = ParseOptions(argc, argv);
    // A test that dies takes its sandbox along (the namespace ends with its init).
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // realpath fails on a path that doesn't exist, so the directory is made first.
    MkdirP(o.root);
    char *real = realpath(o.root.c_str(), nullptr);
    if (real == nullptr) {
        Die("root %s: %s", o.root.c_str(), strerror(errno));
    }
    o.root = real;
    free(real);
    if (o.root == "/") {
        Die("the root must not be /");
    }
    if (o.root.find_first_of(",:") != std::string::npos) {
        Die("the root's path must not hold ',' or ':' (overlay options)");
    }
    MkdirP(o.root + "/.sandbox");
    // Journal in platform.cpp only appends, so lines of an earlier run are cleared here.
    int j = open((o.root + "/.sandbox/mtd.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (j >= 0) {
        close(j);
    }

    // CLONE_NEWPID leaves the caller in its old namespace and applies to its next children, so it
    // takes the fork below to get a process 1.
    if (unshare(CLONE_NEWNS | CLONE_NEWPID | CLONE_NEWNET) != 0) {
        Die("unshare: %s (the sandbox needs root)", strerror(errno));
    }
    pid_t child = fork();
    if (child < 0) {
        Die("fork: %s", strerror(errno));
    }
    if (child == 0) {
        // The whole namespace dies with the launcher.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        BuildRoot(o);
        RunInit(o);
    }
    // Ctrl-C goes to the terminal's whole foreground group. The launcher ignores it and keeps
    // waiting for the status; set after the fork, this isn't inherited by the init, which journals
    // the signal.
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    int st = 0;
    while (waitpid(child, &st, 0) < 0) {
        if (errno != EINTR) {
            Die("waitpid: %s", strerror(errno));
        }
    }
    return StatusToExit(st);
}
