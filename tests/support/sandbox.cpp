#include "sandbox.h"

#include "paths.h"
#include "process.h"
#include "sandbox_servers.h"
#include "temp_dir.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string DefaultName()
{
    const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "manual";
    // Names of parameterized tests contain slashes, which the constructor refuses because the name
    // must be a single directory. Outside a running test the name is "manual".
    for (char &c : name) {
        if (c == '/') {
            c = '_';
        }
    }
    return name;
}

void Spit(const std::string &path, const std::string &content, mode_t mode)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
    // Set after writing, so the umask takes no bits away and a file that already existed gets the
    // mode too.
    chmod(path.c_str(), mode);
}

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

void SetNonBlocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

} // namespace

Sandbox::Sandbox() : Sandbox(DefaultName()) {}

Sandbox::Sandbox(const std::string &name)
{
    // The directory made from this name is removed with all its contents below. An empty name or a
    // dot would hit the parent of all roots, and ".." or a slash could lead out of it.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        throw std::invalid_argument("bad sandbox name: " + name);
    }
    m_root = TestBinaryDir() + "/sandbox-roots/" + name;
    fs::remove_all(m_root);
    for (const char *d : {"/tmp", "/var/log", "/var/runtime/log", "/var/devcap", "/mnt", "/usr/bin", "/etc",
                          "/.sandbox/proc", "/.sandbox/mtd"}) {
        fs::create_directories(m_root + d);
    }
    // Directory creation is subject to the umask, so the world-writable mode with the sticky bit
    // is set explicitly.
    chmod((m_root + "/tmp").c_str(), 01777);
    // The built executable as the device's own tool and as its busybox.
    fs::copy_file(TestExePath(), Host(kUpdate));
    // Both names lead to one file, so rewriting either in place, as WriteFile does, changes the
    // other as well.
    fs::create_hard_link(Host(kUpdate), Host("/usr/bin/busybox"));
    InstallStandIns(*this);
}

bool Sandbox::Available()
{
    return geteuid() == 0;
}

std::string Sandbox::MtdProbe()
{
    return MTD_PROBE_PATH;
}

void Sandbox::WriteFile(const std::string &inRoot, const std::string &content, mode_t mode)
{
    Spit(Host(inRoot), content, mode);
}

std::string Sandbox::ReadFile(const std::string &inRoot) const
{
    return TempDir::Read(Host(inRoot));
}

bool Sandbox::Exists(const std::string &inRoot) const
{
    struct stat st;
    // lstat does not follow links, so a symbolic link counts as existing even when its target does
    // not.
    return lstat(Host(inRoot).c_str(), &st) == 0;
}

void Sandbox::MakeDir(const std::string &inRoot)
{
    fs::create_directories(Host(inRoot));
}

void Sandbox::SetProc(const std::string &name, const std::string &content)
{
    // The name may hold a slash, as in "rmc/test"; Spit creates the directory in between.
    Spit(m_root + "/.sandbox/proc/" + name, content, 0644);
}

std::string Sandbox::ReadProc(const std::string &name) const
{
    return TempDir::Read(m_root + "/.sandbox/proc/" + name);
}

void Sandbox::AddMtd(const MtdSpec &spec, const std::string &content)
{
    if (content.size() > spec.size) {
        throw std::invalid_argument("flash content larger than the device");
    }
    uint32_t writeSize = spec.writeSize ? spec.writeSize : (spec.nand ? 2048 : 1);
    uint32_t oobSize = spec.oobSize != 0xFFFFFFFFu ? spec.oobSize : (spec.nand ? writeSize / 32 : 0);
    std::ostringstream conf;
    conf << "type=" << (spec.nand ? "nand" : spec.ram ? "ram" : "nor") << "\n"
         << "size=" << spec.size << "\n"
         << "erasesize=" << spec.eraseSize << "\n"
         << "writesize=" << writeSize << "\n"
         << "oobsize=" << oobSize << "\n";
    if (!spec.badBlocks.empty()) {
        conf << "badblocks=";
        for (size_t i = 0; i < spec.badBlocks.size(); i++) {
            conf << (i ? "," : "") << spec.badBlocks[i];
        }
        conf << "\n";
    }
    if (spec.badBlockQueryUnsupported) {
        conf << "badblock_query=unsupported\n";
    }
    if (spec.eraseFailAtBlock >= 0) {
        conf << "erase_fail_block=" << spec.eraseFailAtBlock << "\n";
    }
    if (spec.writeFailAfterBytes >= 0) {
        conf << "write_fail_after=" << spec.writeFailAfterBytes << "\n";
    }
    if (spec.writeFailCount >= 0) {
        conf << "write_fail_count=" << spec.writeFailCount << "\n";
    }
    if (spec.flipBitAtOffset >= 0) {
        conf << "flip_bit_offset=" << spec.flipBitAtOffset << "\n";
    }
    if (spec.notMtd) {
        conf << "not_mtd=1\n";
    }
    std::string base = m_root + "/.sandbox/mtd/mtd" + std::to_string(spec.index);
    std::string image = content;
    image.resize(spec.size, '\xff');
    Spit(base + ".img", image, 0644);
    Spit(base + ".conf", conf.str(), 0644);
}

std::string Sandbox::ReadMtd(int index) const
{
    return TempDir::Read(m_root + "/.sandbox/mtd/mtd" + std::to_string(index) + ".img");
}

void Sandbox::SetTimeScale(double scale)
{
    m_scale = scale;
}

void Sandbox::AddService(const std::string &command)
{
    m_services.push_back(command);
}

void Sandbox::SetEnv(const std::string &name, const std::string &value)
{
    m_env.emplace_back(name, value);
}

void Sandbox::AddTmpfs(const std::string &inRoot, uint64_t sizeBytes)
{
    m_tmpfs.push_back(sizeBytes == 0 ? inRoot : inRoot + ":" + std::to_string(sizeBytes));
}

void Sandbox::BindHostDir(const std::string &hostDir, bool writable)
{
    (writable ? m_bindRw : m_bindRo).push_back(hostDir);
}

std::vector<std::string> Sandbox::LauncherArgv(const std::vector<std::string> &argv) const
{
    char scale[64];
    // The default scale becomes the text "0.01".
    snprintf(scale, sizeof(scale), "%.9g", m_scale);
    std::vector<std::string> a = {SANDBOX_RUN_PATH, m_root, "--scale", scale};
    for (const std::string &s : m_services) {
        a.insert(a.end(), {"--service", s});
    }
    for (const auto &[name, value] : m_env) {
        a.insert(a.end(), {"--env", name + "=" + value});
    }
    for (const std::string &p : m_tmpfs) {
        a.insert(a.end(), {"--tmpfs", p});
    }
    for (const std::string &p : m_bindRo) {
        a.insert(a.end(), {"--bind-ro", p});
    }
    for (const std::string &p : m_bindRw) {
        a.insert(a.end(), {"--bind", p});
    }
    // Ends the launcher's options, so that those of the command, such as -v, stay with the
    // command.
    a.push_back("--");
    a.insert(a.end(), argv.begin(), argv.end());
    return a;
}

RunResult Sandbox::Run(const std::vector<std::string> &argv, const std::string &stdinData, int timeoutSec)
{
    // The two -1 values mean no terminal, so Execute makes a pipe for standard input.
    return Execute(argv, stdinData, -1, -1, {}, {}, false, timeoutSec);
}

RunResult Sandbox::RunWithPty(const std::vector<std::string> &argv, const std::string &keystrokes,
                              const std::string &waitFor, bool untilRaw, int timeoutSec)
{
    // O_NOCTTY keeps the terminal from becoming the test process's own controlling terminal, and
    // O_CLOEXEC keeps the master out of the launcher.
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        throw std::runtime_error("cannot make a pseudo-terminal");
    }
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        close(master);
        throw std::runtime_error("cannot open the pseudo-terminal");
    }
    // Execute closes the slave on the parent's side; the master stays open until the run is over
    // and is closed here.
    RunResult r = Execute(argv, {}, master, slave, keystrokes, waitFor, untilRaw, timeoutSec);
    close(master);
    return r;
}

RunResult Sandbox::Execute(const std::vector<std::string> &argv, const std::string &stdinData, int ptyMaster,
                           int ptySlave, const std::string &keystrokes, const std::string &waitFor, bool untilRaw,
                           int timeoutSec)
{
    signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> args = LauncherArgv(argv);
    std::vector<char *> cargs = ArgvOf(args);

    int in[2] = {-1, -1}, out[2], err[2];
    if ((ptySlave < 0 && pipe2(in, O_CLOEXEC) != 0) || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    pid_t self = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        // The sandbox never outlives the test.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != self) {
            _exit(127);
        }
        dup2(ptySlave >= 0 ? ptySlave : in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        execv(cargs[0], cargs.data());
        _exit(127);
    }
    if (ptySlave >= 0) {
        close(ptySlave);
    } else {
        close(in[0]);
    }
    close(out[1]);
    close(err[1]);

    RunResult r;
    int inFd = ptySlave >= 0 ? -1 : in[1];
    std::string pending = ptySlave >= 0 ? std::string() : stdinData;
    bool typed = false;
    if (inFd >= 0) {
        SetNonBlocking(inFd);
        if (pending.empty()) {
            close(inFd);
            inFd = -1;
        }
    }
    SetNonBlocking(out[0]);
    SetNonBlocking(err[0]);
    if (ptyMaster >= 0) {
        SetNonBlocking(ptyMaster);
    }
    int outFd = out[0], errFd = err[0];
    int echoFd = ptyMaster; // the terminal's own output, read and dropped
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSec);
    while (outFd >= 0 || errFd >= 0) {
        bool waiting = ptyMaster >= 0 && !typed;
        if (waiting && r.out.find(waitFor) != std::string::npos) {
            // The master shares the terminal's settings: raw mode shows that
            // the program has flushed its type-ahead and now reads.
            termios tio;
            if (!untilRaw || (tcgetattr(ptyMaster, &tio) == 0 && !(tio.c_lflag & ICANON))) {
                pending = keystrokes;
                typed = true;
                waiting = false;
            }
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            r.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        pollfd fds[4];
        int n = 0;
        fds[n++] = {outFd, POLLIN, 0};
        fds[n++] = {errFd, POLLIN, 0};
        int writeFd = ptyMaster >= 0 ? ptyMaster : inFd;
        fds[n++] = {pending.empty() ? -1 : writeFd, POLLOUT, 0};
        fds[n++] = {echoFd, POLLIN, 0};
        if (poll(fds, nfds_t(n), int(std::min<long long>(left.count(), waiting ? 5 : 100))) < 0 && errno != EINTR) {
            break;
        }
        char buf[65536];
        for (int i = 0; i < 2; i++) {
            int &fd = i == 0 ? outFd : errFd;
            std::string &dst = i == 0 ? r.out : r.err;
            if (fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                ssize_t k = read(fd, buf, sizeof(buf));
                if (k > 0) {
                    dst.append(buf, size_t(k));
                } else if (k == 0 || errno != EAGAIN) {
                    close(fd);
                    fd = -1;
                }
            }
        }
        if (!pending.empty() && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t k = write(writeFd, pending.data(), pending.size());
            if (k > 0) {
                pending.erase(0, size_t(k));
            } else if (k < 0 && errno != EAGAIN) {
                pending.clear();
            }
            if (pending.empty() && writeFd == inFd) {
                close(inFd);
                inFd = -1;
            }
        }
        if (echoFd >= 0 && (fds[3].revents & (POLLIN | POLLHUP | POLLERR))) {
            ssize_t k = read(echoFd, buf, sizeof(buf));
            if (k <= 0 && !(k < 0 && errno == EAGAIN)) {
                echoFd = -1;
            }
        }
    }
    for (int fd : {inFd, outFd, errFd}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    if (r.timedOut) {
        r.status = -1;
    } else if (WIFEXITED(st)) {
        r.status = WEXITSTATUS(st);
    } else if (WIFSIGNALED(st)) {
        r.status = 128 + WTERMSIG(st);
    }
    return r;
}

std::vector<std::string> Sandbox::MtdJournal() const
{
    return Lines(TempDir::Read(m_root + "/.sandbox/mtd.log"));
}

std::vector<SignalEvent> Sandbox::Signals() const
{
    std::vector<SignalEvent> events;
    for (const std::string &line : Lines(TempDir::Read(m_root + "/.sandbox/signals.log"))) {
        SignalEvent e{};
        // A line counts only when all four numbers parse. At scale 0.01, "15 1.5 0.015 7" is a
        // SIGTERM from process 7 after 0.015 real seconds, or 1.5 seconds of test time.
        if (sscanf(line.c_str(), "%d %lf %lf %d", &e.signo, &e.seconds, &e.realSeconds, &e.senderPid) == 4) {
            events.push_back(e);
        }
    }
    return events;
}

int SigTerms(const Sandbox &sandbox)
{
    int n = 0;
    for (const SignalEvent &e : sandbox.Signals()) {
        // Counts by signal number alone, whichever process sent it.
        n += e.signo == SIGTERM ? 1 : 0;
    }
    return n;
}
