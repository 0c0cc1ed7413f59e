// The main job shown end to end in the device sandbox, as a technician at the
// recorder's console and the web UI see it: a check-only run over TFTP, then a
// real "all" update that writes the simulated NAND partitions of the board in
// use and reboots. It exits non-zero when what it shows is not what the update
// must do, so running it under CTest keeps it true.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "board.h"
#include "package_builder.h"
#include "random_bytes.h"
#include "sandbox.h"
#include "sandbox_servers.h"

namespace {

constexpr const char *kBoard = "NVR-3216-K8";
constexpr const char *kInstalled = "PUB:B2116P01\nINN:KQX510R006B01\nBUILD:2026-01-02 10:11:12\n";
constexpr const char *kRateFile = "/tmp/update_rate.log";
// Test time runs ten times as fast: the watch loop polls every 0.1 real
// seconds and the reboot's pauses take 0.9.
constexpr double kScale = 0.1;

bool g_bAllAsMust = true;

void Section(const std::string &title) { printf("\n==== %s ====\n", title.c_str()); }

void Expect(bool bHolds, const std::string &what)
{
    if (!bHolds) {
        printf("!! not as it must be: %s\n", what.c_str());
        g_bAllAsMust = false;
    }
}

// Returns the last lines of a text by stepping back from line end to line end. For a, b and c on
// three lines and a count of 2, the search starts at the final line end, index 5, finds 3 and then
// 1, and returns the text from index 2, which is b and c.
std::string Tail(const std::string &text, size_t lines)
{
    size_t pos = text.size();
    // A line end at the very end closes the last line and must not count as a line.
    if (pos > 0 && text[pos - 1] == '\n') {
        pos--;
    }
    for (size_t n = 0; n < lines && pos != std::string::npos && pos > 0; n++) {
        pos = text.rfind('\n', pos - 1);
    }
    // A text with fewer lines than asked for is returned whole.
    return pos == std::string::npos || pos == 0 ? text : text.substr(pos + 1);
}

// What a terminal leaves on screen: a progress line redrawn after each '\r'
// shows its last state only.
std::string AsOnScreen(const std::string &text)
{
    std::string shown;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        const bool bNewline = text[end - 1] == '\n';
        std::string line = text.substr(start, end - start - (bNewline ? 1 : 0));
        while (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        size_t cr = line.rfind('\r');
        shown += (cr == std::string::npos ? line : line.substr(cr + 1)) + (bNewline ? "\n" : "");
        start = end;
    }
    return shown;
}

void ShowRun(const std::string &title, const RunResult &r)
{
    Section("console: " + title);
    fputs(AsOnScreen(r.out).c_str(), stdout);
    if (!r.out.empty() && r.out.back() != '\n') {
        putchar('\n');
    }
    if (!r.err.empty()) {
        printf("-- standard error --\n%s", AsOnScreen(r.err).c_str());
    }
    printf("[exit status %d]\n", r.status);
}

void PrepareDevice(Sandbox &sb)
{
    sb.WriteFile("/.version", kInstalled);
    sb.SetProc("board_type", std::string(kBoard) + "\n");
    sb.MakeDir("/srv/tftp");
}

std::string Size(uint64_t bytes)
{
    char text[32];
    if (bytes >= (1u << 20) && bytes % (1u << 10) == 0) {
        snprintf(text, sizeof(text), "%.2f MiB", double(bytes) / double(1u << 20));
    } else {
        snprintf(text, sizeof(text), "%llu bytes", static_cast<unsigned long long>(bytes));
    }
    return text;
}

// The rate file read from outside as the web UI reads it on the device: each
// value it took, with the real time since the run began.
class RateWatch {
public:
    explicit RateWatch(std::string path) : m_path(std::move(path)), m_thread([this] { Poll(); }) {}
    ~RateWatch() { Stop(); }
    std::vector<std::pair<double, std::string>> Stop()
    {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
        return m_values;
    }

private:
    void Poll()
    {
        const auto start = std::chrono::steady_clock::now();
        std::string last;
        while (!m_stop) {
            std::ifstream in(m_path);
            std::string value(std::istreambuf_iterator<char>(in), {});
            // Empty while the engine rewrites it.
            if (!value.empty() && value != last) {
                m_values.emplace_back(
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), value);
                last = value;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::string m_path;
    std::atomic<bool> m_stop{false};
    std::vector<std::pair<double, std::string>> m_values;
    std::thread m_thread;
};

void CheckOnlyRun()
{
    Sandbox sb("sample-update");
    PrepareDevice(sb);
    TestPackageSpec spec;
    spec.head = {"KQX510R006B02", "", "B2116P02"};
    spec.compat = {"NVR-0808", kBoard};
    spec.records = {{"uImage", std::string(256 * 1024, 'k')}, {"Program", std::string(1024 * 1024, 'p')}};
    TestPackage package = WriteTestPackage(sb.Host("/srv/tftp/Program.bin"), spec);
    Expect(package.ok, "the sample package is written");
    StartTftp(sb, "/srv/tftp");

    printf("\n######## 1. Check only: fetch and verify, write nothing ########\n");
    Section("device");
    printf("board type %s, installed firmware:\n%s", kBoard, sb.ReadFile("/.version").c_str());
    Section("sample package on the TFTP server 127.0.0.1");
    printf("Program.bin, %llu bytes: public version B2116P02 for %s, package CRC %u\n",
           static_cast<unsigned long long>(package.size), kBoard, package.crc);

    fflush(stdout);
    RunResult r = sb.Run({Sandbox::kUpdate, "-tftp", "127.0.0.1", "all", "-c"});
    ShowRun("update -tftp 127.0.0.1 all -c", r);
    Expect(r.status == 0, "the check passes");

    Section(kRateFile);
    if (sb.Exists(kRateFile)) {
        printf("%s\n", sb.ReadFile(kRateFile).c_str());
    } else {
        printf("(none: a check-only run that passes publishes no rate; the package stays at /tmp/Program.bin: %s)\n",
               sb.Exists("/tmp/Program.bin") ? "yes" : "no");
    }
    Section("tail of /var/log/update.log");
    fputs(Tail(sb.ReadFile("/var/log/update.log"), 14).c_str(), stdout);
}

// One image of the "all" set: its package record and its partition.
struct Target {
    const char *pszRecord;
    size_t slot;
    size_t row;
    size_t size;
    int mtd = 0;
    uint32_t recordIndex = 0;
    std::string data{};
};

int MtdNumber(const char *pszDevice)
{
    int n = -1;
    return pszDevice != nullptr && sscanf(pszDevice, "/dev/mtd%d", &n) == 1 ? n : -1;
}

void FullUpdateRun()
{
    printf("\n######## 2. Update \"all\": write the flash and reboot ########\n");
    UPDATE_BOARD_INFO_S *pstBoard = nullptr;
    if (UPDATE_InitBoardInfo(&pstBoard) != 0 || pstBoard->ulFlashType != UPDATE_FLASH_NAND) {
        Expect(false, "the board of this build has NAND partitions (the default board key)");
        return;
    }
    const UPDATE_PART_INFO_S *pstParts = pstBoard->pstParts;
    // The device's partitions mtd1..mtd7 are rows 1..7 of the board's table.
    constexpr int kPartitions = 7;
    Sandbox sb("sample-update-all");
    PrepareDevice(sb);
    sb.SetProc("rmc/test", "");
    sb.SetTimeScale(kScale);
    std::string procMtd = "dev:    size   erasesize  name\n";
    for (int i = 1; i <= kPartitions; i++) {
        MtdSpec spec;
        spec.index = i;
        spec.nand = true;
        spec.size = pstParts[i].ulSize;
        spec.eraseSize = pstParts[i].ulEraseSize;
        sb.AddMtd(spec, "old data of mtd" + std::to_string(i));
        char line[96];
        snprintf(line, sizeof(line), "mtd%d: %08x %08x \"%s\"\n", i, spec.size, spec.eraseSize, pstParts[i].szName);
        procMtd += line;
    }
    sb.SetProc("mtd", procMtd);

    // Page-unaligned lengths: the NAND writer pads the last page.
    Target targets[] = {
        {"uImage", UPDATE_SLOT_KERNEL, UPDATE_PART_KERNEL, 2 * 1024 * 1024 + 1000},
        {"program", UPDATE_SLOT_PROGRAM, UPDATE_PART_PROGRAM, 6 * 1024 * 1024 + 3000},
        {"activex", UPDATE_SLOT_ACTIVEX, UPDATE_PART_ACTIVEX, 1024 * 1024 + 500},
    };
    TestPackageSpec spec;
    spec.head = {"KQX510R006B02", "", "B2116P02"};
    spec.compat = {"NVR-0808", kBoard};
    for (Target &t : targets) {
        t.mtd = MtdNumber(pstBoard->astSlot[t.slot].pszDevice);
        t.recordIndex = pstBoard->astSlot[t.slot].ulRecordIndex;
        // Bytes that differ at every offset, so a write at the wrong place shows.
        t.data = RandomBytes(t.size, t.recordIndex);
        if (spec.records.size() <= t.recordIndex) {
            spec.records.resize(t.recordIndex + 1);
        }
        spec.records[t.recordIndex] = {t.pszRecord, t.data, pstParts[t.row].ulOffset};
    }
    // As a release does, the package carries its own update tool (this
    // build), three records after the ActiveX one: the run hands over to it.
    const uint32_t toolIndex = pstBoard->astSlot[UPDATE_SLOT_ACTIVEX].ulRecordIndex + 3;
    spec.records.resize(std::max<size_t>(spec.records.size(), toolIndex + 1));
    spec.records[toolIndex] = {"update", sb.ReadFile(Sandbox::kUpdate)};
    TestPackage package = WriteTestPackage(sb.Host("/srv/tftp/Program.bin"), spec);
    Expect(package.ok, "the sample package is written");
    StartTftp(sb, "/srv/tftp");

    Section("device: NAND partitions of the board in use, each holding old data");
    fputs(procMtd.c_str(), stdout);
    Section("sample package on the TFTP server 127.0.0.1");
    printf("Program.bin, %s: public version B2116P02 for %s, package CRC %u, records:\n",
           Size(package.size).c_str(), kBoard, package.crc);
    for (const Target &t : targets) {
        printf("  record %u \"%s\": %s for /dev/mtd%d (%s)\n", t.recordIndex, t.pszRecord, Size(t.size).c_str(),
               t.mtd, pstParts[t.row].szName);
    }
    printf("  record %u \"update\": %s, the package's own update tool\n", toolIndex,
           Size(spec.records[toolIndex].data.size()).c_str());

    fflush(stdout);
    RateWatch watch(sb.Host(kRateFile));
    RunResult r = sb.Run({Sandbox::kUpdate, "-tftp", "127.0.0.1", "all"});
    std::vector<std::pair<double, std::string>> rates = watch.Stop();
    ShowRun("update -tftp 127.0.0.1 all", r);
    Expect(r.status == 0, "the update succeeds");
    Expect(r.out.find("update all success!\n") != std::string::npos, "the console reports \"update all success!\"");

    // Read every millisecond: a value replaced sooner (most of 80 to 99, as
    // a rule) is missed, as the web UI misses it.
    Section("web UI: " + std::string(kRateFile) + " as it changed (real seconds since the start)");
    // The package's tool publishes its rates up to 100, then the first run
    // its own 99 and 100 once more; 101 would mean a failure.
    bool bFailed = false;
    for (const auto &[at, value] : rates) {
        printf("  %6.2f s  %s\n", at, value.c_str());
        bFailed = bFailed || value == "101";
    }
    Expect(!bFailed && !rates.empty() && rates.back().second == "100", "the rate ends at 100, never 101");

    Section("partitions after the update, against the package's records");
    for (int i = 1; i <= kPartitions; i++) {
        const std::string flash = sb.ReadMtd(i);
        const Target *pstTarget = nullptr;
        for (const Target &t : targets) {
            pstTarget = t.mtd == i ? &t : pstTarget;
        }
        if (pstTarget == nullptr) {
            bool bKept = flash.rfind("old data of mtd" + std::to_string(i), 0) == 0;
            printf("  /dev/mtd%d %-8s not in the package: %s\n", i, pstParts[i].szName,
                   bKept ? "old data kept" : "CHANGED");
            Expect(bKept, "/dev/mtd" + std::to_string(i) + " keeps its data");
            continue;
        }
        const std::string &data = pstTarget->data;
        bool bSame = flash.compare(0, data.size(), data) == 0;
        bool bErased = flash.find_first_not_of('\xff', data.size()) == std::string::npos;
        printf("  /dev/mtd%d %-8s first %s %s record \"%s\", the other %s %s\n", i, pstParts[i].szName,
               Size(data.size()).c_str(), bSame ? "equal to" : "DIFFER FROM", pstTarget->pszRecord,
               Size(flash.size() - data.size()).c_str(), bErased ? "erased (0xFF)" : "NOT ERASED");
        Expect(bSame && bErased, "/dev/mtd" + std::to_string(i) + " holds record " + pstTarget->pszRecord);
    }

    Section("reboot, as the sandbox's init (process 1) recorded it");
    std::vector<SignalEvent> signals = sb.Signals();
    for (const SignalEvent &e : signals) {
        printf("  signal %d (%s) from process %d at %.2f s test time (%.2f s real)\n", e.signo,
               e.signo == SIGTERM ? "SIGTERM" : "other", e.senderPid, e.seconds, e.realSeconds);
    }
    printf("  /proc/rmc/test (reset control) received: \"%s\"\n", sb.ReadProc("rmc/test").c_str());
    Expect(SigTerms(sb) == 3 && signals.size() == 3, "init receives three SIGTERMs");
    Expect(sb.ReadProc("rmc/test") == "r", "the reset byte follows");

    Section("/var/runtime/log/update_record.log");
    fputs(sb.Exists("/var/runtime/log/update_record.log") ? sb.ReadFile("/var/runtime/log/update_record.log").c_str()
                                                          : "(none)\n",
          stdout);
}

}  // namespace

int main()
{
    if (!Sandbox::Available()) {
        fprintf(stderr, "sample_update: the device sandbox needs root\n");
        return 1;
    }
    CheckOnlyRun();
    FullUpdateRun();
    printf("\n%s\n", g_bAllAsMust ? "[sample update: all as it must be]" : "[sample update: NOT as it must be]");
    fflush(stdout);
    return g_bAllAsMust ? 0 : 1;
}
