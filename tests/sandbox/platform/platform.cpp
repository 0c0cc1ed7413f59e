// Shared pieces of the platform layer: the real libc entry points, the
// device table and the journal.
#include "platform.h"
#include "../errno_name.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace sbx {

namespace {

// Holds what the layer's replacement functions share. R() finds the next definition of each
// wrapped function behind the preloaded one, so the code here can open, stat and write without
// entering the layer again. Devices() reads the .conf files once and ties each to the device and
// inode numbers of its /dev/mtdN; MtdOf recognises a descriptor or stat result by that pair,
// whatever path it was opened by. Dir() names the directory that holds the configuration, the
// served /proc files and the log.
template <typename T> void Lookup(T &slot, const char *name)
{
    slot = reinterpret_cast<T>(dlsym(RTLD_NEXT, name));
}

struct Device {
    dev_t dev;
    ino_t ino;
    MtdConf conf;
};

// A plain pointer needs no constructor and the table is never freed, so calls made during program
// start or exit can still use it.
std::vector<Device> *g_devices;
std::once_flag g_devicesOnce;

// A file that can't be opened reads as empty text, from which ParseConf makes a device with
// default settings.
std::string ReadSmallFile(const std::string &path)
{
    std::string out;
    int fd = R().openat(AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return out;
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0) {
        out.append(buf, size_t(n));
    }
    close(fd);
    return out;
}

// key=value lines; numbers in C notation.
MtdConf ParseConf(int index, const std::string &text)
{
    MtdConf c;
    c.index = index;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? text.size() : end + 1;
        size_t eq = line.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        std::string key = line.substr(0, eq), val = line.substr(eq + 1);
        // Base 0 accepts 131072, 0x20000 and 0400000 alike. For keys with text values the result
        // goes unused.
        long long num = strtoll(val.c_str(), nullptr, 0);
        if (key == "type") {
            c.nand = val == "nand";
            c.ram = val == "ram";
        } else if (key == "size") {
            c.size = uint32_t(num);
        } else if (key == "erasesize") {
            c.eraseSize = uint32_t(num);
        } else if (key == "writesize") {
            c.writeSize = uint32_t(num);
        } else if (key == "oobsize") {
            c.oobSize = uint32_t(num);
        } else if (key == "badblocks") {
            const char *p = val.c_str();
            // strtoul stops at a separator without consuming it, and the e == p branch then skips
            // one character, so "3,0x10 17" gives blocks 3, 16 and 17.
            while (*p) {
                char *e;
                unsigned long b = strtoul(p, &e, 0);
                if (e == p) {
                    p++;
                    continue;
                }
                c.badBlocks.push_back(uint32_t(b));
                p = e;
            }
        } else if (key == "badblock_query") {
            c.badBlockQueryUnsupported = val == "unsupported";
        } else if (key == "erase_fail_block") {
            c.eraseFailAtBlock = num;
        } else if (key == "write_fail_after") {
            c.writeFailAfterBytes = num;
        } else if (key == "write_fail_count") {
            c.writeFailCount = num;
        } else if (key == "flip_bit_offset") {
            c.flipBitAtOffset = num;
        } else if (key == "not_mtd") {
            c.notMtd = num != 0;
        }
    }
    // MtdWrite divides by this for its alignment test, so it must not be zero.
    if (c.writeSize == 0) {
        c.writeSize = 1;
    }
    return c;
}

void LoadDevices()
{
    g_devices = new std::vector<Device>;
    std::string dir = std::string(Dir()) + "/mtd";
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) {
        return;
    }
    while (dirent *e = readdir(d)) {
        int index;
        char tail[8];
        // "mtd2.conf" gives index 2 and tail "conf"; the image "mtd2.img" beside it is passed
        // over. The width of 7 leaves room for the terminator.
        if (sscanf(e->d_name, "mtd%d.%7s", &index, tail) != 2 || strcmp(tail, "conf") != 0) {
            continue;
        }
        std::string node = "/dev/mtd" + std::to_string(index);
        struct stat st;
        if (R().fstatat(AT_FDCWD, node.c_str(), &st, 0) != 0) {
            continue;
        }
        g_devices->push_back({st.st_dev, st.st_ino, ParseConf(index, ReadSmallFile(dir + "/" + e->d_name))});
    }
    closedir(d);
}

const std::vector<Device> &Devices()
{
    // Other threads wait until the table is complete. Opening and stat calls under LoadDevices go
    // through R(), because a wrapper that asked MtdOf would enter this same call_once again and
    // hang.
    std::call_once(g_devicesOnce, LoadDevices);
    return *g_devices;
}

} // namespace

// Settled at the first call; later changes to SANDBOX_DIR have no effect, and an empty value
// counts as unset.
const char *Dir()
{
    static const char *dir = [] {
        const char *d = getenv("SANDBOX_DIR");
        return d && *d ? d : "/.sandbox";
    }();
    return dir;
}

// Resolved once, on first use. A name that no later library defines leaves its pointer null.
const Real &R()
{
    static Real r = [] {
        Real x{};
        Lookup(x.openat, "openat");
        Lookup(x.fopen, "fopen");
        Lookup(x.fdopen, "fdopen");
        Lookup(x.write, "write");
        Lookup(x.pwrite, "pwrite");
        Lookup(x.lseek, "lseek");
        Lookup(x.ioctl, "ioctl");
        Lookup(x.fstat, "fstat");
        Lookup(x.fstatat, "fstatat");
        Lookup(x.statx, "statx");
        Lookup(x.faccessat, "faccessat");
        Lookup(x.nanosleep, "nanosleep");
        Lookup(x.clock_nanosleep, "clock_nanosleep");
        return x;
    }();
    return r;
}

// buf must hold PATH_MAX bytes. Names match in full: by default "/proc/mtd" becomes
// "/.sandbox/proc/mtd", while anything not listed gives null and leaves buf untouched.
const char *MapProc(const char *path, char *buf)
{
    if (path == nullptr || strncmp(path, "/proc/", 6) != 0) {
        return nullptr;
    }
    const char *rest = path + 6;
    static constexpr const char *kServed[] = {"board_type", "uboot_rev", "nvram", "mtd", "rmc", "rmc/test"};
    for (const char *name : kServed) {
        if (strcmp(rest, name) == 0) {
            snprintf(buf, PATH_MAX, "%s/proc/%s", Dir(), rest);
            return buf;
        }
    }
    return nullptr;
}

bool IsResetControl(const char *path)
{
    return path != nullptr && strcmp(path, "/proc/rmc/test") == 0;
}

// Digits only after the prefix: /dev/mtd12 matches, /dev/mtdblock0 and /dev/mtd0ro don't.
bool IsMtdPath(const char *path)
{
    if (path == nullptr || strncmp(path, "/dev/mtd", 8) != 0 || path[8] == '\0') {
        return false;
    }
    for (const char *p = path + 8; *p; p++) {
        if (*p < '0' || *p > '9') {
            return false;
        }
    }
    return true;
}

bool MtdConf::IsBad(uint32_t block) const
{
    for (uint32_t b : badBlocks) {
        if (b == block) {
            return true;
        }
    }
    return false;
}

const MtdConf *MtdOf(const struct stat &st)
{
    for (const Device &d : Devices()) {
        if (d.dev == st.st_dev && d.ino == st.st_ino) {
            return &d.conf;
        }
    }
    return nullptr;
}

const MtdConf *MtdOf(int fd)
{
    if (fd < 0 || Devices().empty()) {
        return nullptr;
    }
    struct stat st;
    // Needs the real fstat, which shows the backing file as a regular file; a result altered by
    // MtdFixStat would be a character device and fail the test.
    if (R().fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return nullptr;
    }
    return MtdOf(st);
}

// Keeps the permission bits and presents the file as a device node. Linux numbers MTD character
// devices 90, with two minors each, so mtd3 gets 90:6.
void MtdFixStat(const MtdConf &c, struct stat *st)
{
    st->st_mode = (st->st_mode & 07777) | S_IFCHR;
    st->st_rdev = makedev(90, unsigned(c.index) * 2);
    st->st_size = 0;
    st->st_blocks = 0;
}

void Journal(const char *fmt, ...)
{
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(line, sizeof(line) - 1, fmt, ap);
    va_end(ap);
    if (n < 0) {
        return;
    }
    // vsnprintf returns the untruncated length, so it is capped at 510, the characters that fit
    // beside the terminator; the newline then overwrites that terminator.
    size_t len = std::min(size_t(n), sizeof(line) - 2);
    line[len++] = '\n';
    int saved = errno;
    std::string path = std::string(Dir()) + "/mtd.log";
    // O_APPEND and a single write per line keep the lines of several processes from mixing.
    int fd = R().openat(AT_FDCWD, path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ssize_t w = R().write(fd, line, len);
        (void)w;
        close(fd);
    }
    errno = saved;
}

const char *ErrName(int err)
{
    return SandboxErrnoName(err);
}

} // namespace sbx
