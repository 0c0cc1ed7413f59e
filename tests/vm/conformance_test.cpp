// The sandbox's flash simulator against the kernel: the MTD probe runs the
// operations of conformance.txt on a simulated device described like the
// guest's kernel device, and its transcript must equal the one the guest
// recorded (tests/vm/guest_run.sh) on the real driver.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "paths.h"
#include "sandbox.h"

namespace {

// The guest's devices (modules.txt) as the simulator describes them.
const std::map<std::string, MtdSpec> &Descriptions()
{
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

std::string ReadText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// conformance.txt: the operations of each device, in file order.
std::map<std::string, std::vector<std::string>> Operations()
{
    std::map<std::string, std::vector<std::string>> ops;
    std::istringstream in(ReadText(TestSourceDir() + "/tests/vm/conformance.txt"));
    std::string line;
    std::string device;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string word;
        if (!(words >> word) || word[0] == '#') {
            continue;
        }
        if (word == "device") {
            words >> device;
            ops[device];
            continue;
        }
        do {
            ops[device].push_back(word);
        } while (words >> word);
    }
    return ops;
}

class SimulatorMatchesKernel : public testing::TestWithParam<std::string> {};

TEST_P(SimulatorMatchesKernel, SameTranscript)
{
    SANDBOX_REQUIRED();
    const std::string &device = GetParam();
    std::vector<std::string> ops = Operations().at(device);
    ASSERT_FALSE(ops.empty());

    std::string kernelPath = TestBinaryDir() + "/tests/vm/work/conformance-" + device + ".txt";
    std::ifstream probe(kernelPath);
    ASSERT_TRUE(probe.good()) << "the guest recorded no transcript: " << kernelPath;
    std::string kernel = ReadText(kernelPath);

    Sandbox sb("vm_conformance_" + device);
    sb.AddMtd(Descriptions().at(device));
    std::vector<std::string> argv {Sandbox::MtdProbe(), "/dev/" + device};
    argv.insert(argv.end(), ops.begin(), ops.end());
    RunResult r = sb.Run(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    // Line by line, so a difference names the operation.
    std::istringstream simLines(r.out);
    std::istringstream kernelLines(kernel);
    std::string simLine;
    std::string kernelLine;
    int number = 0;
    while (true) {
        bool moreSim = static_cast<bool>(std::getline(simLines, simLine));
        bool moreKernel = static_cast<bool>(std::getline(kernelLines, kernelLine));
        if (!moreSim && !moreKernel) {
            break;
        }
        ++number;
        EXPECT_EQ(simLine, kernelLine) << "line " << number << " (simulator, then kernel)";
    }
}

std::vector<std::string> DescribedDevices()
{
    std::vector<std::string> devices;
    for (const auto &[device, spec] : Descriptions()) {
        devices.push_back(device);
    }
    return devices;
}

INSTANTIATE_TEST_SUITE_P(GuestDevices, SimulatorMatchesKernel, testing::ValuesIn(DescribedDevices()),
                         [](const testing::TestParamInfo<std::string> &info) { return info.param; });

// Every device the guest probes has a description here, and the other way.
TEST(SimulatorMatchesKernel, EveryProbedDeviceIsDescribed)
{
    std::vector<std::string> probed;
    for (const auto &[device, ops] : Operations()) {
        probed.push_back(device);
    }
    EXPECT_EQ(probed, DescribedDevices());
}

} // namespace
