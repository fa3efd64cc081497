// The demo's machine: a system disk, a card with data and a blank one, kept
// in the folder from one start to the next.
#include "platform/sim/demo_machine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using platform::sim::DemoMachine;
using platform::sim::MakeDemoMachine;

// 64 << 20 is 67,108,864 bytes (64 MiB), the size expected of both card files.
constexpr ULONGLONG kCardBytes = 64ull << 20;

// A missing drive or a failed read fails the test but still returns the zero-filled buffer, so the
// caller's comparison goes on against zeros.
std::vector<BYTE> bytesAt(platform::sim::SimWorld& world, int drive, ULONGLONG offset, size_t length) {
    std::vector<BYTE> bytes(length);
    auto storage = world.DriveStorage(drive);
    EXPECT_TRUE(storage && storage->Read(offset, bytes.data(), length));
    return bytes;
}

// Gives 0 when sector 0 lacks the 0x55 0xAA mark at bytes 510 and 511; otherwise the little-endian
// value of bytes 440 to 443, so four 0x5C bytes give 0x5C5C5C5C. The cast keeps the 24-bit shift
// of the top byte in unsigned arithmetic.
DWORD signatureOf(platform::sim::SimWorld& world, int drive) {
    const std::vector<BYTE> sector = bytesAt(world, drive, 0, 512);
    if (sector[510] != 0x55 || sector[511] != 0xAA) return 0;
    return sector[440] | sector[441] << 8 | sector[442] << 16 | (DWORD)sector[443] << 24;
}

class DemoMachineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so the name must be a writable array; if it fails,
        // root_ stays empty and TearDown removes nothing.
        char name[] = "/tmp/corvane-machine-test-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        root_ = name;
    }
    void TearDown() override {
        if (!root_.empty()) fs::remove_all(root_);
    }

    fs::path root_;
};

TEST_F(DemoMachineTest, ASystemDiskACardWithDataAndABlankOne) {
    const fs::path folder = root_ / "demo";  // made when missing
    DemoMachine machine = MakeDemoMachine(folder.string());
    ASSERT_TRUE(machine.world) << machine.error;
    EXPECT_EQ(machine.folder, folder.string());

    struct Drive {
        int number;
        ULONGLONG bytes;
        DWORD signature;
        const char* file;  // in the folder; nullptr for the system disk
    };
    // Signature 0 on the blank card means its first sector has no boot mark at all.
    const Drive drives[] = {
        {0, 1 << 20, 0x5C5C5C5C, nullptr},
        {1, kCardBytes, 0xE0E0E0E0, "E-card.img"},
        {2, kCardBytes, 0, "F-card.img"},
    };
    for (const Drive& d : drives) {
        SCOPED_TRACE(d.number);
        auto storage = machine.world->DriveStorage(d.number);
        ASSERT_TRUE(storage);
        EXPECT_EQ(storage->Size(), d.bytes);
        EXPECT_EQ(signatureOf(*machine.world, d.number), d.signature);
        if (d.file) {
            EXPECT_EQ(fs::file_size(folder / d.file), d.bytes);
        }
    }
    // The data card differs from sector to sector to its end; the blank one
    // is zeros to its end.
    EXPECT_NE(bytesAt(*machine.world, 1, 512, 512), bytesAt(*machine.world, 1, 1024, 512));
    // A nonzero last sector shows the data card is filled to its very end, not just at the start.
    EXPECT_NE(bytesAt(*machine.world, 1, kCardBytes - 512, 512), std::vector<BYTE>(512, 0));
    EXPECT_EQ(bytesAt(*machine.world, 2, kCardBytes - 512, 512), std::vector<BYTE>(512, 0));

    // C: is the folder.
    { std::ofstream(folder / "Drive.bin") << "image"; }
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // Drive.bin was written into the folder, and five bytes ("image") seen through C: prove that
    // C: maps onto the folder.
    ASSERT_TRUE(machine.world->GetFileAttributes("C:\\Drive.bin", &data));
    EXPECT_EQ(data.nFileSizeLow, 5u);
}

TEST_F(DemoMachineTest, ASecondStartGoesOnWithTheCardsTheFirstLeft) {
    const std::vector<BYTE> written(512, 0xA5);
    {
        // The block ends the first machine before the second starts, so the second can only see
        // the writes through the card files.
        DemoMachine first = MakeDemoMachine(root_.string());
        ASSERT_TRUE(first.world) << first.error;
        // A restore onto each card, as the user may have run one.
        for (int drive : {1, 2}) ASSERT_TRUE(first.world->DriveStorage(drive)->Write(0, written.data(), written.size()));
    }
    DemoMachine second = MakeDemoMachine(root_.string());
    ASSERT_TRUE(second.world) << second.error;
    for (int drive : {1, 2}) EXPECT_EQ(bytesAt(*second.world, drive, 0, 512), written) << drive;
}

TEST_F(DemoMachineTest, WithoutAFolderItMakesOneUnderTmp) {
    DemoMachine machine = MakeDemoMachine("");
    ASSERT_TRUE(machine.world) << machine.error;
    // rfind at position 0 tests for a prefix.
    EXPECT_EQ(machine.folder.rfind("/tmp/corvane-demo-", 0), 0u) << machine.folder;
    EXPECT_TRUE(fs::exists(fs::path(machine.folder) / "E-card.img"));
    // The folder is not under root_, so TearDown would not remove it.
    fs::remove_all(machine.folder);
}

TEST_F(DemoMachineTest, AFolderThatCannotBeMadeIsSaidSo) {
    { std::ofstream(root_ / "file") << "x"; }
    // A regular file stands where a parent folder must go, so the folder cannot be made, and the
    // error must name it.
    const std::string folder = (root_ / "file" / "demo").string();
    DemoMachine machine = MakeDemoMachine(folder);
    EXPECT_FALSE(machine.world);
    EXPECT_NE(machine.error.find(folder), std::string::npos) << machine.error;
}

}  // namespace
