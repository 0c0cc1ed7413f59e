// The board in use (NAND, key 8) as a sandboxed device for whole installs:
// partitions mtd1..mtd7 holding old data, its board files, and a package
// built from a few images at /mnt/usb/Program.bin.
#pragma once

#include <cstdint>
#include <string>

#include "package_builder.h"
#include "sandbox.h"

namespace board_device {

inline constexpr const char *kBoard = "NVR-3216-K8";
inline constexpr const char *kInstalled = "PUB:B2116P01\nINN:KQX510R006B01\nBUILD:2026-01-02 10:11:12\n";
inline constexpr const char *kUsb = "/mnt/usb";
inline constexpr uint32_t kPart = 1u << 20;
inline constexpr uint32_t kBlock = 128u << 10;

// Package records by position on this board: 0 boot loader (and boot logo),
// 2 config, 3 kernel, 4 program, 5 ActiveX, 8 update tool, 10 customisation.
struct Images {
    std::string uboot, kernel = std::string(3000, 'k'), program = std::string(9000, 'p'),
                       activex = std::string(5000, 'a'), tool, custom;
    bool wrongCrc = false;
};

TestPackageSpec PackageSpec(const Images &im);

// data padded with 0xFF to size, as a partition holds it after a write.
std::string Filled(std::string data, size_t size);

MtdSpec NandPart(int index);

std::string OldData(int index);

// The partition still holds the data PrepareDevice put there.
bool Kept(const Sandbox &sb, int index);

// The board in use with its NAND partitions mtd1..mtd7, old data in each,
// and the package at /mnt/usb/Program.bin.
void PrepareDevice(Sandbox &sb, const Images &im = {});

// The boot environment of mtd2 and mtd7 sealed over size: CRC-32 of the data
// behind the word, little-endian in front, the data kept.
std::string Sealed(std::string env, uint32_t size);

}  // namespace board_device
