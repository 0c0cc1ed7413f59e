// Whole installs in the device sandbox on the NAND board in use: partition
// writes through the applets and the NAND writer, the two-stage hand-over,
// the customisation import, the debug single-image write and the hand-over
// of unrecognised words.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "sandbox_board.h"
#include "package_builder.h"
#include "paths.h"
#include "process.h"
#include "sandbox.h"
#include "text_match.h"
#include "sandbox_servers.h"
#include "temp_dir.h"

using namespace board_device;

namespace {

// A NAND writer in front of the stand-in that notes the published rate at each write.
void NoteRatesAtWrites(Sandbox &sb)
{
    sb.WriteFile("/usr/sbin/nandwrite-real", sb.ReadFile("/usr/sbin/nandwrite"), 0755);
    sb.WriteFile("/usr/sbin/nandwrite",
                 "#!/bin/sh\n{ cat /tmp/update_rate.log 2>/dev/null || printf none; echo; } >> /tmp/rates-at-writes\n"
                 "exec /usr/sbin/nandwrite-real \"$@\"\n",
                 0755);
}

}  // namespace

// Both ways to reach the flash must give the same partitions: a run told that it is the second
// stage, and a first stage whose package holds no tool to hand over to.
TEST(Install, FullUpdateWritesEveryPartitionOfTheAllSet)
{
    SANDBOX_REQUIRED();
    struct Case {
        const char *name;
        std::vector<std::string> args;
        bool reports;  // a first stage reports no kinds
    } cases[] = {
        {"SecondStageLike", {"-local", kUsb, "all", "-loop", "-w"}, true},
        {"FirstStageWithoutTool", {"-local", kUsb, "all", "-w"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb(std::string("Install.FullUpdate.") + c.name);
        Images im;
        PrepareDevice(sb, im);
        NoteRatesAtWrites(sb);

        std::vector<std::string> argv = {Sandbox::kUpdate};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        RunResult r = sb.Run(argv);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        // Compares two truth values, so the case without a report fails if the success line does
        // appear.
        EXPECT_EQ(Has(r.out, "update all success!\n"), c.reports) << r.out;

        EXPECT_EQ(sb.ReadMtd(4), Filled(im.kernel, kPart));
        EXPECT_EQ(sb.ReadMtd(5), Filled(im.program, kPart));
        EXPECT_EQ(sb.ReadMtd(6), Filled(im.activex, kPart));
        // The boot loader record is empty and "all" does not include the config, so these
        // partitions must keep their old data.
        for (int untouched : {1, 2, 3, 7}) {
            EXPECT_EQ(sb.ReadMtd(untouched).substr(0, 15), "old data of mtd") << untouched;
        }
        EXPECT_EQ(sb.ReadFile("/tmp/update_rate.log"), "100");
        // One line per write, in order: no rate file exists yet when the kernel is written, then
        // 60 before the program and 70 before the ActiveX image. A step's progress is thus
        // published after its write, not before.
        EXPECT_EQ(sb.ReadFile("/tmp/rates-at-writes"), "none\n60\n70\n");
        EXPECT_EQ(SigTerms(sb), 0) << "-w: no reboot";

        std::vector<std::vector<std::string>> writes = ToolRunArgs(sb, "nandwrite");
        ASSERT_EQ(writes.size(), 3u);
        // The kernel is written with -p, the other two with -o. The file name is argument 7, as in
        // "-p /dev/mtd4 -g 0 -l 70000 -m /tmp/uImage" counted from 0, and here it is the package
        // itself, read in place from the USB directory.
        const char *want[3][2] = {{"-p", "/dev/mtd4"}, {"-o", "/dev/mtd5"}, {"-o", "/dev/mtd6"}};
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(writes[i][0], want[i][0]);
            EXPECT_EQ(writes[i][1], want[i][1]);
            EXPECT_EQ(writes[i][7], std::string(kUsb) + "/Program.bin");
        }
        // /tmp/busybox is a copy of the running engine that runs the applets.
        EXPECT_TRUE(Has(r.out, "/tmp/busybox flash_eraseall /dev/mtd4\n")) << r.out;
        EXPECT_EQ(sb.ReadFile("/tmp/busybox"), sb.ReadFile(Sandbox::kUpdate));
        EXPECT_EQ(Count(r.out, "Write flash over.\n"), 3);
        // The text stops before the partition number, so the count takes in the lines for
        // different partitions.
        EXPECT_EQ(Count(r.out, "kill cmd killall -9 jffs2_gcd_mtd"), 7) << r.out;
    }
}

// Without -w a successful run must reboot, and a log file that cannot be opened must not prevent
// that.
TEST(Install, SuccessRebootsUnlessToldToWait)
{
    SANDBOX_REQUIRED();
    struct Case {
        const char *name;
        bool logOpens;
    } cases[] = {{"WithLog", true}, {"LogCannotBeOpened", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb(std::string("Install.SuccessReboots.") + c.name);
        Images im;
        PrepareDevice(sb, im);
        // A directory at the log's path makes opening it for writing fail whatever the user's
        // rights, which file permissions would not do for root.
        if (!c.logOpens) {
            sb.MakeDir("/var/log/update.log");
        }

        RunResult r = sb.Run({Sandbox::kUpdate, "-local", kUsb, "uImage", "-loop"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(Has(r.out, "Open log file /var/log/update.log failed\n"), !c.logOpens) << r.out;
        EXPECT_EQ(sb.ReadMtd(4), Filled(im.kernel, kPart));
        // The closing line has no line end; the reboot follows it.
        const std::string tail = "update uImage success!\nUpdate success. System reboot now...";
        // Guards the subtraction below: with shorter output it would wrap and substr would throw
        // instead of reporting a failed check.
        ASSERT_GE(r.out.size(), tail.size());
        EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
        // Three is the count that the tests expect wherever this reboot path runs; runs held back
        // by -w expect 0. The "r" checked next replaces the empty text put there by PrepareDevice.
        EXPECT_EQ(SigTerms(sb), 3);
        EXPECT_EQ(sb.ReadProc("rmc/test"), "r");
        if (c.logOpens) {
            std::string log = sb.ReadFile("/var/log/update.log");
            // The bracket closes the prefix that a log line has and the printed line lacks. Like
            // the output, the log ends without a line end.
            const std::string last = "]Update success. System reboot now...";
            ASSERT_GE(log.size(), last.size());
            EXPECT_EQ(log.substr(log.size() - last.size()), last) << log;
        }
    }
}

// Runs both stages for real, because the tool in the package is the updater under test.
TEST(Install, TwoStageUpdateHandsOverToThePackagesTool)
{
    SANDBOX_REQUIRED();
    Sandbox sb;
    Images im;
    // Has to be read before PrepareDevice, which packs the images.
    im.tool = sb.ReadFile(Sandbox::kUpdate);
    PrepareDevice(sb, im);

    RunResult r = sb.Run({Sandbox::kUpdate, "-local", kUsb, "all", "-w"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "after encode, szUpdatePara: all  -w\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "update relocate /mnt/usb/Program.bin -> /tmp/Program.bin\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "Launch update cmd (chmod +x /tmp/busybox; /tmp/busybox update -local '/tmp' all  -w "
                           "-loop)\n"))
        << r.out;
    // The second stage wrote the flash and reported; the first reports nothing.
    EXPECT_EQ(Count(r.out, "update all success!\n"), 1) << r.out;
    EXPECT_EQ(sb.ReadMtd(4), Filled(im.kernel, kPart));
    EXPECT_EQ(sb.ReadMtd(5), Filled(im.program, kPart));
    EXPECT_EQ(sb.ReadMtd(6), Filled(im.activex, kPart));
    // Three writes over both stages together, so the first stage wrote nothing itself. The file
    // argument checked next shows that the second stage read the relocated package in /tmp.
    EXPECT_EQ(ToolRuns(sb, "nandwrite").size(), 3u);
    EXPECT_EQ(ToolRunArgs(sb, "nandwrite")[0][7], "/tmp/Program.bin");
    EXPECT_EQ(sb.ReadFile("/tmp/update_rate.log"), "100");
    // The link went back to the package's name and the clean-up removed it.
    EXPECT_FALSE(sb.Exists("/tmp/lnAll.bin"));
    EXPECT_FALSE(sb.Exists("/tmp/Program.bin"));
    // Only the copy in /tmp is cleaned up; the user's package on the USB stick stays.
    EXPECT_TRUE(sb.Exists(std::string(kUsb) + "/Program.bin"));
    EXPECT_EQ(SigTerms(sb), 0);
}

// The first stage gives up after too many polls without progress, but it must not do so while it
// waits for the second stage.
TEST(Install, SecondStageMayOutlastTheIdleLimit)
{
    SANDBOX_REQUIRED();
    Sandbox sb;
    Images im;
    // Longer than the first stage's 601 idle polls.
    im.tool = "#!/bin/sh\ncat /tmp/update_rate.log > /tmp/rate-at-launch\nsleep 700\necho \"$*\" > /tmp/tool-args\n";
    PrepareDevice(sb, im);

    RunResult r = sb.Run({Sandbox::kUpdate, "-local", kUsb, "all", "-f", "-w"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(sb.ReadFile("/tmp/rate-at-launch"), "20");
    // The script writes this file after its sleep, so its presence proves that the tool was left
    // to finish. "$*" joins the words with single blanks, which hides any double blanks in the
    // launch command.
    EXPECT_EQ(sb.ReadFile("/tmp/tool-args"), "update -local /tmp all -f -w -loop\n");
    // The script never writes the rate, so the step from 20 to 100 is the first stage's own work.
    EXPECT_EQ(sb.ReadFile("/tmp/update_rate.log"), "100");
    EXPECT_EQ(SigTerms(sb), 0);
}

// Covers how the first stage ends when the package is corrupted, when the tool fails and when the
// package already lies in /tmp. The tool is a small script that notes its arguments and the files
// in /tmp.
TEST(Install, HandOverOutcomes)
{
    SANDBOX_REQUIRED();
    struct Case {
        const char *name;
        std::string dir;  // where the package lies
        bool wrongCrc;
        // The script's exit status; it has no effect in the corrupted cases, where the script is
        // not run.
        int toolStatus;
    } cases[] = {
        {"Corrupted", kUsb, true, 0},
        {"CorruptedForced", kUsb, true, 0},
        {"ToolFails", kUsb, false, 2},
        {"PackageInTmp", "/tmp", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb(std::string("Install.HandOver.") + c.name);
        Images im;
        // Like a real second stage, a successful one removes the package at its end.
        im.tool = "#!/bin/sh\necho \"$*\" > /tmp/tool-args\nls /tmp > /tmp/tool-saw\n" +
                  std::string(c.toolStatus == 0 ? "rm /tmp/Program.bin\n" : "") + "exit " +
                  std::to_string(c.toolStatus) + "\n";
        im.wrongCrc = c.wrongCrc;
        PrepareDevice(sb, im);
        // The case that starts in /tmp needs its own copy, because PrepareDevice puts the package
        // on the USB directory only.
        if (c.dir != kUsb) {
            sb.WriteFile(c.dir + "/Program.bin", sb.ReadFile(std::string(kUsb) + "/Program.bin"));
        }

        std::vector<std::string> argv = {Sandbox::kUpdate, "-local", c.dir, "all", "-w"};
        if (std::string(c.name) == "CorruptedForced") {
            argv.push_back("-f");
        }
        RunResult r = sb.Run(argv);
        // The script writes no flash, so a recorded write could only come from the first stage,
        // which must leave this to the tool.
        EXPECT_TRUE(ToolRuns(sb, "nandwrite").empty());
        if (c.wrongCrc) {
            // The downloaded tool never runs from a package that fails its CRC.
            EXPECT_NE(r.status, 0);
            EXPECT_TRUE(Has(r.out, "update check crc failed.\n")) << r.out;
            // The CRC is checked before the tool is unpacked, so not even the file may exist, with
            // -f or without.
            EXPECT_FALSE(sb.Exists("/tmp/busybox"));
            EXPECT_FALSE(sb.Exists("/tmp/tool-args"));
            continue;
        }
        // The tool's status becomes the status of the whole run: 2 from the failing script comes
        // out as 2.
        EXPECT_EQ(r.status, c.toolStatus) << r.out << r.err;
        // A relocated package is passed on as /tmp. One that already lay there keeps the directory
        // as the updater completed it, with a slash at the end.
        const std::string dirWord = c.dir == kUsb ? "/tmp" : "/tmp/";
        EXPECT_EQ(sb.ReadFile("/tmp/tool-args"), "update -local " + dirWord + " all -w -loop\n");
        // While the second stage ran, the package also lay under the step's link.
        EXPECT_TRUE(Has(sb.ReadFile("/tmp/tool-saw"), "lnAll.bin\n"));
        if (c.toolStatus != 0) {
            EXPECT_TRUE(Has(r.out, "update All.bin failed! ulRet=2\n")) << r.out;
            // The script removes the package only when it succeeds, so after a failure the package
            // must still be there under its own name.
            EXPECT_TRUE(sb.Exists("/tmp/Program.bin"));
            // The link named the same file as the package: it is dropped, not left for a later run.
            EXPECT_FALSE(sb.Exists("/tmp/lnAll.bin"));
            EXPECT_EQ(SigTerms(sb), 3) << "a failed run reboots";
        } else {
            EXPECT_FALSE(sb.Exists("/tmp/lnAll.bin")) << "renamed back after the step";
            EXPECT_FALSE(sb.Exists("/tmp/Program.bin")) << "the first stage's clean-up";
            EXPECT_EQ(SigTerms(sb), 0);
        }
    }
}

// The package's tool is started on the directory of the package that was
// checked, whatever the directory names hold: never on a decoy package that
// lies where a cut at the first "Program.bin" of the path would point.
TEST(Install, ToolGetsTheCheckedPackagesDirectory)
{
    SANDBOX_REQUIRED();
    struct Case {
        const char *name;
        std::string base;  // holds the decoy Program.bin and the directory Program.bin.d
        bool ramFs;        // the package is read in place, by the hand-over step
        std::vector<std::string> words;
        std::string toolArgs;
    } cases[] = {
        {"UnrecognisedWord", kUsb, false, {"all", "bogus"}, "update -local /mnt/usb/Program.bin.d/ all bogus -loop\n"},
        {"HandOverOnRamFs", "/mnt/ram", true, {"all", "-w"}, "update -local /mnt/ram/Program.bin.d/ all -w -loop\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb(std::string("Install.ToolGetsTheCheckedPackagesDirectory.") + c.name);
        Images im;
        im.tool = "#!/bin/sh\necho \"$*\" > /tmp/tool-args\n";
        PrepareDevice(sb, im);
        Images decoy;
        decoy.tool = "#!/bin/sh\necho decoy > /tmp/tool-args\n";
        ASSERT_TRUE(WriteTestPackage(sb.Host("/mnt/usb/decoy.bin"), PackageSpec(decoy)).ok);
        // A RAM file system is empty when the run starts: filled by the shell first.
        std::string fill = "mkdir -p " + c.base + "/Program.bin.d && cp /mnt/usb/Program.bin " + c.base +
                           "/Program.bin.d/ && mv /mnt/usb/decoy.bin " + c.base + "/Program.bin && ";
        if (c.ramFs) {
            sb.AddTmpfs(c.base);
        }
        std::string cmd = fill + "exec " + Sandbox::kUpdate + " -local " + c.base + "/Program.bin.d";
        for (const std::string &w : c.words) {
            cmd += " " + w;
        }
        RunResult r = sb.Shell(cmd);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(sb.ReadFile("/tmp/tool-args"), c.toolArgs) << r.out;
    }
}

TEST(Install, NandWriterRetries)
{
    SANDBOX_REQUIRED();
    enum Fault { kFailsAtStart, kCutOnce, kCutEveryTime };
    struct Case {
        const char *name;
        Fault fault;
        int failures;  // kFailsAtStart: runs that fail, 0 every run
        int status, tries;
    } cases[] = {
        {"TwiceThenWritten", kFailsAtStart, 2, 0, 3},
        {"NeverWritten", kFailsAtStart, 0, 255, 10},
        // A writer that stops part-way leaves programmed pages behind.
        {"StopsPartWayOnceThenWritten", kCutOnce, 0, 0, 2},
        {"StopsPartWayEveryTime", kCutEveryTime, 0, 255, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb(std::string("Install.NandWriterRetries.") + c.name);
        Images im;
        if (c.fault != kFailsAtStart) {
            im.kernel = std::string(10000, 'k');  // five pages
        }
        PrepareDevice(sb, im);
        if (c.fault == kFailsAtStart) {
            SetToolFailure(sb, "nandwrite", 1, c.failures);
        } else if (c.fault == kCutOnce) {
            // The first run writes two pages of the image and fails.
            sb.WriteFile("/usr/sbin/nandwrite-real", sb.ReadFile("/usr/sbin/nandwrite"), 0755);
            sb.WriteFile("/usr/sbin/nandwrite",
                         "#!/bin/sh\n[ -e /tmp/cut ] && exec /usr/sbin/nandwrite-real \"$@\"\n: > /tmp/cut\n"
                         "/usr/sbin/nandwrite-real \"$1\" \"$2\" \"$3\" \"$4\" \"$5\" 4096 \"$7\" \"$8\"\nexit 1\n",
                         0755);
        } else {
            MtdSpec spec = NandPart(4);
            spec.writeFailAfterBytes = 4096;
            sb.AddMtd(spec, OldData(4));
        }

        RunResult r = sb.Run({Sandbox::kUpdate, "-local", kUsb, "uImage", "-loop", "-w"});
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        // Every try writes on a freshly erased partition.
        EXPECT_EQ(Count(r.out, "/tmp/busybox flash_eraseall /dev/mtd4\n"), c.tries) << r.out;
        int firstPages = 0;
        for (const std::string &line : sb.MtdJournal()) {
            firstPages += Has(line, "/dev/mtd4 write offset=0x0 ") && Has(line, "= 2048") ? 1 : 0;
        }
        if (c.fault != kFailsAtStart) {
            EXPECT_EQ(firstPages, c.tries);
        }
        for (int i = 0; i < c.tries - (c.status == 0 ? 1 : 0); i++) {
            EXPECT_TRUE(Has(r.out, "NAND flash write failed[" + std::to_string(i) + "].\n")) << i;
        }
        if (c.status == 0) {
            EXPECT_EQ(sb.ReadMtd(4), Filled(im.kernel, kPart));
            EXPECT_TRUE(Has(r.out, "Write flash over.\ndone!\nupdate uImage success!\n")) << r.out;
        } else {
            EXPECT_FALSE(Has(r.out, "NAND flash write failed[10]"));
            EXPECT_TRUE(Has(r.out, "NAND flash write final failed.\n")) << r.out;
            EXPECT_TRUE(Has(r.out, "update uImage.bin failed! ulRet=-1\n")) << r.out;
            EXPECT_TRUE(Has(r.out, "Update failed. System reboot soon...\n")) << r.out;
            EXPECT_EQ(SigTerms(sb), 3);
            if (c.fault == kFailsAtStart) {
                // Erased, never written.
                EXPECT_EQ(sb.ReadMtd(4), std::string(kPart, '\xff'));
            }
        }
    }
}

TEST(Install, EraseFailingBeforeARetryEndsTheWrite)
{
    SANDBOX_REQUIRED();
    Sandbox sb;
    PrepareDevice(sb);
    SetToolFailure(sb, "nandwrite", 1, 1);
    // Our applets' executable, whose second erase fails with status 3.
    sb.WriteFile("/tmp/busybox",
                 "#!/bin/sh\nif [ \"$1\" = flash_eraseall ]; then echo >> /tmp/erases;\n"
                 "  [ $(wc -l < /tmp/erases) -ge 2 ] && exit 3; fi\nexec /usr/bin/update \"$@\"\n",
                 0755);

    RunResult r = sb.Run({Sandbox::kUpdate, "-local", kUsb, "uImage", "-loop", "-w"});
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_EQ(ToolRuns(sb, "nandwrite").size(), 1u);
    EXPECT_TRUE(Has(r.out, "NAND flash write failed[0].\n/tmp/busybox flash_eraseall /dev/mtd4\nErase flash failed.\n"))
        << r.out;
    EXPECT_TRUE(Has(r.out, "update uImage.bin failed! ulRet=3\n")) << r.out;
    EXPECT_FALSE(Has(r.out, "success!")) << r.out;
}

TEST(Install, ConfigIsErasedAfterTheRemount)
{
    SANDBOX_REQUIRED();
    Sandbox sb;
    PrepareDevice(sb);
    // The mount stand-in notes what the config partition holds when it runs.
    sb.WriteFile("/usr/sbin/mount", "#!/bin/sh\necho \"$*\" >> /tmp/mount.log\nhead -c 15 /dev/mtd3 >> /tmp/mount.log\n",
                 0755);

    RunResult r = sb.Run({Sandbox::kUpdate, "-local", kUsb, "config", "-loop", "-w"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The old data after the mount arguments shows that the erase had not happened yet. There is
    // no line end because head copies exactly 15 bytes.
    EXPECT_EQ(sb.ReadFile("/tmp/mount.log"),
              "-o remount,ro -t yaffs2 /dev/mtdblock3 /var/runtime\nold data of mtd");
    // All 0xFF over the full size: the whole partition was erased and nothing was written
    // afterwards.
    EXPECT_EQ(sb.ReadMtd(3), std::string(kPart, '\xff'));
    EXPECT_TRUE(ToolRuns(sb, "nandwrite").empty()) << "the config partition is only erased";
    EXPECT_TRUE(Has(r.out, "remount config mtd as read-only\nloading config....\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "update config success!\n")) << r.out;
    EXPECT_EQ(sb.ReadFile("/tmp/update_rate.log"), "100");
}

// Follows the customisation archive through unpacking, merging with the device's own data, the
// imports and the ROM writes. Only the kernel was asked for, so the import does not depend on the
// kinds named.
TEST(Install, CustomisationArchiveIsImported)
{
    SANDBOX_REQUIRED();
    Sandbox sb;
    // The archive, made with zip: its entries unpack into /tmp/oem.
    TempDir work;
    // Each line tests one rule of the merge with the device's data. DEVICE_SERIAL_NUMBER,
    // MAC_ADDRESS_2 and the entry behind two colons are replaced by the device's values, and the
    // last two come out as plain MAC_ADDRESS and BOARD_SERIAL_NUMBER. The line with a leading
    // blank and the unknown keys stay as they are, and the 600-character value must not be cut.
    std::string manu = "DEVICE_SERIAL_NUMBER:FROM-PACKAGE\nMODEL:NVR-X\nMAC_ADDRESS_2:00:00:00:00:00:02\n"
                       " MAC_ADDRESS:leading-blank\n::BOARD_SERIAL_NUMBER:PKG\nOEM:" +
                       std::string(600, 'o') + "\n";
    // The text travels as a positional parameter, with "sh" filling $0, so the shell does not
    // interpret its contents. Single quotes keep the directory name one word.
    ASSERT_EQ(RunProcess({"/bin/sh", "-c",
                          "cd '" + work.Path() +
                              "' && mkdir oem && printf '%s' \"$1\" > oem/manuinfo.txt && echo CFG:1 > oem/cfginfo.txt && "
                              "echo logo > oem/bootlogo_non.gz && echo res > oem/res.zip && zip -qr custom.zip oem",
                          "sh", manu})
                  .status,
              0);
    Images im;
    im.uboot = "LOGO-FROM-PACKAGE";  // record 0 is also the boot logo's on this board
    im.custom = TempDir::Read(work.File("custom.zip"));
    PrepareDevice(sb, im);
    // BOOT has no line in the package's text and must not be added to the result; the other three
    // supply the values that win over the package.
    sb.SetProc("nvram", "BOOT:1\nDEVICE_SERIAL_NUMBER:DEV-001\nMAC_ADDRESS:00:11:22:33:44:55\n"
                        "BOARD_SERIAL_NUMBER:BSN-42\n");
    // These two values return in the first import: SupportLanguage 34 as 22, its hexadecimal form,
    // and CurLanguage 5 as FR.
    sb.WriteFile("/var/devcap/devcap.xml", "<?xml version=\"1.0\"?><Dev><ACustomCfg SupportLanguage=\"34\"/>"
                                           "<Cfg><CurLanguage>5</CurLanguage></Cfg></Dev>\n");

    RunResult r = sb.Run({Sandbox::kUpdate, "-local", kUsb, "uImage", "-loop", "-w"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    // The order matters: first the settings made from the device's languages, then the merged
    // manufacturer data, and last the package's own settings, which are imported on top of the
    // first.
    std::vector<std::string> imports = ToolRuns(sb, "cfgimport");
    ASSERT_EQ(imports.size(), 3u);
    EXPECT_EQ(imports[0], "/tmp/cfginfo.txt CfgInfo");
    EXPECT_EQ(ToolFileCopy(sb, "cfgimport", 1, "cfginfo.txt"),
              "@@\r\nE_CONFIG_VER:1.00\r\nDEFAULT_LANGUAGE:FR\r\nSUPPORT_LANGUAGE:22\r\n$$\r\n");
    EXPECT_EQ(imports[1], "/tmp/oem/manuinfoTmp.txt ManuInfo");
    EXPECT_EQ(ToolFileCopy(sb, "cfgimport", 2, "manuinfoTmp.txt"),
              "DEVICE_SERIAL_NUMBER:DEV-001\nMODEL:NVR-X\nMAC_ADDRESS:00:11:22:33:44:55\n"
              " MAC_ADDRESS:leading-blank\nBOARD_SERIAL_NUMBER:BSN-42\nOEM:" +
                  std::string(600, 'o') + "\n");
    EXPECT_EQ(imports[2], "/tmp/oem/cfginfo.txt CfgInfo");
    // The generated file is gone after its import, so its content above had to be taken from the
    // copy made during the tool's run. Those copies are numbered from 1, while the list of runs
    // starts at 0.
    EXPECT_FALSE(sb.Exists("/tmp/cfginfo.txt"));

    // The logo is written twice from the same path, first from record 0 and then from the archive,
    // so the archive's logo is the one that remains. Only the copies kept per run can tell the two
    // apart.
    std::vector<std::string> burns = ToolRuns(sb, "romburn");
    ASSERT_EQ(burns.size(), 3u);
    EXPECT_EQ(burns[0], "w /tmp/bootlogo_non.gz");
    EXPECT_EQ(ToolFileCopy(sb, "romburn", 1, "bootlogo_non.gz"), "LOGO-FROM-PACKAGE");
    EXPECT_EQ(burns[1], "w /tmp/bootlogo_non.gz");
    EXPECT_EQ(ToolFileCopy(sb, "romburn", 2, "bootlogo_non.gz"), "logo\n");
    EXPECT_EQ(burns[2], "w /tmp/res_compress.tar.gz");
    // The resource file is not written as it is but packed into a compressed tar archive first.
    EXPECT_EQ(sb.Shell("tar tzf /tmp/res_compress.tar.gz").out, "res.zip\n");
    EXPECT_EQ(sb.ReadMtd(4), Filled(im.kernel, kPart));
}

namespace {

// A refused customisation archive: nothing of it unpacked or imported, none
// of the paths it aimed at made, the update gone on to write the kernel.
void ExpectArchiveRefused(Sandbox &sb, const Images &im, const std::vector<std::string> &absent)
{
    std::string log = sb.ReadFile("/var/log/update.log");
    EXPECT_TRUE(Has(log, "tar file /tmp/custom.zip failed.\n")) << log;
    EXPECT_TRUE(Has(log, "load custom failed.\n")) << log;
    EXPECT_TRUE(ToolRuns(sb, "cfgimport").empty()) << "nothing of the archive is imported";
    for (const std::string &path : absent) {
        EXPECT_FALSE(sb.Exists(path)) << path;
    }
    EXPECT_NE(sb.ReadFile("/tmp/busybox"), "evil\n");
    EXPECT_EQ(sb.ReadMtd(4), Filled(im.kernel, kPart));
}

}  // namespace

// The archive is checked before anything is unpacked: one entry that could
// land outside /tmp/oem refuses the whole archive, and the update goes on.
TEST(Install, CustomisationArchiveLeavingOemIsRefused)
{
    SANDBOX_REQUIRED();
    struct Case {
        const char *name;
        std::string make;   // shell lines in the work directory, after oem/cfginfo.txt
        std::string patch;  // a name zip stores as it is, and the bad name of the same length
        std::string bad;
        std::vector<std::string> absent;  // paths in the root that must not appear
    } cases[] = {
        {"ParentDir", "mkdir zz && echo evil > zz/x && zip -q custom.zip oem/cfginfo.txt zz/x", "zz/x", "../x",
         {"/x", "/tmp/x"}},
        {"Absolute", "mkdir zetc && echo evil > zetc/x && zip -q custom.zip oem/cfginfo.txt zetc/x", "zetc/x",
         "/etc/x", {"/etc/x", "/tmp/etc/x"}},
        {"ParentInsideOem", "mkdir -p oem/zz/zz && echo evil > oem/zz/zz/x && zip -q custom.zip oem/cfginfo.txt oem/zz/zz/x",
         "oem/zz/zz/x", "oem/../../x", {"/x", "/tmp/x", "/tmp/oem/x"}},
        {"SymbolicLink", "ln -s /etc oem/l && zip -qy custom.zip oem/cfginfo.txt oem/l", "", "", {"/tmp/oem/l"}},
        {"TopLevelBusybox", "echo evil > busybox && zip -q custom.zip oem/cfginfo.txt busybox", "", "", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb(std::string("Install.CustomisationArchiveLeavingOem.") + c.name);
        TempDir work;
        ASSERT_EQ(RunProcess({"/bin/sh", "-c",
                              "cd '" + work.Path() + "' && mkdir oem && echo CFG:1 > oem/cfginfo.txt && " + c.make})
                      .status,
                  0);
        Images im;
        im.custom = TempDir::Read(work.File("custom.zip"));
        for (size_t pos = 0; !c.patch.empty() && (pos = im.custom.find(c.patch, pos)) != std::string::npos;) {
            im.custom.replace(pos, c.patch.size(), c.bad);
        }
        PrepareDevice(sb, im);

        // "y" would answer an overwrite prompt.
        RunResult r = sb.Run({Sandbox::kUpdate, "-local", kUsb, "uImage", "-loop", "-w"}, "y\n");
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        ExpectArchiveRefused(sb, im, c.absent);
        EXPECT_FALSE(sb.Exists("/tmp/oem/cfginfo.txt")) << "nothing is unpacked";
    }
}

// A name with a blank below oem/ is fine; an entry met twice is
// overwritten without asking, whatever standard input holds.
TEST(Install, CustomisationArchiveUnpacksWithoutQuestions)
{
    SANDBOX_REQUIRED();
    Sandbox sb;
    TempDir work;
    ASSERT_EQ(RunProcess({"/bin/sh", "-c",
                          "cd '" + work.Path() +
                              "' && mkdir oem && echo CFG:1 > oem/cfginfo.txt && echo CFG:2 > oem/cfginfo.txX && "
                              "echo odd > 'oem/a b' && zip -q custom.zip oem/cfginfo.txt oem/cfginfo.txX 'oem/a b'"})
                  .status,
              0);
    Images im;
    im.custom = TempDir::Read(work.File("custom.zip"));
    for (size_t pos = 0; (pos = im.custom.find("oem/cfginfo.txX", pos)) != std::string::npos;) {
        im.custom.replace(pos, 15, "oem/cfginfo.txt");
    }
    PrepareDevice(sb, im);

    RunResult r = sb.Run({Sandbox::kUpdate, "-local", kUsb, "uImage", "-loop", "-w"}, "n\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(ToolRuns(sb, "cfgimport"), std::vector<std::string>{"/tmp/oem/cfginfo.txt CfgInfo"});
    EXPECT_EQ(ToolFileCopy(sb, "cfgimport", 1, "cfginfo.txt"), "CFG:2\n");
    EXPECT_EQ(sb.ReadFile("/tmp/oem/a b"), "odd\n");
    EXPECT_FALSE(Has(sb.ReadFile("/var/log/update.log"), "tar file"));
}

// A config-info file that could not be written whole is never imported.
TEST(Install, LanguageFileThatCannotBeWrittenIsNotImported)
{
    SANDBOX_REQUIRED();
    Sandbox sb;
    PrepareDevice(sb);
    sb.WriteFile("/var/devcap/devcap.xml", "<Dev><ACustomCfg SupportLanguage=\"34\"/><CurLanguage>5</CurLanguage></Dev>\n");
    // Every write fails as on a full /tmp. The importer only notes its
    // arguments: the recorder stand-in would copy the endless device.
    sb.WriteFile("/usr/sbin/cfgimport", "#!/bin/sh\necho \"$*\" >> /tmp/cfgimport-args\n", 0755);
    RunResult r = sb.Shell(std::string("ln -s /dev/full /tmp/cfginfo.txt && exec ") + Sandbox::kUpdate +
                           " -local /mnt/usb uImage -loop -w");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "Failed to write /tmp/cfginfo.txt.\n")) << r.out;
    EXPECT_FALSE(sb.Exists("/tmp/cfgimport-args"));
    EXPECT_FALSE(sb.Exists("/tmp/cfginfo.txt")) << "removed all the same";
    EXPECT_EQ(sb.ReadMtd(4), Filled(Images().kernel, kPart));
}

// With -d the updater fetches a bare image file instead of a package and writes it straight to the
// kind's partition.
TEST(Install, DebugWriteOfOneImageFromTftp)
{
    SANDBOX_REQUIRED();
    Sandbox sb;
    PrepareDevice(sb);
    sb.MakeDir("/srv/tftp");
    const std::string image(70000, 'u');
    sb.WriteFile("/srv/tftp/uImage", image);
    StartTftp(sb, "/srv/tftp");

    // Two kinds are named to show that a debug write stops after the first; only uImage exists on
    // the server.
    RunResult r = sb.Run({Sandbox::kUpdate, "-tftp", "127.0.0.1", "uImage", "program", "-d", "-w"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(sb.ReadMtd(4), Filled(image, kPart));
    EXPECT_EQ(sb.ReadMtd(5).substr(0, 15), "old data of mtd") << "only the first kind is written";
    std::vector<std::string> fetches = ToolRuns(sb, "tftp");
    ASSERT_EQ(fetches.size(), 1u);
    // The log further down shows the same command with quotes around the name and the address. The
    // shell removes them, so the tool receives plain words.
    EXPECT_EQ(fetches[0], "-g -r uImage -l /tmp/uImage 127.0.0.1 -b 8192");
    // The length is the size of the fetched file, 70000, and the file is the image itself, not a
    // package.
    EXPECT_EQ(ToolRuns(sb, "nandwrite"), std::vector<std::string>{"-p /dev/mtd4 -g 0 -l 70000 -m /tmp/uImage"});
    EXPECT_TRUE(Has(r.out, "/bin/busybox flash_eraseall /dev/mtd4\n")) << r.out;
    std::string log = sb.ReadFile("/var/log/update.log");
    EXPECT_TRUE(Has(log, "loading cmd: tftp -g -r 'uImage' -l /tmp/uImage '127.0.0.1' -b 8192\n")) << log;
    // The debug path ends at 40 and does not publish the 100 of a normal install.
    EXPECT_EQ(sb.ReadFile("/tmp/update_rate.log"), "40");
}

TEST(Install, DebugWriteWithoutImageErasesNothing)
{
    SANDBOX_REQUIRED();
    Sandbox sb;
    PrepareDevice(sb);

    // Read in place from the directory, where no uImage lies.
    RunResult r = sb.Run({Sandbox::kUpdate, "-local", kUsb, "uImage", "-d", "-w"});
    EXPECT_EQ(r.status, 255) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "image file /mnt/usb/uImage missing or unreadable.\nupdate uImage failed.\n"
                           "load or update failed!\n"))
        << r.out;
    // The missing image must be noticed before the erase, or the device would be left without a
    // kernel.
    EXPECT_FALSE(Has(r.out, "flash_eraseall"));
    EXPECT_EQ(sb.ReadMtd(4).substr(0, 15), "old data of mtd");
    EXPECT_EQ(ToolRuns(sb, "reboot").size(), 1u) << "the debug failure reboots through the shell";
}

// Three different reasons to refuse a write, all of which must be found before the erase so that
// the old kernel survives.
TEST(Install, WriteThatCannotHappenErasesNothing)
{
    SANDBOX_REQUIRED();
    const std::string longDir = "/mnt/usb/" + std::string(52, 'd');  // dir + "/uImage" is 68 characters
    struct Case {
        const char *name;
        std::string dir;  // -local directory
        bool debug;       // a debug write of uImage from dir, else a package step
        bool kernelInPackage;
        std::string refusal;
    } cases[] = {
        {"BlankInImagePath", "/mnt/usb stick", true, true, "is no single command word, not written.\n"},
        {"ImagePathTooLongForTheRunner", longDir, true, true, "is no single command word, not written.\n"},
        {"KernelNotInPackage", kUsb, false, false, "no image data for /dev/mtd4, not written.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb(std::string("Install.WriteThatCannotHappen.") + c.name);
        Images im;
        // Leaves record 3 in place but empty, so the step finds the record and no data in it.
        if (!c.kernelInPackage) {
            im.kernel.clear();
        }
        PrepareDevice(sb, im);
        // The image really exists in the debug cases, so the refusal can only come from its path
        // and not from a missing file.
        if (c.debug) {
            sb.MakeDir(c.dir);
            sb.WriteFile(c.dir + "/uImage", std::string(5000, 'u'));
        }
        std::vector<std::string> argv = {Sandbox::kUpdate, "-local", c.dir, "uImage", "-w"};
        argv.push_back(c.debug ? "-d" : "-loop");

        RunResult r = sb.Run(argv);
        EXPECT_EQ(r.status, 255) << r.out << r.err;
        EXPECT_TRUE(Has(r.out, c.refusal)) << r.out;
        std::string log = sb.ReadFile("/var/log/update.log");
        EXPECT_TRUE(Has(log, "update uImage failed.\n")) << log;
        EXPECT_FALSE(Has(r.out, "flash_eraseall")) << r.out;
        EXPECT_TRUE(ToolRuns(sb, "nandwrite").empty());
        EXPECT_EQ(sb.ReadMtd(4).substr(0, 15), "old data of mtd");
    }
}

// A word that the updater does not know is left to the package's tool, which gets all the words as
// they were given, provided that the package passes its CRC.
TEST(Install, UnrecognisedWordsGoToThePackagesTool)
{
    SANDBOX_REQUIRED();
    struct Case {
        const char *name;
        bool wrongCrc;
        std::vector<std::string> extra;
        // 7 is the tool's own status passed through; 252 is -4 as an exit status byte.
        int status;
    } cases[] = {
        {"BadCrc", true, {}, 252},
        {"GoodCrc", false, {}, 7},
        // Forcing never lets the downloaded tool run from a corrupted package.
        {"BadCrcForced", true, {"-f"}, 252},
        {"GoodCrcForced", false, {"-f"}, 7},
    };
    // Read by a shell without quotes, this word would be split at the semicolon and would create
    // the file /tmp/pwned. ${IFS} stands for a blank there, so the argument itself contains none.
    const std::string word = "-k;touch${IFS}/tmp/pwned";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb(std::string("Install.UnrecognisedWords.") + c.name);
        Images im;
        // Puts each argument in brackets on its own line, so a word that was split or joined on
        // the way would be seen.
        im.tool = "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > /tmp/tool-args\nexit 7\n";
        im.wrongCrc = c.wrongCrc;
        PrepareDevice(sb, im);

        std::vector<std::string> argv = {Sandbox::kUpdate, "-local", kUsb, "all", word};
        argv.insert(argv.end(), c.extra.begin(), c.extra.end());
        RunResult r = sb.Run(argv);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_FALSE(sb.Exists("/tmp/pwned"));
        if (c.status == 252) {
            EXPECT_TRUE(Has(r.out, "update check crc failed.\n")) << r.out;
            EXPECT_FALSE(sb.Exists("/tmp/busybox"));
            EXPECT_FALSE(sb.Exists("/tmp/tool-args"));
            // The value 101 is published when a run fails.
            EXPECT_EQ(sb.ReadFile("/tmp/update_rate.log"), "101");
            continue;
        }
        // The updater puts the options it knows before the unknown word, so -f comes first here
        // although it was given last.
        std::string forced = c.extra.empty() ? "" : "[-f]\n";
        EXPECT_EQ(sb.ReadFile("/tmp/tool-args"),
                  "[update]\n[-local]\n[/mnt/usb/]\n[all]\n" + forced + "[" + word + "]\n[-loop]\n");
    }
}

// A record is kept for a full update only, and failing to write it must not fail the update.
TEST(Install, UpdateRecordAfterAFullUpdate)
{
    SANDBOX_REQUIRED();
    struct Case {
        const char *name;
        const char *kinds;
        bool writable;  // the record file can be opened
        bool recorded;
    } cases[] = {
        {"All", "all", true, true},
        {"ProgramAlone", "program", true, false},
        {"RecordNotWritable", "all", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb(std::string("Install.UpdateRecord.") + c.name);
        PrepareDevice(sb);
        // Serves the package over TFTP, so the run works on a fetched copy in /tmp and its removal
        // can be checked.
        StartTftp(sb, kUsb);
        const std::string record = "/var/runtime/log/update_record.log";
        if (c.writable) {
            // Serves both outcomes: a recorded update must replace this text, since the new lines
            // are expected at the very start, and an update of one kind must leave it alone.
            sb.WriteFile(record, "earlier record\n");
        } else {
            sb.MakeDir(record);
        }

        RunResult r = sb.Run({Sandbox::kUpdate, "-tftp", "127.0.0.1", c.kinds, "-loop", "-w"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(Has(r.out, "done!\n")) << r.out;
        EXPECT_EQ(sb.ReadFile("/tmp/update_rate.log"), "100");
        // The worker's clean-up removed the fetched package.
        EXPECT_FALSE(sb.Exists("/tmp/Program.bin"));
        EXPECT_FALSE(sb.Exists("/tmp/psResult"));
        if (c.recorded) {
            // The running firmware's inner version, the package's, then the date.
            std::string text = sb.ReadFile(record);
            const std::string lines = "Previous Verion: KQX510R006B01\nUpgraded Verion: KQX510R006B02\n";
            // Tests for a prefix only, because the date that follows changes with each run.
            ASSERT_EQ(text.compare(0, lines.size(), lines), 0) << text;
            std::string date = text.substr(lines.size());
            // More than one character means that something stands before the line end; the next
            // two checks make it exactly one complete line.
            EXPECT_GT(date.size(), 1u) << text;
            EXPECT_EQ(Count(date, "\n"), 1) << text;
            EXPECT_EQ(date.back(), '\n');
        } else if (c.writable) {
            EXPECT_EQ(sb.ReadFile(record), "earlier record\n");
        } else {
            // Only printed; the run still succeeds.
            EXPECT_TRUE(Has(r.out, "Open recent update log file " + record + " failed\n")) << r.out;
        }
    }
}

TEST(Install, LoadLoopStopsAtTheFirstFailingStep)
{
    SANDBOX_REQUIRED();
    Sandbox sb;
    PrepareDevice(sb);
    // The config step needs no NAND writer, so this failure can stop only the program step. If the
    // loop went on, the config step would succeed and its erase would be seen.
    SetToolFailure(sb, "nandwrite", 1);
    RunResult r = sb.Run({Sandbox::kUpdate, "-local", kUsb, "program", "config", "-loop", "-w"});
    EXPECT_EQ(r.status, 255) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "update Program.bin failed! ulRet=-1\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "update failed! please try again!, ulRet=-1\n")) << r.out;
    // The config step never ran: its partition keeps its data.
    EXPECT_FALSE(Has(r.out, "Config.bin")) << r.out;
    // An erased partition would read as 0xFF here.
    EXPECT_EQ(sb.ReadMtd(3).substr(0, 15), "old data of mtd");
    EXPECT_FALSE(Has(r.out, "success!")) << r.out;
    EXPECT_EQ(sb.ReadFile("/tmp/update_rate.log"), "101");
    EXPECT_EQ(SigTerms(sb), 3) << "a failed run reboots, -w or not";
}

TEST(Install, RecordRunningPastThePackageErasesNothing)
{
    SANDBOX_REQUIRED();
    struct Case {
        const char *name;
        int64_t offset;  // FileOffset; below 0: counted back from the package's end
        uint32_t length;
    } cases[] = {
        {"OneBytePastTheEnd", -3000, 3001},
        // Summed in 32 bits, these ranges would end inside the package.
        {"LengthWrapsPast4GiB", -3000, 0xFFFFF000u},
        {"OffsetWrapsPast4GiB", 0xFFFFF000ll, 0x2000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb(std::string("Install.RecordPastTheEnd.") + c.name);
        Images im;
        PrepareDevice(sb, im);
        const int64_t size = static_cast<int64_t>(sb.ReadFile(std::string(kUsb) + "/Program.bin").size());
        const uint32_t offset = static_cast<uint32_t>(c.offset < 0 ? size + c.offset : c.offset);
        SetRecordRange(sb, 3, offset, c.length);

        RunResult r = sb.Run({Sandbox::kUpdate, "-local", kUsb, "uImage", "-loop", "-w"});
        EXPECT_EQ(r.status, 255) << r.out << r.err;
        EXPECT_TRUE(Has(r.out, "runs past the end of /mnt/usb/Program.bin, not written.\n")) << r.out;
        EXPECT_TRUE(Has(r.out, "update uImage.bin failed! ulRet=-1\n")) << r.out;
        EXPECT_FALSE(Has(r.out, "flash_eraseall")) << r.out;
        EXPECT_TRUE(ToolRuns(sb, "nandwrite").empty());
        EXPECT_TRUE(Kept(sb, 4));
        EXPECT_EQ(sb.ReadFile("/tmp/update_rate.log"), "101");
    }
}

TEST(Install, FailuresNeverEndAsSuccess)
{
    SANDBOX_REQUIRED();
    struct Case {
        const char *name;
        std::vector<std::string> kinds;
        void (*setup)(Sandbox &, Images &);  // before the device is prepared ...
        void (*fault)(Sandbox &);            // ... and after
        int status;
        std::string line;  // printed
    } cases[] = {
        // romburn's status 2 reached the exit status as system()'s 512, whose low 8 bits are 0.
        {"BootLogoWriteFails", {"uImage", "-loop"}, [](Sandbox &, Images &im) { im.custom = "not a zip"; },
         [](Sandbox &sb) { SetToolFailure(sb, "romburn", 2); }, 2, "update uImage.bin failed! ulRet=2\n"},
        // The first stage judges its second stage by the exit status.
        {"SecondStageBootLogoWriteFails", {"all"},
         [](Sandbox &sb, Images &im) {
             im.custom = "not a zip";
             im.tool = sb.ReadFile(Sandbox::kUpdate);
         },
         [](Sandbox &sb) { SetToolFailure(sb, "romburn", 2); }, 2, "update All.bin failed! ulRet=2\n"},
        {"ActiveXWriteFails", {"all", "config", "-loop"}, [](Sandbox &, Images &) {},
         [](Sandbox &sb) {
             MtdSpec spec = NandPart(6);
             spec.writeFailAfterBytes = 0;
             sb.AddMtd(spec, OldData(6));
         },
         255, "update activex failed.\n"},
        {"ConfigEraseFails", {"config", "-loop"}, [](Sandbox &, Images &) {},
         [](Sandbox &sb) {
             MtdSpec spec = NandPart(3);
             spec.eraseFailAtBlock = 0;
             sb.AddMtd(spec, OldData(3));
         },
         1, "update config failed.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb(std::string("Install.FailuresNeverEndAsSuccess.") + c.name);
        Images im;
        c.setup(sb, im);
        PrepareDevice(sb, im);
        c.fault(sb);

        std::vector<std::string> argv = {Sandbox::kUpdate, "-local", kUsb};
        argv.insert(argv.end(), c.kinds.begin(), c.kinds.end());
        argv.push_back("-w");
        RunResult r = sb.Run(argv);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_TRUE(Has(r.out, c.line)) << r.out;
        EXPECT_TRUE(Has(r.out, "Update failed. System reboot soon...\n")) << r.out;
        EXPECT_FALSE(Has(r.out, "success")) << r.out;
        EXPECT_EQ(sb.ReadFile("/tmp/update_rate.log"), "101");
        EXPECT_FALSE(sb.Exists("/var/runtime/log/update_record.log"));
        EXPECT_GE(SigTerms(sb), 3) << "a failed run reboots (a failed second stage as well)";
        // The load loop stopped at the failed step.
        EXPECT_TRUE(Kept(sb, 3));
    }
}

TEST(Install, PackageWithoutActiveXKeepsItsPartition)
{
    SANDBOX_REQUIRED();
    Sandbox sb;
    Images im;
    im.activex.clear();
    PrepareDevice(sb, im);

    RunResult r = sb.Run({Sandbox::kUpdate, "-local", kUsb, "all", "-loop", "-w"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "update all success!\n")) << r.out;
    EXPECT_TRUE(Kept(sb, 6));
    EXPECT_FALSE(Has(r.out, "flash_eraseall /dev/mtd6")) << r.out;
    EXPECT_EQ(ToolRuns(sb, "nandwrite").size(), 2u);
}

// A child that never ends must not keep the recorder stopped: the watch loop
// gives up on it (-5, reboot) after its ceiling, and on an import tool after
// the idle limit; legitimately long work still ends in success. Times are
// test seconds; a hung child outlasts the run.
TEST(Install, WatchLoopGivesUpOnAStepThatNeverEnds)
{
    SANDBOX_REQUIRED();
    constexpr const char *kHang = "sleep 1000000";
    struct Case {
        const char *name;
        const char *tool;  // replaced stand-in, or "update" for the package's own tool
        std::string script;
        int status;
        double minSeconds;  // the failure comes no earlier
    } cases[] = {
        {"NandWriterHangs", "nandwrite", kHang, 251, 900},
        {"NandWriterTakes16Minutes", "nandwrite", "sleep 960; exec /usr/sbin/nandwrite-real \"$@\"", 0, 0},
        {"ImportToolHangs", "cfgimport", kHang, 251, 601},
        {"SecondStageHangs", "update", kHang, 251, 6601},
        {"SecondStageTakes100Minutes", "update", "sleep 6000", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb(std::string("Install.WatchLoopGivesUp.") + c.name);
        sb.SetTimeScale(0.001);
        Images im;
        const std::string script = "#!/bin/sh\n" + c.script + "\n";
        if (std::string(c.tool) == "update") {
            im.tool = script;
        }
        PrepareDevice(sb, im);
        if (std::string(c.tool) != "update") {
            const std::string path = "/usr/sbin/" + std::string(c.tool);
            sb.WriteFile(path + "-real", sb.ReadFile(path), 0755);
            sb.WriteFile(path, script, 0755);
        }
        // The language settings run cfgimport.
        sb.WriteFile("/var/devcap/devcap.xml", "<?xml version=\"1.0\"?><Dev><ACustomCfg SupportLanguage=\"34\"/>"
                                               "<Cfg><CurLanguage>5</CurLanguage></Cfg></Dev>\n");

        std::vector<std::string> argv = {Sandbox::kUpdate, "-local", kUsb, "uImage", "-w"};
        if (std::string(c.tool) != "update") {
            argv.push_back("-loop");
        }
        RunResult r = sb.Run(argv, {}, 60);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        if (c.status == 0) {
            EXPECT_EQ(SigTerms(sb), 0);
            continue;
        }
        EXPECT_TRUE(Has(r.out, "Update failed. System reboot soon...\n")) << r.out;
        std::vector<SignalEvent> signals = sb.Signals();
        ASSERT_FALSE(signals.empty());
        EXPECT_GE(signals[0].seconds, c.minSeconds);
    }
}

TEST(Install, ImportPromptGetsNoConsole)
{
    SANDBOX_REQUIRED();
    Sandbox sb;
    // An archive entry that exists already makes unzip ask before it overwrites.
    TempDir work;
    ASSERT_EQ(RunProcess({"/bin/sh", "-c",
                          "cd '" + work.Path() + "' && mkdir oem && echo CFG:1 > oem/cfginfo.txt && "
                                                 "echo logo > bootlogo_non.gz && zip -qr custom.zip oem bootlogo_non.gz"})
                  .status,
              0);
    Images im;
    im.custom = TempDir::Read(work.File("custom.zip"));
    PrepareDevice(sb, im);

    RunResult r = sb.RunWithPty({Sandbox::kUpdate, "-local", kUsb, "uImage", "-loop", "-w"}, "", "", false, 30);
    EXPECT_FALSE(r.timedOut) << r.out;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(sb.ReadMtd(4), Filled(im.kernel, kPart));
}

TEST(Install, SecondRunWhileAnUpdateRunsTouchesNothing)
{
    SANDBOX_REQUIRED();
    struct Case {
        const char *name;
        const char *firstExe;  // how the running update was started
        const char *second;    // the run started meanwhile
    } cases[] = {
        {"UnrecognisedWord", Sandbox::kUpdate, "/usr/bin/update -tftp 127.0.0.1 all bogus -w"},
        {"RelocatedName", Sandbox::kUpdate, "/tmp/memupdate -tftp 127.0.0.1 all -w"},
        {"SameName", Sandbox::kUpdate, "/usr/bin/update -tftp 127.0.0.1 all -w"},
        {"UnrecognisedWordWhileStartedAsRelocated", "/tmp/memupdate", "update -tftp 127.0.0.1 all bogus -w"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb(std::string("Install.SecondRun.") + c.name);
        sb.SetTimeScale(0.1);
        PrepareDevice(sb);
        // Another package on the server, whose tool notes that it ran.
        Images other;
        other.kernel = std::string(3000, 'K');
        other.tool = "#!/bin/sh\ntouch /run/other-tool-ran\n";
        sb.MakeDir("/srv/tftp");
        ASSERT_TRUE(WriteTestPackage(sb.Host("/srv/tftp/Program.bin"), PackageSpec(other)).ok);
        StartTftp(sb, "/srv/tftp");

        // The first update waits at its boot-loader question while the second starts.
        RunResult r = sb.Shell(
            std::string("cp /usr/bin/update /tmp/memupdate && mkfifo /run/hold || exit 99; ") + c.firstExe +
            " -local /mnt/usb uboot -loop -w < /run/hold > /run/first.out 2>&1 & a=$!; exec 3> /run/hold; i=0; "
            "until grep -q 'risk to update u-boot' /var/log/update.log 2>/dev/null; do "
            "i=$((i+1)); [ $i -lt 3000 ] || exit 98; sleep 0.1; done; "
            "stat -c %i /tmp/memupdate > /run/ino-before; " +
            c.second +
            "; st=$?; stat -c %i /tmp/memupdate > /run/ino-after; kill -0 $a && echo first-still-runs; "
            "kill $a; wait $a; exit $st");
        EXPECT_EQ(r.status, 255) << r.out << r.err;
        EXPECT_EQ(r.out, "Update is running, please wait.\nfirst-still-runs\n") << r.err;
        EXPECT_TRUE(ToolRuns(sb, "tftp").empty()) << "nothing fetched";
        EXPECT_FALSE(sb.Exists("/tmp/Program.bin"));
        EXPECT_FALSE(sb.Exists("/tmp/busybox"));
        EXPECT_FALSE(sb.Exists("/run/other-tool-ran"));
        EXPECT_EQ(sb.ReadFile("/run/ino-after"), sb.ReadFile("/run/ino-before")) << "/tmp/memupdate replaced";
        EXPECT_EQ(sb.ReadMtd(4).substr(0, 15), "old data of mtd");
    }
}

TEST(Install, BootLoaderWriteAsksOnceInTheRunThatWritesIt)
{
    SANDBOX_REQUIRED();
    struct Case {
        const char *name;
        bool tool;  // the package carries its own tool: the second stage writes
        const char *keys;
        int status;
    } cases[] = {
        {"FirstStageWithoutToolRefused", false, "n\r", 255},
        {"FirstStageWithoutToolConfirmed", false, "y\r", 0},
        {"TwoStageConfirmed", true, "y\r", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb(std::string("Install.BootLoaderAsks.") + c.name);
        Images im;
        im.uboot = std::string(4000, 'U');
        if (c.tool) {
            im.tool = sb.ReadFile(Sandbox::kUpdate);
        }
        PrepareDevice(sb, im);

        RunResult r = sb.RunWithPty({Sandbox::kUpdate, "-local", kUsb, "uboot", "-w"}, c.keys, "please confirm (y/n):");
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_EQ(Count(r.out, "warning: it will be a risk to update u-boot!"), 1) << r.out;
        EXPECT_EQ(Count(r.out, "please confirm (y/n):"), 1) << r.out;
        if (c.status == 0) {
            EXPECT_EQ(sb.ReadMtd(1), Filled(im.uboot, kPart));
        } else {
            EXPECT_TRUE(Has(r.out, "\r\nuser quit updating u-boot.bin!\n")) << r.out;
            EXPECT_EQ(sb.ReadMtd(1).substr(0, 15), "old data of mtd");
            EXPECT_TRUE(ToolRuns(sb, "nandwrite").empty());
        }
    }
}

TEST(Install, BootEnvironmentChangesOnlyWithANewBootLoader)
{
    SANDBOX_REQUIRED();
    enum class Tool { None, Engine, Failing };
    struct Case {
        const char *name;
        Tool tool;
        bool wrongCrc, writerFails;
        const char *keys;
        int status;
    } cases[] = {
        {"WrongCrc", Tool::None, true, false, "y\r", 252},
        {"AnswerNoInTheSecondStage", Tool::Engine, false, false, "n\r", 255},
        {"BootLoaderWriteFailsTenTimes", Tool::None, false, true, "y\r", 255},
        {"SecondStageFails", Tool::Failing, false, false, "", 2},
        {"Written", Tool::None, false, false, "y\r", 0},
        {"WrittenByTheSecondStage", Tool::Engine, false, false, "y\r", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb(std::string("Install.BootEnv.") + c.name);
        Images im;
        im.uboot = std::string(4000, 'U');
        im.wrongCrc = c.wrongCrc;
        im.tool = c.tool == Tool::Engine ? sb.ReadFile(Sandbox::kUpdate) : c.tool == Tool::Failing ? "#!/bin/sh\nexit 2\n" : "";
        PrepareDevice(sb, im);
        // A release whose environment the package's boot loader reads over 512 KiB.
        sb.WriteFile("/.version", "PUB:B2116P01\nINN:KQXTV510R006B08\nBUILD:2026-01-02 10:11:12\n");
        // The installed boot loader's environment, valid over 128 KiB.
        for (int index : {2, 7}) {
            sb.AddMtd(NandPart(index), Sealed(Filled(OldData(index), kPart), 0x20000));
        }
        if (c.writerFails) {
            SetToolFailure(sb, "nandwrite", 1);
        }
        const std::string env = sb.ReadMtd(2), bak = sb.ReadMtd(7);

        // Without -loop a first stage, which hands over when the package carries a tool.
        std::vector<std::string> argv = {Sandbox::kUpdate, "-local", kUsb, "uboot", "-w"};
        if (c.tool == Tool::None) {
            argv.push_back("-loop");
        }
        RunResult r = sb.RunWithPty(argv, c.keys, "please confirm (y/n):");
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        if (c.status == 0) {
            EXPECT_EQ(sb.ReadMtd(1), Filled(im.uboot, kPart));
            EXPECT_TRUE(Has(r.out, "Image need to update env\n\nsuccess to update envcrc bakenvcrc. \n")) << r.out;
            EXPECT_TRUE(sb.ReadMtd(2) == Sealed(env, 0x80000));
            EXPECT_TRUE(sb.ReadMtd(7) == Sealed(bak, 0x80000));
        } else {
            // Re-sealed right before the u-boot write, so only a failing write
            // has re-sealed, and then put back, the environment.
            EXPECT_EQ(Has(r.out, "success to update envcrc"), c.writerFails) << r.out;
            EXPECT_EQ(Has(r.out, "boot env restored for the boot loader in flash.\n"), c.writerFails) << r.out;
            EXPECT_TRUE(sb.ReadMtd(2) == env) << "/dev/mtd2 changed";
            EXPECT_TRUE(sb.ReadMtd(7) == bak) << "/dev/mtd7 changed";
        }
    }
}

// Archives whose checked entry list is not the one unzip unpacks: a Unicode
// path field belonging to the stored name gives the entry its name; unzip
// takes the last end record of the file, even one inside the comment of the
// end record before it, and reads the list right in front of the end record,
// wherever the record says it begins.
TEST(Install, CustomisationArchiveUnpackedUnderOtherNamesIsRefused)
{
    SANDBOX_REQUIRED();
    static constexpr const char *kHelpers =
        "import io, struct, sys, zipfile, zlib\n"
        "def zipped(entries):\n"
        "    b = io.BytesIO()\n"
        "    with zipfile.ZipFile(b, 'w') as z:\n"
        "        for e in entries: z.writestr(*e)\n"
        "    return bytearray(b.getvalue())\n"
        "def second_name(second):\n"
        "    zi = zipfile.ZipInfo('oem/zzzzzzz')\n"
        "    zi.create_system, zi.external_attr = 3, 0o100644 << 16\n"
        "    zi.extra = struct.pack('<HHBI', 0x7075, 5 + len(second), 1, zlib.crc32(b'oem/zzzzzzz')) + second\n"
        "    return zi\n"
        "def moved(z, by):\n"
        "    end = len(z) - 22\n"
        "    size, at = struct.unpack_from('<II', z, end + 12)\n"
        "    struct.pack_into('<I', z, end + 16, at + by)\n"
        "    p = at\n"
        "    while p < at + size:\n"
        "        struct.pack_into('<I', z, p + 42, struct.unpack_from('<I', z, p + 42)[0] + by)\n"
        "        p += 46 + sum(struct.unpack_from('<HHH', z, p + 28))\n"
        "    return z\n"
        "cfg = ('oem/cfginfo.txt', 'CFG:1\\n')\n";
    const struct {
        const char *name;
        std::string make;                 // python lines that leave the archive in z
        std::vector<std::string> absent;  // paths in the root that must not appear
    } cases[] = {
        {"SecondNameBusybox", "z = zipped([cfg, (second_name(b'busybox'), 'evil\\n')])\n", {}},
        {"SecondNameParentDir", "z = zipped([cfg, (second_name(b'../x'), 'evil\\n')])\n", {"/x", "/tmp/x"}},
        {"SecondNameOtherDirectory", "z = zipped([cfg, (second_name(b'oem2/x'), 'evil\\n')])\n", {"/tmp/oem2/x"}},
        {"EndRecordInComment",
         "a = zipped([cfg])\n"
         "hidden = moved(zipped([('busybox', 'evil\\n'), ('x', 'evil\\n')]), len(a)) + b'\\0'\n"
         "struct.pack_into('<H', a, len(a) - 2, len(hidden))\n"
         "z = a + hidden\n",
         {"/tmp/x"}},
        {"ListNotBeforeEndRecord",
         "a, b = zipped([('oem/a.b', 'CFG:1\\n')]), zipped([('busybox', 'evil\\n')])\n"
         "shift = struct.unpack_from('<I', a, len(a) - 6)[0] - struct.unpack_from('<I', b, len(b) - 6)[0]\n"
         "z = a[:-22] + moved(b, shift)[:-22] + a[-22:]\n",
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb(std::string("Install.CustomisationArchiveUnpackedUnderOtherNames.") + c.name);
        TempDir work;
        ASSERT_EQ(RunProcess({"/usr/bin/python3", "-c",
                              std::string(kHelpers) + c.make + "open(sys.argv[1], 'wb').write(z)\n",
                              work.File("custom.zip")})
                      .status,
                  0);
        Images im;
        im.custom = TempDir::Read(work.File("custom.zip"));
        PrepareDevice(sb, im);

        RunResult r = sb.Run({Sandbox::kUpdate, "-local", kUsb, "uImage", "-loop", "-w"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        ExpectArchiveRefused(sb, im, c.absent);
    }
}

// An update handed to the package's tool at once (an unrecognised word) is
// never relocated: while that tool runs as /tmp/busybox, a run under another
// name is refused as well.
TEST(Install, RunUnderAnotherNameWhileTheToolRunsIsRefused)
{
    SANDBOX_REQUIRED();
    Sandbox sb;
    Images im;
    // The tool waits on the console, as a second stage at its question does.
    im.tool = TempDir::Read("/usr/bin/xargs");
    PrepareDevice(sb, im);
    RunResult r = sb.Shell(std::string("cp /usr/bin/update /tmp/memupdate && mkfifo /run/hold || exit 99; ") +
                           Sandbox::kUpdate +
                           " -local /mnt/usb all bogus -w < /run/hold > /dev/null 2>&1 & a=$!; exec 3> /run/hold; "
                           "i=0; until pidof /tmp/busybox > /dev/null; do "
                           "i=$((i+1)); [ $i -lt 3000 ] || exit 98; sleep 0.1; done; "
                           "/tmp/memupdate -tftp 127.0.0.1 all -w; st=$?; "
                           "kill $(pidof /tmp/busybox); wait $a; exit $st");
    EXPECT_EQ(r.status, 255) << r.out << r.err;
    EXPECT_EQ(r.out, "Update is running, please wait.\n") << r.err;
    EXPECT_TRUE(ToolRuns(sb, "tftp").empty()) << "nothing fetched";
    EXPECT_TRUE(Kept(sb, 4));
}

// The first stage judges its second stage by the decoded exit status: the
// codes a failed run ends with, and a second stage ended by a signal, all
// stop the load loop and fail the run.
TEST(Install, FirstStageFailsWithItsSecondStage)
{
    SANDBOX_REQUIRED();
    struct Case {
        const char *name;
        std::string toolEnd;  // the tool script's last line
        int status;           // 0: any non-zero status
    } cases[] = {
        {"Exits255", "exit 255", 255},
        {"Exits252", "exit 252", 252},
        {"Exits251", "exit 251", 251},
        {"Killed", "kill -9 $$", 0},
        {"Terminated", "kill -15 $$", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb(std::string("Install.FirstStageFailsWithItsSecondStage.") + c.name);
        Images im;
        im.tool = "#!/bin/sh\n" + c.toolEnd + "\n";
        PrepareDevice(sb, im);

        RunResult r = sb.Run({Sandbox::kUpdate, "-local", kUsb, "all", "config", "-w"});
        if (c.status != 0) {
            EXPECT_EQ(r.status, c.status) << r.out << r.err;
        } else {
            EXPECT_NE(r.status, 0) << r.out << r.err;
        }
        EXPECT_TRUE(Has(r.out, "update All.bin failed! ulRet=")) << r.out;
        EXPECT_FALSE(Has(r.out, "Config.bin")) << "the load loop stopped at the failed step";
        EXPECT_TRUE(Has(r.out, "Update failed. System reboot soon...\n")) << r.out;
        EXPECT_FALSE(Has(r.out, "success")) << r.out;
        EXPECT_EQ(sb.ReadFile("/tmp/update_rate.log"), "101");
        EXPECT_EQ(SigTerms(sb), 3) << "a failed run reboots";
        EXPECT_TRUE(Kept(sb, 3));
        EXPECT_TRUE(Kept(sb, 4));
    }
}

// A copy of the package to /tmp that fails part-way ends the step before
// any link is made or the package's tool runs; the package stays as it was.
TEST(Install, FailedPackageCopyStartsNoSecondStage)
{
    SANDBOX_REQUIRED();
    Sandbox sb;
    Images im;
    im.tool = "#!/bin/sh\necho ran > /tmp/tool-ran\n";
    PrepareDevice(sb, im);
    const std::string package = sb.ReadFile(std::string(kUsb) + "/Program.bin");
    // Only the copy to /tmp/Program.bin fails, as on a full /tmp: after 100 bytes.
    sb.WriteFile("/usr/bin/cp-real", TempDir::Read("/usr/bin/cp"), 0755);
    sb.WriteFile("/usr/bin/cp",
                 "#!/bin/sh\nfor a; do last=$a; done\n"
                 "[ \"$last\" = /tmp/Program.bin.part ] || exec /usr/bin/cp-real \"$@\"\n"
                 "head -c 100 /mnt/usb/Program.bin > \"$last\"; exit 1\n",
                 0755);

    RunResult r = sb.Run({Sandbox::kUpdate, "-local", kUsb, "all", "-w"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "update All.bin failed! ulRet=1\n")) << r.out;
    const std::string log = sb.ReadFile("/var/log/update.log");
    EXPECT_TRUE(Has(log, "relocate cmd cp -f '/mnt/usb/Program.bin' /tmp/Program.bin.part failed.\n")) << log;
    EXPECT_FALSE(sb.Exists("/tmp/tool-ran"));
    EXPECT_FALSE(sb.Exists("/tmp/lnAll.bin"));
    // Nothing of the cut copy stays, under either name.
    EXPECT_FALSE(sb.Exists("/tmp/Program.bin.part"));
    EXPECT_FALSE(sb.Exists("/tmp/Program.bin"));
    EXPECT_EQ(sb.ReadFile(std::string(kUsb) + "/Program.bin"), package);
    EXPECT_EQ(sb.ReadFile("/tmp/update_rate.log"), "101");
    EXPECT_EQ(SigTerms(sb), 3) << "a failed run reboots";
    for (int i = 1; i <= 7; i++) {
        EXPECT_TRUE(Kept(sb, i)) << i;
    }
}
