// The engine's share of a full update: a local "all" update with -w of a
// package on the NAND board in use, inside the device sandbox, timed beside
// the time spent in the flash writer's children (the flash_eraseall applet
// and the NAND writer), each run through a timer in front of it
// (child_timer). The shell commands the engine runs are timed the same way
// and shown apart; the rest is the engine's own work: reading the package,
// its CRC pass, checks, progress and log.
//
//   update_share_bench [package-MiB (default 64)] [runs (default 5)] [scale (default 0.001)]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "median.h"
#include "package_builder.h"
#include "random_bytes.h"
#include "sandbox.h"
#include "temp_dir.h"

namespace {

constexpr uint32_t kMiB = 1024 * 1024;
constexpr uint32_t kBlock = 128 * 1024;
constexpr const char *kBoard = "NVR-3216-K8";
constexpr const char *kTimes = "/var/bench/times";

struct RunTimes {
    double wall = 0, erase = 0, nandwrite = 0, shell = 0;
    int children = 0, shells = 0;
};

bool ParseTimes(const std::string &text, RunTimes &t)
{
    std::istringstream in(text);
    std::string label;
    double start = 0, end = 0;
    bool haveWall = false;
    while (in >> label >> start >> end) {
        if (label == "update") {
            t.wall = end - start;
            haveWall = true;
        } else if (label == "flash_eraseall") {
            t.erase += end - start;
            ++t.children;
        } else if (label == "nandwrite") {
            t.nandwrite += end - start;
            ++t.children;
        } else if (label == "sh") {
            t.shell += end - start;
            ++t.shells;
        }
    }
    return haveWall;
}

}  // namespace

int main(int argc, char **argv)
{
    const uint32_t sizeMiB = argc > 1 ? static_cast<uint32_t>(strtoul(argv[1], nullptr, 10)) : 64;
    const int runs = argc > 2 ? atoi(argv[2]) : 5;
    const double scale = argc > 3 ? atof(argv[3]) : 0.001;
    if (sizeMiB < 4 || sizeMiB > 512 || runs <= 0 || scale <= 0) {
        fprintf(stderr, "usage: %s [package-MiB 4..512] [runs] [time scale]\n", argv[0]);
        return 2;
    }
    if (!Sandbox::Available()) {
        fprintf(stderr, "update_share_bench: the device sandbox needs root\n");
        return 77;  // skipped, for the smoke run
    }

    // Records by position on this board: 3 kernel, 4 program, 5 ActiveX
    // (partitions mtd4, mtd5, mtd6); the program takes what the others leave.
    const uint32_t dataSize = sizeMiB * kMiB - 4096;
    const uint32_t kernelSize = dataSize / 8, activexSize = dataSize / 8;
    const uint32_t programSize = dataSize - kernelSize - activexSize;
    TestPackageSpec spec;
    spec.head = {"KQX510R006B02", "", "B2116P02"};
    spec.compat = {kBoard};
    spec.records.resize(6);
    spec.records[2] = {"config", ""};
    spec.records[3] = {"uImage", RandomBytes(kernelSize, 3), 0xd40000};
    spec.records[4] = {"program", RandomBytes(programSize, 4), 0x1ec0000};
    spec.records[5] = {"activex", RandomBytes(activexSize, 5), 0x1540000};
    auto partSize = [](uint32_t image) { return (image + kBlock - 1) / kBlock * kBlock + kBlock; };
    const uint32_t partSizes[8] = {0, kBlock, kBlock, kBlock, partSize(kernelSize), partSize(programSize),
                                   partSize(activexSize), kBlock};

    Sandbox sb("update_share_bench");
    sb.SetTimeScale(scale);
    sb.WriteFile("/.version", "PUB:B2116P01\nINN:KQX510R006B01\nBUILD:2026-01-02 10:11:12\n");
    sb.SetProc("board_type", std::string(kBoard) + "\n");
    sb.SetProc("rmc/test", "");
    std::string procMtd = "dev:    size   erasesize  name\n";
    for (int i = 1; i <= 7; i++) {
        char line[64];
        snprintf(line, sizeof(line), "mtd%d: %08x %08x \"part\"\n", i, partSizes[i], kBlock);
        procMtd += line;
    }
    sb.SetProc("mtd", procMtd);
    sb.MakeDir("/mnt/usb");
    sb.MakeDir("/var/bench");
    if (!WriteTestPackage(sb.Host("/mnt/usb/Program.bin"), spec).ok) {
        fprintf(stderr, "update_share_bench: cannot write the package\n");
        return 1;
    }
    // The timer in front of the NAND writer and of /bin/sh; the installer
    // links /tmp/busybox to an executable /tmp/update, so the applets run
    // through it too.
    const std::string timer = TempDir::Read(CHILD_TIMER_PATH);
    sb.WriteFile("/usr/sbin/nandwrite-real", sb.ReadFile("/usr/sbin/nandwrite"), 0755);
    sb.WriteFile("/usr/sbin/nandwrite", timer, 0755);
    sb.WriteFile("/usr/bin/sh", timer, 0755);

    const std::string command = std::string("s=$EPOCHREALTIME; ") + Sandbox::kUpdate +
                                " -local /mnt/usb all -w; rc=$?; echo \"update $s $EPOCHREALTIME\" >> " + kTimes +
                                "; exit $rc";
    bool ok = true;
    std::vector<double> wall, erase, nandwrite, shell, own, share;
    int children = 0, shells = 0;
    for (int run = 0; run < runs && ok; ++run) {
        for (int i = 1; i <= 7; i++) {
            MtdSpec mtd;
            mtd.index = i;
            mtd.nand = true;
            mtd.size = partSizes[i];
            mtd.eraseSize = kBlock;
            sb.AddMtd(mtd, "old data");
        }
        sb.WriteFile(kTimes, "");
        sb.WriteFile("/tmp/update", timer, 0755);
        RunResult r = sb.Run({"/bin/bash", "-c", command}, {}, 600);
        RunTimes t;
        if (r.status != 0 || !ParseTimes(sb.ReadFile(kTimes), t) || t.children != 6) {
            fprintf(stderr, "update_share_bench: run %d failed (status %d, %d writer runs)\n%s%s\n", run, r.status,
                    t.children, r.out.c_str(), r.err.c_str());
            ok = false;
            break;
        }
        if (run == 0 && (sb.ReadMtd(5).compare(0, programSize, spec.records[4].data) != 0)) {
            fprintf(stderr, "update_share_bench: the program partition does not hold the image\n");
            ok = false;
        }
        const double writers = t.erase + t.nandwrite;
        wall.push_back(t.wall);
        erase.push_back(t.erase);
        nandwrite.push_back(t.nandwrite);
        // The watch loop notices the end at its next poll: at most one pause.
        const double engine = t.wall - writers - scale;
        shell.push_back(t.shell);
        own.push_back(engine - t.shell);
        share.push_back(engine / writers);
        children = t.children;
        shells = t.shells;
    }
    if (!ok) {
        return 1;
    }
    printf("package %u MiB (kernel %u, program %u, ActiveX %u KiB), NAND, median of %d runs\n", sizeMiB,
           kernelSize / 1024, programSize / 1024, activexSize / 1024, runs);
    printf("  %-44s %9.3f s\n", "wall time of the update", Median(wall));
    printf("  %-44s %9.3f s\n", "in flash_eraseall (3 runs)", Median(erase));
    printf("  %-44s %9.3f s\n", "in the NAND writer (3 runs)", Median(nandwrite));
    printf("  %-44s %9.3f s   (left out)\n", "one-second pauses: last poll, at most", scale);
    printf("  %-44s %9.3f s   (%d runs)\n", "engine's shell commands", Median(shell), shells);
    printf("  %-44s %9.3f s\n", "engine's own work besides", Median(own));
    printf("engine / writers: %.1f%% (writer runs: %d)\n", 100.0 * Median(share), children);
    return 0;
}
