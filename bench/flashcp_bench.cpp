// flashcp onto a simulated NOR device inside the device sandbox, beside dd
// writing the same file with the same block size and synchronous writes onto
// a plain file in the same root.
//
//   flashcp_bench [size-MiB (default 8)] [runs (default 3)]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "median.h"
#include "sandbox.h"

namespace {

constexpr uint32_t kMiB = 1024 * 1024;
constexpr uint32_t kEraseSize = 64 * 1024;

double Seconds(Sandbox &sb, const std::vector<std::string> &argv, bool &ok)
{
    auto t0 = std::chrono::steady_clock::now();
    RunResult r = sb.Run(argv, {}, 600);
    auto t1 = std::chrono::steady_clock::now();
    if (r.status != 0) {
        fprintf(stderr, "%s failed with status %d: %s\n", argv[0].c_str(), r.status, r.err.c_str());
        ok = false;
    }
    return std::chrono::duration<double>(t1 - t0).count();
}

} // namespace

int main(int argc, char **argv)
{
    const uint32_t sizeMiB = argc > 1 ? static_cast<uint32_t>(strtoul(argv[1], nullptr, 10)) : 8;
    const int runs = argc > 2 ? atoi(argv[2]) : 3;
    if (sizeMiB == 0 || sizeMiB > 1024 || runs <= 0) {
        fprintf(stderr, "usage: %s [size-MiB 1..1024] [runs]\n", argv[0]);
        return 2;
    }
    if (!Sandbox::Available()) {
        fprintf(stderr, "flashcp_bench: the device sandbox needs root\n");
        return 2;
    }
    const uint32_t size = sizeMiB * kMiB;
    std::string image(size, '\0');
    std::mt19937 gen(42);
    for (auto &c : image) {
        c = static_cast<char>(gen());
    }

    Sandbox sb("flashcp_bench");
    sb.WriteFile("/tmp/image", image);
    bool ok = true;
    std::vector<double> empty, flashcp, dd, ddNoSync;
    for (int i = 0; i < runs; ++i) {
        // A fresh device each time: its backing file is written anew, as flash would be.
        MtdSpec spec;
        spec.index = 0;
        spec.size = size;
        spec.eraseSize = kEraseSize;
        sb.AddMtd(spec);
        empty.push_back(Seconds(sb, {"/bin/true"}, ok));
        flashcp.push_back(Seconds(sb, {Sandbox::kBusybox, "flashcp", "/tmp/image", "/dev/mtd0"}, ok));
        dd.push_back(Seconds(sb, {"/bin/dd", "if=/tmp/image", "of=/tmp/dd.out", "bs=8192", "oflag=sync", "status=none"}, ok));
        ddNoSync.push_back(Seconds(sb, {"/bin/dd", "if=/tmp/image", "of=/tmp/dd.out", "bs=8192", "status=none"}, ok));
    }
    if (ok && sb.ReadMtd(0) != image) {
        fprintf(stderr, "flashcp_bench: the device does not hold the image\n");
        ok = false;
    }
    if (ok && sb.ReadFile("/tmp/dd.out") != image) {
        fprintf(stderr, "flashcp_bench: dd's copy differs\n");
        ok = false;
    }
    const double start = Median(empty);
    const double tFlashcp = std::max(Median(flashcp) - start, 1e-6);
    const double tDd = std::max(Median(dd) - start, 1e-6);
    const double tDdNoSync = std::max(Median(ddNoSync) - start, 1e-6);
    printf("image %u MiB, erase blocks %u KiB, chunks 8192 bytes, median of %d runs\n", sizeMiB, kEraseSize / 1024,
           runs);
    printf("sandbox start (subtracted)      %8.3f s\n", start);
    printf("flashcp (erase, write, verify)  %8.3f s  %8.1f MiB/s\n", tFlashcp, sizeMiB / tFlashcp);
    printf("dd bs=8192 oflag=sync           %8.3f s  %8.1f MiB/s\n", tDd, sizeMiB / tDd);
    // The simulated device keeps its backing file without O_SYNC, so flashcp's
    // figure is the applet's own cost; this line puts dd on the same footing.
    printf("dd bs=8192 (no sync, reference) %8.3f s  %8.1f MiB/s\n", tDdNoSync, sizeMiB / tDdNoSync);
    return ok ? 0 : 1;
}
