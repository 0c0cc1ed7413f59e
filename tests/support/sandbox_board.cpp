#include "sandbox_board.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace board_device {

TestPackageSpec PackageSpec(const Images &im)
{
    TestPackageSpec spec;
    spec.head = {"KQX510R006B02", "", "B2116P02"};
    spec.compat = {"NVR-0808", kBoard};
    spec.records.resize(11);
    spec.records[0] = {"u-boot.bin", im.uboot};
    spec.records[2] = {"config", ""};
    spec.records[3] = {"uImage", im.kernel, 0xd40000};
    spec.records[4] = {"program", im.program, 0x1ec0000};
    spec.records[5] = {"activex", im.activex, 0x1540000};
    spec.records[8] = {"update", im.tool};
    spec.records[10] = {"custom.zip", im.custom};
    spec.wrongCrc = im.wrongCrc;
    return spec;
}

std::string Filled(std::string data, size_t size) { return data.append(size - data.size(), '\xff'); }

MtdSpec NandPart(int index) { return MtdSpec{.index = index, .nand = true, .size = kPart, .eraseSize = kBlock}; }

std::string OldData(int index) { return "old data of mtd" + std::to_string(index); }

bool Kept(const Sandbox &sb, int index)
{
    return sb.ReadMtd(index).compare(0, OldData(index).size(), OldData(index)) == 0;
}

void PrepareDevice(Sandbox &sb, const Images &im)
{
    sb.WriteFile("/.version", kInstalled);
    sb.SetProc("board_type", std::string(kBoard) + "\n");
    sb.SetProc("rmc/test", "");
    std::string procMtd = "dev:    size   erasesize  name\n";
    for (int i = 1; i <= 7; i++) {
        sb.AddMtd(NandPart(i), OldData(i));
        procMtd += "mtd" + std::to_string(i) + ": 00100000 00020000 \"part\"\n";
    }
    sb.SetProc("mtd", procMtd);
    sb.MakeDir(kUsb);
    ASSERT_TRUE(WriteTestPackage(sb.Host(std::string(kUsb) + "/Program.bin"), PackageSpec(im)).ok);
}

std::string Sealed(std::string env, uint32_t size)
{
    uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(env.data()) + 4, size - 4));
    for (int i = 0; i < 4; i++) {
        env[i] = static_cast<char>(crc >> (8 * i));
    }
    return env;
}

}  // namespace board_device
