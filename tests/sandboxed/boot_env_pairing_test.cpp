// A run that writes u-boot on the board in use: the boot environment on
// /dev/mtd2 and /dev/mtd7 always ends sealed for the boot loader in flash.
// The re-seal comes right before the u-boot write; a failing re-seal leaves
// u-boot untouched, a failing u-boot write puts both copies back, and a copy
// without a valid seal is never sealed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "random_bytes.h"
#include "sandbox.h"
#include "sandbox_board.h"
#include "sandbox_servers.h"
#include "text_match.h"

using namespace board_device;

namespace {

constexpr uint32_t kLarge = 0x80000;
constexpr uint32_t kSmall = 0x20000;
// Installed release whose environment goes with the package's boot loader.
constexpr const char *kEnvRelease = "PUB:B2116P01\nINN:KQXTV510R006B08\nBUILD:2026-01-02 10:11:12\n";
const std::string kUboot(4000, 'U');

// An environment copy: random data sealed over sealSize (0: no valid seal).
std::string EnvCopy(unsigned seed, uint32_t sealSize, uint32_t size = kPart)
{
    std::string env = RandomBytes(size, seed);
    return sealSize != 0 ? Sealed(env, sealSize) : env;
}

// The board with a package holding a boot loader and both environment copies
// as given; the old boot loader's copies are sealed over 128 KiB unless said.
void PrepareEnvDevice(Sandbox &sb, const std::string &env = EnvCopy(21, kSmall),
                      const std::string &bak = EnvCopy(22, kSmall))
{
    Images im;
    im.uboot = kUboot;
    PrepareDevice(sb, im);
    sb.WriteFile("/.version", kEnvRelease);
    sb.AddMtd(NandPart(2), env);
    sb.AddMtd(NandPart(7), bak);
}

RunResult UpdateUboot(Sandbox &sb, const char *kind = "uboot")
{
    return sb.RunWithPty({Sandbox::kUpdate, "-local", kUsb, kind, "-w", "-loop"}, "y\r", "please confirm (y/n):");
}

// Position of the first journal line holding what, or -1.
long FirstLine(const std::vector<std::string> &journal, const std::string &what)
{
    for (size_t i = 0; i < journal.size(); i++) {
        if (Has(journal[i], what)) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

void ExpectUbootUntouched(Sandbox &sb)
{
    EXPECT_TRUE(Kept(sb, 1)) << "u-boot written";
    EXPECT_EQ(FirstLine(sb.MtdJournal(), "/dev/mtd1 MEMERASE"), -1) << "u-boot erased";
}

}  // namespace

// Each failure of the re-seal ends the run before u-boot is erased, with both
// copies holding what they held: the old boot loader keeps its own seal.
TEST(BootEnvPairing, ResealThatFailsLeavesUbootAndBothCopiesAsTheyWere)
{
    SANDBOX_REQUIRED();
    struct Case {
        const char *name;
        int device;  // the faulty copy
        MtdSpec fault;
        bool missing;
        const char *printed;
    } cases[] = {
        {"Mtd2EraseFails", 2, {.eraseFailAtBlock = 0}, false, "Env Failed to erase flash"},
        {"Mtd7EraseFailsAtItsLastBlock", 7, {.eraseFailAtBlock = 3}, false, "BakEnv Failed to erase flash"},
        {"Mtd2WriteFails", 2, {.writeFailAfterBytes = 0, .writeFailCount = 1}, false, "failed to update back env"},
        {"Mtd7WriteFailsMidway", 7, {.writeFailAfterBytes = 200 * 1024, .writeFailCount = 1}, false,
         "Failed to wirte bakenv"},
        {"Mtd7Missing", 7, {}, true, "Failed to open /dev/mtd7"},
        {"BackupShorterThanTheSize", 7, {.size = 256 * 1024}, false, "BakEnv Failed to read flash"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb(std::string("BootEnvPairing.ResealFails.") + c.name);
        PrepareEnvDevice(sb);
        MtdSpec spec = c.fault;
        spec.index = c.device;
        spec.nand = true;
        spec.size = spec.size != 0 ? spec.size : kPart;
        spec.eraseSize = kBlock;
        const std::string other = sb.ReadMtd(c.device == 2 ? 7 : 2);
        const std::string faulty = EnvCopy(23, kSmall, spec.size);
        if (c.missing) {
            std::filesystem::remove(sb.Host("/.sandbox/mtd/mtd" + std::to_string(c.device) + ".img"));
            std::filesystem::remove(sb.Host("/.sandbox/mtd/mtd" + std::to_string(c.device) + ".conf"));
        } else {
            sb.AddMtd(spec, faulty);
        }

        RunResult r = UpdateUboot(sb);
        EXPECT_NE(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(Has(r.out, c.printed)) << r.out;
        EXPECT_TRUE(Has(r.out, "failed to update back env iRet")) << r.out;
        EXPECT_FALSE(Has(r.out, "success to update envcrc")) << r.out;
        ExpectUbootUntouched(sb);
        EXPECT_TRUE(sb.ReadMtd(c.device == 2 ? 7 : 2) == other) << "the other copy changed";
        if (!c.missing) {
            EXPECT_TRUE(sb.ReadMtd(c.device) == faulty) << "the faulty copy not put back";
        }
    }
}

// The re-seal runs right before the u-boot write, after the checks and the
// "y"; a u-boot write that fails every try puts both copies back as they were
// read; a written u-boot leaves them sealed over its size. A run without a
// boot loader leaves them alone.
TEST(BootEnvPairing, CopiesEndSealedForTheBootLoaderInFlash)
{
    SANDBOX_REQUIRED();
    struct Case {
        const char *name;
        const char *kind;
        bool writerFails, eraseFails;
        int status;
        bool resealed;  // the copies end sealed over the new size
    } cases[] = {
        {"NandWriterFailsEveryTry", "uboot", true, false, 255, false},
        {"UbootEraseFails", "uboot", false, true, 1, false},
        {"Written", "uboot", false, false, 0, true},
        {"RunWithoutBootLoader", "uImage", false, false, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb(std::string("BootEnvPairing.Copies.") + c.name);
        PrepareEnvDevice(sb);
        if (c.writerFails) {
            SetToolFailure(sb, "nandwrite", 1);
        }
        if (c.eraseFails) {
            MtdSpec spec = NandPart(1);
            spec.eraseFailAtBlock = 0;
            sb.AddMtd(spec, OldData(1));
        }
        const std::string env = sb.ReadMtd(2), bak = sb.ReadMtd(7);

        RunResult r = std::string(c.kind) == "uboot"
                          ? UpdateUboot(sb)
                          : sb.Run({Sandbox::kUpdate, "-local", kUsb, c.kind, "-w", "-loop"});
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        if (c.resealed) {
            EXPECT_TRUE(sb.ReadMtd(1) == Filled(kUboot, kPart)) << "u-boot not written";
            EXPECT_TRUE(sb.ReadMtd(2) == Sealed(env, kLarge)) << "/dev/mtd2 not sealed over 512 KiB";
            EXPECT_TRUE(sb.ReadMtd(7) == Sealed(bak, kLarge)) << "/dev/mtd7 not sealed over 512 KiB";
        } else {
            EXPECT_TRUE(sb.ReadMtd(2) == env) << "/dev/mtd2 not as before";
            EXPECT_TRUE(sb.ReadMtd(7) == bak) << "/dev/mtd7 not as before";
        }
        if (std::string(c.kind) != "uboot") {
            EXPECT_FALSE(Has(r.out, "envcrc")) << r.out;
            continue;
        }
        // Both copies re-sealed before u-boot is erased.
        std::vector<std::string> journal = sb.MtdJournal();
        long ubootErase = FirstLine(journal, "/dev/mtd1 MEMERASE");
        ASSERT_NE(ubootErase, -1);
        for (const char *copy : {"/dev/mtd2 write", "/dev/mtd7 write"}) {
            long sealed = FirstLine(journal, copy);
            EXPECT_NE(sealed, -1) << copy;
            EXPECT_LT(sealed, ubootErase) << copy << " after the u-boot erase";
        }
        EXPECT_TRUE(Has(r.out, "success to update envcrc bakenvcrc.")) << r.out;
        if (c.status != 0) {
            EXPECT_TRUE(Has(sb.ReadFile("/var/log/update.log"), "update uboot failed.\n"));
            EXPECT_TRUE(Has(r.out, "boot env restored for the boot loader in flash.\n")) << r.out;
        }
    }
}

// A copy whose seal fits neither size (erased by a killed run, or never
// valid) is not sealed: it stays as it is, and the update goes on.
TEST(BootEnvPairing, CopyWithoutAValidSealIsLeftAsItIs)
{
    SANDBOX_REQUIRED();
    const std::string erased(kPart, '\xff');
    const std::string noSeal = EnvCopy(24, 0);
    struct Case {
        const char *name;
        std::string env, bak;
        const char *pub;      // package public version; null: as built
        const char *ubootRev; // null: no /proc/uboot_rev
        uint32_t size;        // the size the package's boot loader reads
        bool envValid, bakValid;
    } cases[] = {
        {"BothErased", erased, erased, nullptr, nullptr, kLarge, false, false},
        {"Mtd2Erased", erased, EnvCopy(25, kSmall), nullptr, nullptr, kLarge, false, true},
        {"Mtd7NeverSealed", EnvCopy(26, kSmall), noSeal, nullptr, nullptr, kLarge, true, false},
        {"BothSealedOver128KiB", EnvCopy(27, kSmall), EnvCopy(28, kSmall), nullptr, nullptr, kLarge, true, true},
        {"BothSealedOver512KiBForANewerBootLoader", EnvCopy(29, kLarge), EnvCopy(30, kLarge), "B2122P15", "V157\n",
         kSmall, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb(std::string("BootEnvPairing.NoSeal.") + c.name);
        PrepareEnvDevice(sb, c.env, c.bak);
        if (c.pub != nullptr) {
            Images im;
            im.uboot = kUboot;
            TestPackageSpec spec = PackageSpec(im);
            spec.head[2] = c.pub;
            ASSERT_TRUE(WriteTestPackage(sb.Host(std::string(kUsb) + "/Program.bin"), spec).ok);
        }
        if (c.ubootRev != nullptr) {
            sb.SetProc("uboot_rev", c.ubootRev);
        }

        RunResult r = UpdateUboot(sb);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(sb.ReadMtd(1) == Filled(kUboot, kPart)) << "u-boot not written";
        const std::string log = sb.ReadFile("/var/log/update.log");
        const struct {
            int index;
            const std::string &before;
            bool valid;
        } copies[] = {{2, c.env, c.envValid}, {7, c.bak, c.bakValid}};
        for (const auto &copy : copies) {
            const std::string dev = "/dev/mtd" + std::to_string(copy.index);
            const std::string left = dev + ": boot env seal fits neither 128 KiB nor 512 KiB, left as it is.\n";
            if (copy.valid) {
                EXPECT_TRUE(sb.ReadMtd(copy.index) == Sealed(copy.before, c.size)) << dev << " not re-sealed";
                EXPECT_FALSE(Has(r.out, left)) << r.out;
            } else {
                EXPECT_TRUE(sb.ReadMtd(copy.index) == copy.before) << dev << " changed";
                EXPECT_TRUE(Has(r.out, left)) << r.out;
                EXPECT_TRUE(Has(log, left)) << log;
                EXPECT_EQ(FirstLine(sb.MtdJournal(), dev + " MEMERASE"), -1) << dev << " erased";
            }
        }
        EXPECT_EQ(Has(r.out, "success to update envcrc bakenvcrc."), c.envValid || c.bakValid) << r.out;
    }
}
