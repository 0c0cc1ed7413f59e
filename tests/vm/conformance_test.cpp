// The sandbox's flash simulator against the kernel: the MTD probe runs the
// operations of conformance.txt on a simulated device described like the
// guest's kernel device, and its transcript must equal the one the guest
// recorded (tests/vm/guest_run.sh) on the real driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "paths.h"
#include "sandbox.h"
#include "temp_dir.h"

namespace {

// The guest's devices (modules.txt) as the simulator describes them.
const std::map<std::string, MtdSpec> &Descriptions()
{
    // The keys double as the device names in conformance.txt and as the node names under /dev.
    // Entries of badBlocks are block numbers, not byte offsets: 5 * 0x20000 is 0xa0000 on mtd1,
    // and 952 * 0x20000 is 0x7700000 on mtd3.
    static const std::map<std::string, MtdSpec> kDescriptions = {
        {"mtd1", {.index = 1, .nand = true, .size = 0x200000, .eraseSize = 0x20000, .writeSize = 2048,
                  .oobSize = 64, .badBlocks = {5}}},
        {"mtd3", {.index = 3, .nand = true, .size = 0x7a00000, .eraseSize = 0x20000, .writeSize = 2048,
                  .oobSize = 64, .badBlocks = {952}}},
        {"mtd4", {.index = 4, .ram = true, .size = 0x200000, .eraseSize = 0x10000, .writeSize = 1,
                  .oobSize = 0, .badBlocks = {}}},
    };
    return kDescriptions;
}

// One "device" block of conformance.txt.
struct ProbeRun {
    std::string device;
    bool readOnly = false;
    // Words from all of the block's lines in file order; line breaks are not kept.
    std::vector<std::string> ops;
    // As guest_run.sh names its transcript.
    std::string Name() const { return readOnly ? device + "-readonly" : device; }
};

// GoogleTest finds this overload by argument-dependent lookup and shows the run's name for the
// parameter.
void PrintTo(const ProbeRun &run, std::ostream *os) { *os << run.Name(); }

std::vector<ProbeRun> ProbeRuns()
{
    std::vector<ProbeRun> runs;
    std::istringstream in(TempDir::Read(TestSourceDir() + "/tests/vm/conformance.txt"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string word;
        // A '#' starts a comment only at the beginning of a line's first word; later in a line it
        // is kept as part of an operation.
        if (!(words >> word) || word[0] == '#') {
            continue;
        }
        if (word == "device") {
            ProbeRun run;
            std::string mode;
            words >> run.device >> mode;
            // A missing mode leaves the string empty, so the run is read-write, as it is for any
            // word but "readonly".
            run.readOnly = mode == "readonly";
            runs.push_back(run);
            continue;
        }
        if (runs.empty()) {
            ADD_FAILURE() << "conformance.txt: operations before the first device line";
            return runs;
        }
        // The test above has already taken the first word, so it is stored before the next one is
        // read.
        do {
            runs.back().ops.push_back(word);
        } while (words >> word);
    }
    return runs;
}

class SimulatorMatchesKernel : public testing::TestWithParam<ProbeRun> {};

TEST_P(SimulatorMatchesKernel, SameTranscript)
{
    SANDBOX_REQUIRED();
    const ProbeRun &run = GetParam();
    ASSERT_FALSE(run.ops.empty());
    // Checked first because at() below throws for an unknown key.
    ASSERT_EQ(Descriptions().count(run.device), 1u) << run.device << " has no description";

    std::string kernelPath = TestBinaryDir() + "/tests/vm/work/conformance-" + run.Name() + ".txt";
    // Opened only to learn whether the transcript exists, so a missing one is reported as such and
    // not as a difference in every line.
    std::ifstream probe(kernelPath);
    ASSERT_TRUE(probe.good()) << "the guest recorded no transcript: " << kernelPath;
    std::string kernel = TempDir::Read(kernelPath);

    Sandbox sb("vm_conformance_" + run.Name());
    sb.AddMtd(Descriptions().at(run.device));
    std::vector<std::string> argv {Sandbox::MtdProbe()};
    if (run.readOnly) {
        argv.push_back("-r");
    }
    argv.push_back("/dev/" + run.device);
    argv.insert(argv.end(), run.ops.begin(), run.ops.end());
    RunResult r = sb.Run(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    // Line by line, so a difference names the operation.
    std::istringstream simLines(r.out);
    std::istringstream kernelLines(kernel);
    std::string simLine;
    std::string kernelLine;
    int number = 0;
    // Runs until both transcripts have ended; stopping with the shorter one would hide extra lines
    // in the other.
    while (true) {
        bool moreSim = static_cast<bool>(std::getline(simLines, simLine));
        bool moreKernel = static_cast<bool>(std::getline(kernelLines, kernelLine));
        if (!moreSim && !moreKernel) {
            break;
        }
        ++number;
        // EXPECT lets the loop go on, so one run reports every differing line.
        EXPECT_EQ(simLine, kernelLine) << "line " << number << " (simulator, then kernel)";
    }
}

INSTANTIATE_TEST_SUITE_P(GuestDevices, SimulatorMatchesKernel, testing::ValuesIn(ProbeRuns()),
                         [](const testing::TestParamInfo<ProbeRun> &info) {
                             std::string name = info.param.Name();
                             // GoogleTest allows only letters, digits and underscores here:
                             // "mtd1-readonly" becomes "mtd1_readonly". Names must also be unique,
                             // so a device can have one block per mode.
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// Every described device is probed.
TEST(SimulatorMatchesKernel, EveryDescribedDeviceIsProbed)
{
    std::vector<ProbeRun> runs = ProbeRuns();
    for (const auto &described : Descriptions()) {
        const std::string &device = described.first;
        EXPECT_TRUE(std::any_of(runs.begin(), runs.end(), [&](const ProbeRun &r) { return r.device == device; }))
            << device;
    }
}

} // namespace
