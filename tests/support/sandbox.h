// Test fixture for the device sandbox: builds a device root on disk, runs a
// command inside it (own mount, PID and network namespaces, our init as
// process 1, the platform layer preloaded) and reads back what happened.
//
//   Sandbox sb;                                   // root named after the test
//   sb.WriteFile("/.version", "PUB: 1.0\n");
//   sb.SetProc("board_type", "NVR-X\n");
//   sb.AddMtd({.index = 3, .nand = true, .size = 1 << 20, .eraseSize = 128 << 10});
//   RunResult r = sb.Run({Sandbox::kUpdate, "-v"});
//
// Paths "in the root" are absolute paths as the command sees them.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// One simulated flash device /dev/mtdN.
struct MtdSpec {
    int index = 0;
    bool nand = false;
    bool ram = false;                  // as the kernel's mtdram (MTD_RAM): writes replace bytes
    uint32_t size = 0;
    uint32_t eraseSize = 0;
    uint32_t writeSize = 0;            // 0: 1 on NOR, 2048 on NAND
    uint32_t oobSize = 0xFFFFFFFFu;    // default: 0 on NOR, writeSize / 32 on NAND
    std::vector<uint32_t> badBlocks{}; // block numbers, reported by MEMGETBADBLOCK
    bool badBlockQueryUnsupported = false; // MEMGETBADBLOCK fails with EOPNOTSUPP
    int eraseFailAtBlock = -1;         // MEMERASE covering this block fails with EIO
    int64_t writeFailAfterBytes = -1;  // a process's writes fail (EIO) after this many bytes
    int64_t writeFailCount = -1;       // only this many of them fail, later ones succeed; -1: all
    int64_t flipBitAtOffset = -1;      // a write covering this offset stores bit 0 flipped
    bool notMtd = false;               // every MTD request fails with ENOTTY
};

struct RunResult {
    int status = -1; // exit status; 128+N when killed by signal N; -1 on timeout
    std::string out, err;
    bool timedOut = false;
};

struct SignalEvent {
    int signo;
    double seconds; // test time since the command started (real time / scale)
    double realSeconds;
    int senderPid;  // as seen inside the sandbox
};

class Sandbox {
public:
    // The built update executable inside the root (also /bin/busybox).
    static constexpr const char *kUpdate = "/usr/bin/update";
    static constexpr const char *kBusybox = "/bin/busybox";

    // A fresh root under <build>/sandbox-roots/<name>, removed first. The
    // default name is the running test's "Suite.Test" (a test with two
    // sandboxes names the second itself). The root stays after the test.
    Sandbox();
    explicit Sandbox(const std::string &name);

    static bool Available();  // root, so namespaces can be made
    static std::string MtdProbe(); // path of the MTD probe program (runs inside)

    std::string Root() const { return m_root; }
    std::string Host(const std::string &inRoot) const { return m_root + inRoot; }

    void WriteFile(const std::string &inRoot, const std::string &content, mode_t mode = 0644);
    std::string ReadFile(const std::string &inRoot) const;
    bool Exists(const std::string &inRoot) const;
    void MakeDir(const std::string &inRoot);

    // "board_type", "uboot_rev", "nvram", "mtd", "rmc/test": served as
    // /proc/<name> inside; a name never set does not exist there.
    void SetProc(const std::string &name, const std::string &content);
    std::string ReadProc(const std::string &name) const;

    void AddMtd(const MtdSpec &spec, const std::string &content = {}); // padded with 0xFF
    std::string ReadMtd(int index) const;

    void SetTimeScale(double scale); // default 0.01: sleep(1) lasts 10 ms
    double TimeScale() const { return m_scale; }
    // A shell command run by init before the command, in order; it must
    // return (status 0) once its service is ready.
    void AddService(const std::string &command);
    void SetEnv(const std::string &name, const std::string &value);
    void AddTmpfs(const std::string &inRoot, uint64_t sizeBytes = 0); // a RAM file system there, full at sizeBytes
    void BindHostDir(const std::string &hostDir, bool writable = false); // same path inside

    RunResult Run(const std::vector<std::string> &argv, const std::string &stdinData = {},
                  int timeoutSec = 120);
    // Standard input is a pseudo-terminal: once standard output shows
    // waitFor (at once when empty) and, with untilRaw, the terminal is out of
    // canonical mode (so a TCSAFLUSH has dropped type-ahead already),
    // keystrokes are typed into it; the input then stays open until the
    // command ends. For a program reading a canonical terminal (shell
    // "read"), pass untilRaw false.
    RunResult RunWithPty(const std::vector<std::string> &argv, const std::string &keystrokes,
                         const std::string &waitFor = {}, bool untilRaw = true, int timeoutSec = 120);
    RunResult Shell(const std::string &script, const std::string &stdinData = {}, int timeoutSec = 120)
    {
        return Run({"/bin/sh", "-c", script}, stdinData, timeoutSec);
    }

    // Lines of the MTD journal and the signals init received, of the last run.
    std::vector<std::string> MtdJournal() const;
    std::vector<SignalEvent> Signals() const;

private:
    std::vector<std::string> LauncherArgv(const std::vector<std::string> &argv) const;
    RunResult Execute(const std::vector<std::string> &argv, const std::string &stdinData, int ptyMaster,
                      int ptySlave, const std::string &keystrokes, const std::string &waitFor, bool untilRaw,
                      int timeoutSec);

    std::string m_root;
    double m_scale = 0.01;
    std::vector<std::string> m_services;
    std::vector<std::pair<std::string, std::string>> m_env;
    std::vector<std::string> m_tmpfs, m_bindRo, m_bindRw;
};

// Skips the test unless sandboxes can be made here.
#define SANDBOX_REQUIRED()                                                     \
    do {                                                                       \
        if (!Sandbox::Available()) {                                           \
            GTEST_SKIP() << "the device sandbox needs root";                   \
        }                                                                      \
    } while (0)

// How many SIGTERMs init received in the last run (a reboot sends three).
int SigTerms(const Sandbox &sandbox);
