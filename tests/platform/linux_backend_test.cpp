// The Linux backend against a sysfs, /dev and mount table built in a temp
// folder: plain files pose as disks everywhere; loop devices, where the
// machine allows them, show what reaches the medium.
#include "platform/linux/direct_disk.h"
#include "platform/linux/linux_backend.h"
#include "platform/linux/medium_print.h"
#include "tests/support/fake_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <linux/blkpg.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace fs = std::filesystem;
using platform::LinuxBackend;
using platform::LinuxRoots;

using namespace testsupport;

namespace {

// ---- physical drives ------------------------------------------------------------------

// What the program does to make its drive list: open drives 0 to 9 in turn.
void makeList() {
    for (int n = 0; n < 10; ++n) Handle h(openDevice(drive(n)));
}


TEST(LinuxPhysicalDrives, NumberedInNameOrderSkippingVirtualAndDevicelessEntries) {
    FakeMachine m;
    for (const char* name : {"sdb", "vda", "sda", "mmcblk10", "sdaa", "nvme0n1", "mmcblk2"}) m.AddDisk({.name = name});
    // Never physical drives, even with a device link; and an entry without one.
    for (const char* name : {"loop0", "ram0", "zram0", "dm-0", "md127"}) m.AddDisk({.name = name});
    m.AddDisk({.name = "sdc", .device = false});
    auto backend = m.Install();

    const std::vector<std::string> expected = {"mmcblk2", "mmcblk10", "nvme0n1", "sda", "sdaa", "sdb", "vda"};
    EXPECT_EQ(backend->PhysicalDrives(), expected);

    // Drive N opens exactly the N-th node: its first bytes are that file's.
    for (size_t n = 0; n < expected.size(); ++n) {
        Handle h(openDevice(drive(static_cast<int>(n))));
        ASSERT_TRUE(h.ok()) << n << " error " << GetLastError();
        std::vector<unsigned char> got(600);
        DWORD read = 0;
        ASSERT_TRUE(ReadFile(h.h, got.data(), 600, &read, nullptr));
        ASSERT_EQ(read, 600u);
        EXPECT_EQ(got, readBytes(m.Node(expected[n]), 0, 600)) << "drive " << n << " is not " << expected[n];
    }
    Handle beyond(openDevice(drive(static_cast<int>(expected.size()))));
    EXPECT_FALSE(beyond.ok());
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// The machine of a user who pulls a USB stick after Refresh: its number must
// not pass to the next disk, or a restore chosen for the card would land on
// the fixed disk after it.
TEST(LinuxPhysicalDrives, ANumberStaysWithItsDiskForTheLifeOfTheProcess) {
    FakeMachine m;
    m.AddDisk({.name = "sda", .parts = {{1, 2048, 64}}});
    m.AddDisk({.name = "sdb", .removable = true, .parts = {{1, 2048, 64}}});  // a USB stick
    m.AddDisk({.name = "sdc", .removable = true});                           // the card
    m.AddDisk({.name = "sdd"});                                              // a fixed data disk
    m.MountNode("sda1", "/");
    auto backend = m.Install();
    ASSERT_EQ(backend->PhysicalDrives(), (std::vector<std::string>{"sda", "sdb", "sdc", "sdd"}));
    makeList();  // Refresh: the list shows the stick and the card
    const DWORD letters = GetLogicalDrives();  // C: sda1, D: sdb1, E: sdc, F: sdd
    ASSERT_EQ(letters, 0x3Cu);
    const auto fixedBefore = readBytes(m.Node("sdd"), 0, 64 * 1024);

    Handle beforeSwap(openDevice(drive(2)));
    ASSERT_TRUE(beforeSwap.ok());
    m.RemoveDisk("sdb");

    // The stick's number is empty; the card and the fixed disk keep theirs.
    EXPECT_EQ(backend->PhysicalDrives(), (std::vector<std::string>{"sda", "", "sdc", "sdd"}));
    Handle pulled(openDevice(drive(1)));
    EXPECT_FALSE(pulled.ok());
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    {
        Handle card(openDevice(drive(2)));
        ASSERT_TRUE(card.ok());
        ASSERT_TRUE(control(card.h, FSCTL_LOCK_VOLUME));
        DWORD written = 0;
        std::vector<unsigned char> chunk(51200, 0x5A);
        ASSERT_TRUE(WriteFile(card.h, chunk.data(), (DWORD)chunk.size(), &written, nullptr));
        EXPECT_EQ(readBytes(m.Node("sdc"), 0, chunk.size()), chunk) << "drive 2 is still the card";
    }
    EXPECT_EQ(readBytes(m.Node("sdd"), 0, 64 * 1024), fixedBefore) << "the fixed disk was written";
    // The letters of the volumes still present stay; D: is free.
    EXPECT_EQ(GetLogicalDrives(), letters & ~(1u << ('D' - 'A')));

    // A disk that arrives while no list has been made since the stick left
    // takes a number never given before, and the free letter.
    m.AddDisk({.name = "sdb", .removable = true});
    EXPECT_EQ(backend->PhysicalDrives(), (std::vector<std::string>{"sda", "", "sdc", "sdd", "sdb"}));
    Handle arrived(openDevice(volume('D')));
    ASSERT_TRUE(arrived.ok());
    EXPECT_EQ(signatureOf(arrived.h), [&] {
        Handle h(openDevice(drive(4)));
        return signatureOf(h.h);
    }());

    // Another card in the card's reader keeps the reader's number, but a
    // handle opened on the old card reaches nothing of the new one.
    DWORD countBefore = 0, countAfter = 0, returned = 0;
    ASSERT_TRUE(DeviceIoControl(beforeSwap.h, IOCTL_STORAGE_CHECK_VERIFY, nullptr, 0, &countBefore, 4, &returned,
                                nullptr));
    m.NewMedium("sdc", 77);
    const auto newCard = readBytes(m.Node("sdc"), 0, 4096);
    std::vector<unsigned char> buffer(4096);
    DWORD done = 0;
    EXPECT_FALSE(ReadFile(beforeSwap.h, buffer.data(), 4096, &done, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_MEDIA_CHANGED);
    EXPECT_FALSE(WriteFile(beforeSwap.h, buffer.data(), 4096, &done, nullptr));
    EXPECT_FALSE(control(beforeSwap.h, FSCTL_LOCK_VOLUME));
    EXPECT_FALSE(DeviceIoControl(beforeSwap.h, IOCTL_STORAGE_CHECK_VERIFY, nullptr, 0, &countAfter, 4, &returned,
                                 nullptr));
    EXPECT_EQ(readBytes(m.Node("sdc"), 0, 4096), newCard);
    Handle swapped(openDevice(drive(2)));
    ASSERT_TRUE(swapped.ok());
    ASSERT_TRUE(DeviceIoControl(swapped.h, IOCTL_STORAGE_CHECK_VERIFY, nullptr, 0, &countAfter, 4, &returned,
                                nullptr));
    EXPECT_NE(countAfter, countBefore) << "a new medium answers a new count";
    EXPECT_EQ(GetLogicalDrives() & (1u << ('E' - 'A')), 1u << ('E' - 'A')) << "the reader's volume keeps E:";
}

// An opener that only notes what it is asked, and refuses.
struct NotingOpener : platform::blockdev::CardOpener {
    std::vector<platform::blockdev::CardRequest> asked;
    platform::blockdev::OpenedCard Open(const platform::blockdev::CardRequest& request) override {
        asked.push_back(request);
        SetLastError(ERROR_ACCESS_DENIED);
        return {};
    }
    bool Rescan(const platform::blockdev::CardRequest&) override { return false; }
    bool Eject(const platform::blockdev::CardRequest&) override { return false; }
    DWORD Unmount(const platform::blockdev::CardRequest& request) override {
        asked.push_back(request);
        return ERROR_ACCESS_DENIED;
    }
    platform::blockdev::CardRoute Reach(const platform::blockdev::CardRequest&, std::string*) override {
        return platform::blockdev::CardRoute::None;
    }
};

// What an ordinary user's drive list and job start do, step by step; the
// number of the first step that went wrong, 0 when none did.
int ordinaryUserSteps(const FakeMachine& m) {
    auto opener = std::make_shared<NotingOpener>();
    platform::SetBackend(std::make_shared<LinuxBackend>(m.roots, opener));
    int step = 10;
    auto check = [&step](bool ok) {
        ++step;
        if (!ok) std::_Exit(step);
    };
    Handle fixed(openDevice(drive(0)));
    Handle card(openDevice(drive(1)));
    check(fixed.ok() && card.ok());
    DISK_GEOMETRY g;
    check(geometry(fixed.h, &g) && g.MediaType == FixedMedia);
    check(geometry(card.h, &g) && g.MediaType == RemovableMedia && g.TracksPerCylinder == 16 &&
          g.Cylinders.QuadPart == 4);
    check(signatureOf(card.h) == 0x0C0FFEE0u);
    Handle letter(openDevice(volume('D')));
    check(letter.ok() && signatureOf(letter.h) == 0x0C0FFEE0u);
    DWORD count = 0, returned = 0;
    check(DeviceIoControl(card.h, IOCTL_STORAGE_CHECK_VERIFY, nullptr, 0, &count, 4, &returned, nullptr) != 0);
    // The in-use check of choosing a card: the tables' word.
    check(control(card.h, FSCTL_LOCK_VOLUME) && control(card.h, FSCTL_UNLOCK_VOLUME));
    check(!control(fixed.h, FSCTL_LOCK_VOLUME));
    check(opener->asked.empty());
    std::vector<unsigned char> buffer(512);
    DWORD done = 0;
    check(!ReadFile(fixed.h, buffer.data(), 512, &done, nullptr) && GetLastError() == ERROR_ACCESS_DENIED);
    check(opener->asked.empty());
    check(!ReadFile(card.h, buffer.data(), 512, &done, nullptr) && GetLastError() == ERROR_ACCESS_DENIED);
    check(opener->asked.size() == 1 && opener->asked[0].node == m.Node("sdb") && !opener->asked[0].write);
    check(!WriteFile(card.h, buffer.data(), 512, &done, nullptr) && opener->asked.size() == 2 &&
          opener->asked[1].write);
    platform::SetBackend(nullptr);
    return 0;
}

// An ordinary user may open no disk node: the list, the sizes and the
// in-use check still work from sysfs and udev, a fixed disk is never asked
// for, and the card is asked for only when a transfer needs it.
TEST(LinuxPhysicalDrives, AnOrdinaryUserListsWithoutOpeningAndAsksOnlyForTheCard) {
    FakeMachine m;
    m.AddDisk({.name = "sda", .parts = {{1, 2048, 64}}});
    m.AddDisk({.name = "sdb", .bytes = 16ull * 63 * 4 * 512, .removable = true});
    m.UdevFromMbr("sdb", mbr(0x0C0FFEE0, true));
    m.MountNode("sda1", "/");
    ::chmod(m.root.c_str(), 0755);
    for (const char* node : {"sda", "sda1", "sdb"}) ::chmod(m.Node(node).c_str(), 0600);
    // Root may open anything: the steps run in a child that has become nobody.
    EXPECT_EXIT(
        {
            if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                                     ::setresuid(65534, 65534, 65534) != 0))
                std::_Exit(2);
            std::_Exit(ordinaryUserSteps(m));
        },
        ::testing::ExitedWithCode(0), "");
}

// ---- geometry ---------------------------------------------------------------------

TEST(LinuxGeometry, MediaTypeIsRemovableOnlyForRemovableDisksWithoutRootOrSwap) {
    FakeMachine m;
    struct Case {
        const char* name;
        bool removable;
        MEDIA_TYPE expected;
        std::string mmcType = {};
    } cases[] = {
        {"sda", false, FixedMedia},     // fixed disk
        {"sdb", true, RemovableMedia},  // card, one partition mounted elsewhere
        {"sdc", true, FixedMedia},      // removable, but the root file system is on it
        {"sdd", true, FixedMedia},      // removable, but swap is on it
        {"sde", true, RemovableMedia},  // card, nothing mounted
        // Built-in slots: sysfs says 0 for an SD card's slot too.
        {"mmcblk0", false, RemovableMedia, "SD"},
        {"mmcblk1", false, FixedMedia, "MMC"},      // a soldered eMMC
        {"mmcblk1boot0", false, FixedMedia, "MMC"},  // and its boot area
        {"mmcblk2", true, RemovableMedia, "SD"},
    };
    for (const Case& c : cases)
        m.AddDisk({.name = c.name, .removable = c.removable, .parts = {{1, 2048, 64}, {2, 4096, 64}},
                   .mmcType = c.mmcType});
    m.MountNode("sdb1", m.Folder("b"));
    m.MountNode("sdc2", "/");
    m.Swap("sdd2");
    auto backend = m.Install();
    const std::vector<std::string> names = backend->PhysicalDrives();
    for (const Case& c : cases) {
        const int n = static_cast<int>(std::find(names.begin(), names.end(), c.name) - names.begin());
        Handle h(openDevice(drive(n)));
        ASSERT_TRUE(h.ok());
        DISK_GEOMETRY g;
        ASSERT_TRUE(geometry(h.h, &g));
        EXPECT_EQ(g.MediaType, c.expected) << c.name;
    }
}

TEST(LinuxGeometry, SizesMultiplyToTheWholeMedium) {
    struct Case {
        uint64_t bytes;
        uint32_t blockSize;
        DWORD heads, sectors;
    } cases[] = {
        {255ull * 63 * 10 * 512, 512, 255, 63},      // 255/63 divides
        {255ull * 63 * 16 * 3 * 512, 512, 255, 63},  // both divide: 255 first
        {16ull * 63 * 7 * 512, 512, 16, 63},         // only 16/63
        {1000003ull * 512, 512, 1, 1},               // prime count of sectors
        {63ull * 5 * 512, 512, 1, 1},                // 63 alone is not enough
        {16ull * 63 * 3 * 4096, 4096, 16, 63},       // 4 KiB sectors
        {100ull * 512 + 100, 512, 1, 1},             // a stand-in's tail that is no whole sector
    };
    for (const Case& c : cases) {
        FakeMachine m;
        m.AddDisk({.name = "sda", .bytes = c.bytes, .blockSize = c.blockSize});
        m.Install();
        Handle h(openDevice(drive(0)));
        ASSERT_TRUE(h.ok());
        DISK_GEOMETRY g;
        ASSERT_TRUE(geometry(h.h, &g)) << c.bytes;
        uint64_t whole = c.bytes - c.bytes % c.blockSize;
        EXPECT_EQ(g.BytesPerSector, c.blockSize);
        EXPECT_EQ(g.TracksPerCylinder, c.heads) << c.bytes;
        EXPECT_EQ(g.SectorsPerTrack, c.sectors) << c.bytes;
        EXPECT_EQ((uint64_t)g.Cylinders.QuadPart * g.TracksPerCylinder * g.SectorsPerTrack * g.BytesPerSector, whole)
            << c.bytes;
        LARGE_INTEGER size;
        ASSERT_TRUE(GetFileSizeEx(h.h, &size));
        EXPECT_EQ((uint64_t)size.QuadPart, whole);
    }
}

TEST(LinuxGeometry, FailsForASmallBufferAndForAnEmptyReader) {
    FakeMachine m;
    m.AddDisk({.name = "sda", .removable = true});
    m.AddDisk({.name = "sdb", .bytes = 0, .removable = true});
    m.Install();
    Handle card(openDevice(drive(0)));
    ASSERT_TRUE(card.ok());
    unsigned char small[23];
    DWORD returned = 0;
    EXPECT_FALSE(DeviceIoControl(card.h, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, small, sizeof small, &returned,
                                 nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

    Handle empty(openDevice(drive(1)));
    ASSERT_TRUE(empty.ok());
    DISK_GEOMETRY g;
    EXPECT_FALSE(geometry(empty.h, &g));
    EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
    EXPECT_EQ(signatureOf(empty.h), 0xFFFFFFFFu);
    std::vector<unsigned char> buffer(512);
    DWORD read = 0;
    EXPECT_FALSE(ReadFile(empty.h, buffer.data(), 512, &read, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
}

// ---- layout -------------------------------------------------------------------------

// The Signature tells the disks present apart: a disk's own MBR signature
// where it has one that no other disk shares, a value of its own otherwise,
// and a volume answers the value of the disk that holds it.
TEST(LinuxLayout, SignatureTellsEveryPresentDiskApart) {
    FakeMachine m;
    struct Case {
        DiskSpec disk;
        std::vector<unsigned char> sector0;  // empty: a blank medium
        bool ownKept;
        char letter;
    } cases[] = {
        // A GPT system disk: its protective MBR is marked and says 0.
        {{.name = "sda", .parts = {{1, 2048, 64}}}, mbr(0, true), false, 'C'},
        {{.name = "sdb", .removable = true}, {}, false, 'D'},  // blank card
        // Two cards restored from one image.
        {{.name = "sdc", .removable = true}, mbr(0x0C10E000, true), false, 'E'},
        {{.name = "sdd", .removable = true}, mbr(0x0C10E000, true), false, 'F'},
        {{.name = "sde", .removable = true, .blockSize = 4096}, mbr(0x12345678, true), true, 'G'},
        {{.name = "sdf", .removable = true}, mbr(0xCAFEF00D, false), false, 'H'},  // no boot marker
        {{.name = "sdg", .removable = true}, mbr(0xFFFFFFFF, true), false, 'I'},   // the "unread" value
    };
    for (const Case& c : cases) {
        m.AddDisk(c.disk);
        writeBytes(m.Node(c.disk.name), 0, c.sector0.empty() ? std::vector<unsigned char>(512, 0) : c.sector0);
        m.UdevFromMbr(c.disk.name, c.sector0);
    }
    m.MountNode("sda1", "/");
    m.Install();

    std::vector<DWORD> seen;
    for (size_t n = 0; n < std::size(cases); ++n) {
        Handle h(openDevice(drive(static_cast<int>(n))));
        ASSERT_TRUE(h.ok());
        const DWORD signature = signatureOf(h.h);
        const std::vector<unsigned char>& sector0 = cases[n].sector0;
        const DWORD own = sector0.empty() ? 0 : DWORD{sector0[440]} | DWORD{sector0[441]} << 8 |
                                                    DWORD{sector0[442]} << 16 | DWORD{sector0[443]} << 24;
        if (cases[n].ownKept)
            EXPECT_EQ(signature, own) << cases[n].disk.name;
        else
            EXPECT_NE(signature, own) << cases[n].disk.name;
        EXPECT_NE(signature, 0u) << cases[n].disk.name;
        EXPECT_NE(signature, 0xFFFFFFFFu) << cases[n].disk.name;
        EXPECT_EQ(std::count(seen.begin(), seen.end(), signature), 0) << cases[n].disk.name << " shares its value";
        seen.push_back(signature);
        EXPECT_EQ(signatureOf(h.h), signature) << "asked again";

        Handle v(openDevice(volume(cases[n].letter)));
        ASSERT_TRUE(v.ok()) << cases[n].letter;
        EXPECT_EQ(signatureOf(v.h), signature) << cases[n].letter << " is on " << cases[n].disk.name;
    }
}

// The layout is udev's word, not sector 0's: the list never reads a disk.
TEST(LinuxLayout, PartitionsAsFitAndTheDiskLayoutOnAVolumeHandle) {
    FakeMachine m;
    m.AddDisk({.name = "sda", .parts = {{1, 2048, 4096}, {2, 8192, 1024}}});
    writeBytes(m.Node("sda"), 0, mbr(0x5EC70000, true, 2048, 4096));
    m.Udev("sda", {{"ID_PART_TABLE_TYPE", "dos"}, {"ID_PART_TABLE_UUID", "a1b2c3d4"}});
    m.Udev("sda/sda1", {{"ID_PART_ENTRY_SCHEME", "dos"}, {"ID_PART_ENTRY_TYPE", "0x83"}, {"ID_PART_ENTRY_FLAGS", "0x80"}});
    m.Udev("sda/sda2", {{"ID_PART_ENTRY_SCHEME", "dos"}, {"ID_PART_ENTRY_TYPE", "0xc"}});
    m.MountNode("sda1", "/");
    m.Install();
    Handle h(openDevice(drive(0)));
    ASSERT_TRUE(h.ok());

    std::vector<unsigned char> buffer(680, 0xEE);
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(h.h, IOCTL_DISK_GET_DRIVE_LAYOUT, nullptr, 0, buffer.data(), 680, &returned, nullptr));
    DRIVE_LAYOUT_INFORMATION head;
    std::memcpy(&head, buffer.data(), 8);
    EXPECT_EQ(head.PartitionCount, 2u);
    EXPECT_EQ(head.Signature, 0xA1B2C3D4u);
    EXPECT_EQ(returned, 8u + 2 * 32);
    PARTITION_INFORMATION p[2];
    std::memcpy(p, buffer.data() + 8, sizeof p);
    EXPECT_EQ(p[0].StartingOffset.QuadPart, 2048 * 512);
    EXPECT_EQ(p[0].PartitionLength.QuadPart, 4096 * 512);
    EXPECT_EQ(p[0].PartitionNumber, 1u);
    EXPECT_EQ(p[0].PartitionType, 0x83);
    EXPECT_TRUE(p[0].BootIndicator);
    EXPECT_EQ(p[1].StartingOffset.QuadPart, 8192 * 512);
    EXPECT_EQ(p[1].PartitionNumber, 2u);
    EXPECT_EQ(p[1].PartitionType, 0x0C);
    EXPECT_FALSE(p[1].BootIndicator);

    // Room for one entry: the signature is still answered.
    std::vector<unsigned char> small(8 + 32, 0);
    ASSERT_TRUE(DeviceIoControl(h.h, IOCTL_DISK_GET_DRIVE_LAYOUT, nullptr, 0, small.data(), 40, &returned, nullptr));
    std::memcpy(&head, small.data(), 8);
    EXPECT_EQ(head.PartitionCount, 1u);
    EXPECT_EQ(head.Signature, 0xA1B2C3D4u);

    // Both volumes, the mounted root and the other partition, answer the disk's layout.
    for (char letter : {'C', 'D'}) {
        Handle v(openDevice(volume(letter)));
        ASSERT_TRUE(v.ok()) << letter;
        EXPECT_EQ(signatureOf(v.h), 0xA1B2C3D4u) << letter;
    }
}

// ---- letters and paths ------------------------------------------------------------------

class LinuxLetters : public ::testing::Test {
protected:
    void SetUp() override {
        m.AddDisk({.name = "sda", .parts = {{1, 2048, 64}, {2, 4096, 64}}});
        m.AddDisk({.name = "sdb", .removable = true});
        m.AddDisk({.name = "mmcblk0", .removable = true, .parts = {{3, 2048, 64}, {1, 4096, 64}, {2, 6144, 64}}});
        m.AddDisk({.name = "loop0"});
        m.MountNode("sda1", "/");
        cardFolder = m.Folder("sdb");
        m.MountNode("sdb", cardFolder);
        backend = m.Install();
    }
    FakeMachine m;
    std::string cardFolder;
    std::shared_ptr<LinuxBackend> backend;
};

TEST_F(LinuxLetters, CForRootThenEveryOtherVolumeInDriveThenPartitionOrder) {
    // Drives: mmcblk0 (0), sda (1), sdb (2).
    struct Expected {
        char letter;
        std::string node;
    } expected[] = {{'C', "sda1"}, {'D', "mmcblk0p1"}, {'E', "mmcblk0p2"}, {'F', "mmcblk0p3"},
                    {'G', "sda2"}, {'H', "sdb"}};
    DWORD mask = 0;
    for (const Expected& e : expected) mask |= 1u << (e.letter - 'A');
    EXPECT_EQ(GetLogicalDrives(), mask);
    for (const Expected& e : expected) {
        Handle v(openDevice(volume(e.letter)));
        ASSERT_TRUE(v.ok()) << e.letter;
        std::vector<unsigned char> got(512);
        DWORD read = 0;
        ASSERT_TRUE(ReadFile(v.h, got.data(), 512, &read, nullptr));
        EXPECT_EQ(got, readBytes(m.Node(e.node), 0, 512)) << e.letter << " is not " << e.node;
    }
    Handle none(openDevice(volume('I')));
    EXPECT_FALSE(none.ok());

    // A card that arrives later takes the next letter at the next query.
    m.AddDisk({.name = "sdc", .removable = true});
    EXPECT_EQ(GetLogicalDrives(), mask | 1u << ('I' - 'A'));
}

TEST_F(LinuxLetters, DosPathsGoToTheMountPointOfTheirLetter) {
    std::string host;
    ASSERT_TRUE(backend->HostPath("C:\\Drive.bin", &host));
    EXPECT_EQ(host, "/Drive.bin");
    ASSERT_TRUE(backend->HostPath("h:\\cards\\one.bin", &host));
    EXPECT_EQ(host, cardFolder + "/cards/one.bin");
    ASSERT_TRUE(backend->HostPath("/srv/images/a.bin", &host));
    EXPECT_EQ(host, "/srv/images/a.bin");
    // D: exists but is not mounted; Z: does not exist.
    for (const char* path : {"D:\\a.bin", "Z:\\a.bin"}) {
        EXPECT_FALSE(backend->HostPath(path, &host)) << path;
        EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    }

    // The file calls follow the same mapping.
    HANDLE f = CreateFileA("H:\\image.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(f, "card", 4, &written, nullptr));
    CloseHandle(f);
    EXPECT_EQ(readBytes(cardFolder + "/image.bin", 0, 16), (std::vector<unsigned char>{'c', 'a', 'r', 'd'}));
    WIN32_FILE_ATTRIBUTE_DATA attributes;
    ASSERT_TRUE(GetFileAttributesExA("H:\\image.bin", GetFileExInfoStandard, &attributes));
    EXPECT_EQ(attributes.nFileSizeLow, 4u);
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA("H:\\*.bin", &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(found.cFileName, "image.bin");
    FindClose(search);
    ASSERT_TRUE(DeleteFileA("H:\\image.bin"));
    EXPECT_FALSE(fs::exists(cardFolder + "/image.bin"));

    EXPECT_EQ(CreateFileA("D:\\image.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(LinuxLetters, FreeSpaceOfALetterIsThatOfItsMountPoint) {
    // The card's folder lies on a tmpfs where the machine allows it, so that
    // its numbers differ from those of the temp folder's file system.
    struct OwnFs {
        std::string at;
        bool ok;
        ~OwnFs() {
            if (ok) ::umount2(at.c_str(), MNT_DETACH);
        }
    } own{cardFolder, ::geteuid() == 0 && ::mount("tmpfs", cardFolder.c_str(), "tmpfs", 0, "size=3m") == 0};
    ULARGE_INTEGER free, total, totalFree;
    ASSERT_TRUE(GetDiskFreeSpaceExA("H:\\", &free, &total, &totalFree));
    ULARGE_INTEGER pfree, ptotal, ptotalFree;
    ASSERT_TRUE(GetDiskFreeSpaceExA(cardFolder.c_str(), &pfree, &ptotal, &ptotalFree));
    EXPECT_EQ(total.QuadPart, ptotal.QuadPart);
    // A POSIX image path asks about the folder that will hold it.
    ASSERT_TRUE(GetDiskFreeSpaceExA((cardFolder + "/new.bin").c_str(), &pfree, &ptotal, &ptotalFree));
    EXPECT_EQ(total.QuadPart, ptotal.QuadPart);
    if (own.ok) {
        EXPECT_EQ(total.QuadPart, 3u << 20);
    }
    EXPECT_FALSE(GetDiskFreeSpaceExA("D:\\", &free, &total, &totalFree));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

// ---- the lock ---------------------------------------------------------------------------

// The lock of the disk, as the probe of a selected card takes it: swap or
// another device's hold refuses it; a mounted file system does not (as
// Windows' lock succeeds on a volume nothing has open), and the probe
// unmounts nothing.
TEST(LinuxLock, RefusedForSwapOrAHoldNeverForAMountWhichStays) {
    struct Case {
        const char* what;
        void (*use)(FakeMachine&);
        bool refused;
        const char* mounted;  // the folder mounted, which stays so
    } cases[] = {
        {"nothing in use", [](FakeMachine&) {}, false, nullptr},
        {"a partition mounted", [](FakeMachine& m) { m.MountNode("sdb2", m.Folder("p")); }, false, "p"},
        {"the whole disk mounted", [](FakeMachine& m) { m.MountNode("sdb", m.Folder("w")); }, false, "w"},
        {"a partition as swap", [](FakeMachine& m) { m.Swap("sdb1"); }, true, nullptr},
        {"the disk held", [](FakeMachine& m) { m.Hold(m.Sys("sdb")); }, true, nullptr},
        {"a partition held", [](FakeMachine& m) { m.Hold(m.Sys("sdb") + "/sdb2"); }, true, nullptr},
        {"another disk mounted", [](FakeMachine& m) { m.MountNode("sda1", m.Folder("a")); }, false, "a"},
    };
    for (const Case& c : cases) {
        FakeMachine m;
        m.AddDisk({.name = "sda", .parts = {{1, 2048, 64}}});
        m.AddDisk({.name = "sdb", .removable = true, .parts = {{1, 2048, 64}, {2, 4096, 64}}});
        c.use(m);
        m.Install();
        {
            Handle h(openDevice(drive(1)));
            ASSERT_TRUE(h.ok());
            EXPECT_EQ(control(h.h, FSCTL_LOCK_VOLUME), !c.refused) << c.what;
            if (c.refused) {
                EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << c.what;
            } else {
                EXPECT_TRUE(control(h.h, FSCTL_UNLOCK_VOLUME)) << c.what;
            }
        }
        EXPECT_TRUE(m.unmounts.empty()) << c.what << ": the probe unmounted something";
        if (c.mounted) {
            EXPECT_EQ(m.MountsAt(m.Folder(c.mounted)), 1) << c.what;
        }
    }
}

// A job's start on a card whose file systems are mounted: the disk's lock
// (on the tables' word), then each volume's lock, which unmounts that
// volume's file systems, every mount of it, the last mounted first, with
// umount2(point, 0); the first transfer then claims the card. A busy file
// system refuses its volume's lock ("in use"), and what was unmounted
// before stays unmounted; swap refuses before anything is unmounted.
TEST(LinuxLock, AJobUnmountsTheCardsIdleFileSystemsThenClaimsIt) {
    struct Case {
        const char* what;
        std::vector<std::string> busy;  // mount points ("p1", "p2", "p2b") a program holds
        bool swap;
        char refusedAt;  // the letter whose lock fails; 0: none
        std::vector<std::string> unmounted;  // in order, as umount2 was asked
        std::vector<std::string> stillMounted;
    } cases[] = {
        {"both idle", {}, false, 0, {"p1", "p2b", "p2"}, {}},
        {"the second busy", {"p2"}, false, 'E', {"p1", "p2b", "p2"}, {"p2"}},
        {"the first busy", {"p1"}, false, 'D', {"p1"}, {"p1", "p2", "p2b"}},
        {"swap on the card", {}, true, 'D', {}, {"p1", "p2", "p2b"}},
    };
    for (const Case& c : cases) {
        FakeMachine m;
        m.AddDisk({.name = "sda", .parts = {{1, 2048, 64}}});
        m.AddDisk({.name = "sdb", .removable = true, .parts = {{1, 2048, 64}, {2, 4096, 64}}});
        m.MountNode("sda1", "/");
        m.MountNode("sdb1", m.Folder("p1"));
        m.MountNode("sdb2", m.Folder("p2"));
        m.MountNode("sdb2", m.Folder("p2b"));  // mounted twice
        if (c.swap) m.Swap("sdb1");
        for (const std::string& point : c.busy) m.busy.insert(m.Folder(point));
        m.Install();
        const auto before = readBytes(m.Node("sdb"), 0, 4096);

        Handle card(openDevice(drive(1)));
        ASSERT_TRUE(card.ok());
        if (c.swap) {
            EXPECT_FALSE(control(card.h, FSCTL_LOCK_VOLUME)) << c.what;
        } else {
            ASSERT_TRUE(control(card.h, FSCTL_LOCK_VOLUME)) << c.what;
            EXPECT_TRUE(m.unmounts.empty()) << c.what << ": the disk's lock unmounted something";
            bool locked = true;
            for (char letter : {'D', 'E'}) {
                Handle v(openDevice(volume(letter)));
                ASSERT_TRUE(v.ok()) << c.what;
                const bool ok = control(v.h, FSCTL_LOCK_VOLUME);
                EXPECT_EQ(ok, letter != c.refusedAt) << c.what << " " << letter;
                if (!ok) {
                    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << c.what;
                    locked = false;
                    break;
                }
            }
            std::vector<unsigned char> bytes(4096, 0x5A);
            DWORD done = 0;
            if (locked) {
                EXPECT_TRUE(WriteFile(card.h, bytes.data(), 4096, &done, nullptr)) << c.what << " " << GetLastError();
                EXPECT_EQ(readBytes(m.Node("sdb"), 0, 4096), bytes) << c.what;
            }
        }
        std::vector<FakeMachine::UnmountCall> expected;
        for (const std::string& point : c.unmounted) expected.push_back({m.Folder(point), 0});
        EXPECT_EQ(m.unmounts, expected) << c.what;
        for (const char* point : {"p1", "p2", "p2b"}) {
            const bool stays = std::find(c.stillMounted.begin(), c.stillMounted.end(), point) != c.stillMounted.end();
            EXPECT_EQ(m.MountsAt(m.Folder(point)), stays ? 1 : 0) << c.what << " " << point;
        }
        if (c.refusedAt) {
            EXPECT_EQ(readBytes(m.Node("sdb"), 0, 4096), before) << c.what << ": written";
        }
        EXPECT_EQ(m.MountsAt("/"), 1) << "the system's disk was unmounted";
    }
}

// The desktop's automounter mounts the card again right after an unmount:
// once is unmounted again and the job goes on; always, and the card is in
// use. Between the volumes' locks and the claim at the first transfer, the
// same: once more, then the transfer fails with nothing written.
TEST(LinuxLock, AMountThatComesBackIsUnmountedOnceMoreThenTheCardIsInUse) {
    struct Case {
        const char* what;
        int remountsAtLock;   // how many unmounts the automounter undoes at the volume's lock
        bool mountBeforeWrite;  // it mounts the card again before the first transfer
        int remountsAtWrite;
        bool locked, written;
    } cases[] = {
        {"back once at the lock", 1, false, 0, true, true},
        {"back every time at the lock", 1000, false, 0, false, false},
        {"back before the claim", 0, true, 0, true, true},
        {"back before the claim, and again", 0, true, 1, true, true},
        {"back before the claim, every time", 0, true, 1000, true, false},
    };
    for (const Case& c : cases) {
        FakeMachine m;
        m.AddDisk({.name = "sdb", .removable = true, .parts = {{1, 2048, 64}}});
        const std::string point = m.Folder("p1");
        m.MountNode("sdb1", point);
        m.Install();
        const auto before = readBytes(m.Node("sdb"), 0, 4096);
        Handle card(openDevice(drive(0)));
        ASSERT_TRUE(card.ok());
        ASSERT_TRUE(control(card.h, FSCTL_LOCK_VOLUME)) << c.what;
        m.remounts = c.remountsAtLock;
        Handle v(openDevice(volume('D')));
        ASSERT_TRUE(v.ok());
        EXPECT_EQ(control(v.h, FSCTL_LOCK_VOLUME), c.locked) << c.what;
        if (!c.locked) {
            EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << c.what;
            EXPECT_EQ(m.unmounts.size(), 2u) << c.what << ": unmounted once more, no more";
            continue;
        }
        if (c.mountBeforeWrite) m.MountNode("sdb1", point);
        m.remounts = c.remountsAtWrite;
        std::vector<unsigned char> bytes(4096, 0x5A);
        DWORD done = 0;
        EXPECT_EQ(WriteFile(card.h, bytes.data(), 4096, &done, nullptr) != FALSE, c.written) << c.what;
        EXPECT_EQ(readBytes(m.Node("sdb"), 0, 4096), c.written ? bytes : before) << c.what;
        if (c.written) {
            EXPECT_EQ(m.MountsAt(point), 0) << c.what;
        }
        for (const auto& call : m.unmounts) EXPECT_EQ(call.flags, 0) << c.what;
    }
}

// Only a card is ever claimed or written, whatever the caller asks for.
TEST(LinuxLock, NeverForADiskThatIsNoCard) {
    struct Case {
        const char* what;
        DiskSpec disk;
        void (*use)(FakeMachine&);
        char letter;  // its volume
    } cases[] = {
        {"a fixed disk", {.name = "sdb"}, [](FakeMachine&) {}, 'E'},
        {"a removable disk holding /", {.name = "sdb", .removable = true, .parts = {{1, 2048, 64}}},
         [](FakeMachine& m) { m.MountNode("sdb1", "/"); }, 'C'},
        {"a removable disk holding swap", {.name = "sdb", .removable = true, .parts = {{1, 2048, 64}}},
         [](FakeMachine& m) { m.Swap("sdb1"); }, 'E'},
        {"an eMMC", {.name = "sdb", .mmcType = "MMC"}, [](FakeMachine&) {}, 'E'},
    };
    for (const Case& c : cases) {
        FakeMachine m;
        m.AddDisk({.name = "sda", .removable = true});
        m.AddDisk(c.disk);
        c.use(m);
        m.Install();
        const auto before = readBytes(m.Node("sdb"), 0, 4096);
        const auto before1 = fs::exists(m.Node("sdb1")) ? readBytes(m.Node("sdb1"), 0, 512) : std::vector<unsigned char>{};
        Handle h(openDevice(drive(1)));
        ASSERT_TRUE(h.ok()) << c.what << ": it may still be looked at";
        EXPECT_FALSE(control(h.h, FSCTL_LOCK_VOLUME)) << c.what;
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << c.what;
        std::vector<unsigned char> bytes(4096, 0xA5);
        DWORD done = 0;
        EXPECT_FALSE(WriteFile(h.h, bytes.data(), 4096, &done, nullptr)) << c.what;
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << c.what;
        EXPECT_FALSE(control(h.h, FSCTL_DISMOUNT_VOLUME)) << c.what;
        EXPECT_EQ(readBytes(m.Node("sdb"), 0, 4096), before) << c.what;
        // Its volumes, too.
        Handle v(openDevice(volume(c.letter)));
        ASSERT_TRUE(v.ok()) << c.what;
        EXPECT_FALSE(WriteFile(v.h, bytes.data(), 512, &done, nullptr)) << c.what;
        EXPECT_EQ(readBytes(m.Node("sdb"), 0, 4096), before) << c.what;
        if (!before1.empty()) {
            EXPECT_EQ(readBytes(m.Node("sdb1"), 0, 512), before1) << c.what;
        }
    }
}

TEST(LinuxLock, OneClaimantAtATimeUntilUnlockOrClose) {
    FakeMachine m;
    m.AddDisk({.name = "sda", .removable = true});
    m.Install();
    Handle first(openDevice(drive(0)));
    Handle second(openDevice(drive(0)));
    ASSERT_TRUE(first.ok() && second.ok());
    ASSERT_TRUE(control(first.h, FSCTL_LOCK_VOLUME));
    EXPECT_FALSE(control(second.h, FSCTL_LOCK_VOLUME));
    EXPECT_TRUE(control(first.h, FSCTL_UNLOCK_VOLUME));
    EXPECT_FALSE(control(first.h, FSCTL_UNLOCK_VOLUME));  // nothing left to release
    ASSERT_TRUE(control(second.h, FSCTL_LOCK_VOLUME));
    CloseHandle(second.h);
    second.h = INVALID_HANDLE_VALUE;
    EXPECT_TRUE(control(first.h, FSCTL_LOCK_VOLUME));
    // The remaining controls have nothing to do on a stand-in and succeed.
    BYTE allow = 0;
    DWORD returned = 0;
    EXPECT_TRUE(DeviceIoControl(first.h, IOCTL_STORAGE_MEDIA_REMOVAL, &allow, 1, nullptr, 0, &returned, nullptr));
    EXPECT_TRUE(control(first.h, IOCTL_STORAGE_EJECT_MEDIA));
    EXPECT_TRUE(control(first.h, FSCTL_DISMOUNT_VOLUME));
    EXPECT_FALSE(control(first.h, 0x00070004u));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
}

// ---- media without diskseq ---------------------------------------------------------------

// The medium change count of a handle; false when the check fails.
bool mediumCount(HANDLE h, DWORD* count) {
    DWORD returned = 0;
    *count = 0;
    return DeviceIoControl(h, IOCTL_STORAGE_CHECK_VERIFY, nullptr, 0, count, sizeof *count, &returned, nullptr) &&
           returned == sizeof *count;
}

int numberOf(LinuxBackend& backend, const std::string& name) {
    const std::vector<std::string> names = backend.PhysicalDrives();
    auto at = std::find(names.begin(), names.end(), name);
    return at == names.end() ? -1 : static_cast<int>(at - names.begin());
}

// A kernel without diskseq: the program lists the card (its count read on
// a plain open) while its file system is mounted, something happens, the
// user unmounts it, and a job opens, locks and checks it again. The check must tell another card from the listed one whatever the
// two have in common, and must not take the listed card for another.
TEST(LinuxMediumPrint, TheJobsCheckTellsTheListedCardFromAnyOther) {
    constexpr uint64_t kCard = 1 << 20;
    constexpr uint64_t kPart = 128 * 512;  // partition 1 starts past the first 64 KiB
    struct Case {
        const char* what;
        DiskSpec card;
        bool mountedAtList;
        std::function<void(FakeMachine&)> between;
        bool sameCard;
    };
    const DiskSpec reader{.name = "sdb", .bytes = kCard, .removable = true, .parts = {{1, 128, 1024}},
                          .diskseq = false, .wwid = "naa.5000000000000001"};
    const DiskSpec slot{.name = "mmcblk0", .bytes = kCard, .mmcType = "SD", .diskseq = false,
                        .cid = "035344534c31364780a1b2c3d4012345"};
    const std::vector<Case> cases = {
        {"the listed card, left in the reader", reader, true, [](FakeMachine&) {}, true},
        {"the listed card, its file system marked clean as it was unmounted", reader, true,
         [](FakeMachine& m) { writeBytes(m.Node("sdb"), kPart, pattern(512, 5)); }, true},
        {"another card of the same size", reader, true, [](FakeMachine& m) { m.NewMedium("sdb", 9); }, false},
        // Cameras format every card of a size alike but for the file system's id.
        {"the same partition table, another file system, listed while mounted", reader, true,
         [](FakeMachine& m) {
             writeBytes(m.Node("sdb"), kPart, pattern(4096, 6));
             m.UdevLines("sdb1", {"ID_FS_TYPE=vfat", "ID_FS_UUID=0C10-0002"});
         },
         false},
        {"the same partition table, another file system, udev not told", reader, false,
         [](FakeMachine& m) { writeBytes(m.Node("sdb"), kPart, pattern(4096, 6)); }, false},
        {"a blank clone of an SD card in the slot", slot, false,
         [](FakeMachine& m) {
             writeText(m.Sys("mmcblk0") + "/device/cid", "035344534c31364780a1b2c3d4099999\n");
             writeBytes(m.Node("mmcblk0"), 0, std::vector<unsigned char>(64 * 1024, 0));
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeMachine m;
        m.AddDisk({.name = "sda", .bytes = 4 << 20, .parts = {{1, 2048, 4096}}});
        m.MountNode("sda1", "/");
        m.AddDisk(c.card);
        if (c.card.name == "sdb") {
            writeBytes(m.Node("sdb"), kPart, pattern(512, 4));  // the file system, marked in use
            m.UdevLines("sdb1", {"ID_FS_TYPE=vfat", "ID_FS_UUID=0C10-0001"});
        }
        if (c.mountedAtList) m.MountNode("sdb1", m.Folder("card"));
        auto backend = m.Install();
        const int number = numberOf(*backend, c.card.name);
        DWORD listed = 0, now = 0;
        {
            Handle list(openDevice(drive(number)));
            ASSERT_TRUE(list.ok());
            ASSERT_TRUE(mediumCount(list.h, &listed)) << GetLastError();
        }
        c.between(m);
        // The user unmounts the card to have it backed up or restored.
        writeText(m.roots.mountTable, "proc /proc proc rw 0 0\n");
        m.MountNode("sda1", "/");
        const auto card = readBytes(m.Node(c.card.name), 0, kCard);
        Handle job(openDevice(drive(number)));
        ASSERT_TRUE(job.ok());
        ASSERT_TRUE(control(job.h, FSCTL_LOCK_VOLUME)) << GetLastError();
        ASSERT_TRUE(mediumCount(job.h, &now)) << GetLastError();
        EXPECT_EQ(now == listed, c.sameCard) << "listed " << listed << ", now " << now;
        if (!c.sameCard) continue;
        // The listed card takes the job; written under the claim, it is still
        // the listed card for the next job.
        std::vector<unsigned char> chunk(65536, 0xA5);
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(job.h, chunk.data(), (DWORD)chunk.size(), &written, nullptr)) << GetLastError();
        EXPECT_EQ(readBytes(m.Node(c.card.name), 0, chunk.size()), chunk);
        CloseHandle(job.h);
        job.h = INVALID_HANDLE_VALUE;
        Handle next(openDevice(drive(number)));
        ASSERT_TRUE(control(next.h, FSCTL_LOCK_VOLUME));
        ASSERT_TRUE(mediumCount(next.h, &now));
        EXPECT_EQ(now, listed) << "the card this process rewrote is taken for another";
        // A card swapped in since is another, though this process wrote the last one.
        CloseHandle(next.h);
        next.h = INVALID_HANDLE_VALUE;
        m.NewMedium(c.card.name, 12);
        Handle swapped(openDevice(drive(number)));
        ASSERT_TRUE(mediumCount(swapped.h, &now));
        EXPECT_NE(now, listed);
    }
}

// Nothing tells a blank card in a USB reader from another blank card of its
// size: no diskseq, no card register, no bytes, no udev ids. The check
// fails, and neither a read nor a write reaches the medium, claimed or not.
// An SD card's register alone is enough.
TEST(LinuxMediumPrint, AMediumNothingTellsApartTakesNoJob) {
    constexpr uint64_t kCard = 1 << 20;
    const std::vector<unsigned char> blank(kCard, 0);
    struct Case {
        DiskSpec card;
        bool told;
    } cases[] = {
        {{.name = "sdb", .bytes = kCard, .removable = true, .diskseq = false, .wwid = "naa.5000000000000001"}, false},
        {{.name = "mmcblk0", .bytes = kCard, .mmcType = "SD", .diskseq = false, .cid = "035344534c3136478012345678"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.card.name);
        FakeMachine m;
        m.AddDisk(c.card);
        writeBytes(m.Node(c.card.name), 0, blank);
        m.Install();
        Handle h(openDevice(drive(0)));
        ASSERT_TRUE(h.ok());
        DWORD count = 0;
        EXPECT_EQ(mediumCount(h.h, &count), c.told);
        ASSERT_TRUE(control(h.h, FSCTL_LOCK_VOLUME)) << "a probe still measures the card";
        std::vector<unsigned char> chunk(4096, 0x5A), got(4096);
        DWORD done = 0;
        EXPECT_EQ(WriteFile(h.h, chunk.data(), 4096, &done, nullptr) != FALSE, c.told);
        LARGE_INTEGER start{};
        ASSERT_TRUE(SetFilePointerEx(h.h, start, nullptr, FILE_BEGIN));
        EXPECT_EQ(ReadFile(h.h, got.data(), 4096, &done, nullptr) != FALSE, c.told);
        if (!c.told) {
            EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
            EXPECT_EQ(readBytes(m.Node(c.card.name), 0, kCard), blank) << "an unknown medium was written";
        }
    }
}

// Once the drive list opens no disk, its print is read from sysfs and udev
// alone: udev's ids and an SD card's register tell media apart there, and a
// job's print (bytes included) is matched on what both carry.
TEST(LinuxMediumPrint, APrintWithoutTheDiskOpenMatchesOnWhatBothCarry) {
    using platform::blockdev::BlockView;
    using platform::blockdev::DirectDisk;
    using platform::blockdev::TakePrint;
    FakeMachine m;
    m.AddDisk({.name = "sdb", .removable = true, .parts = {{1, 128, 1024}}, .diskseq = false});
    m.AddDisk({.name = "sdc", .removable = true, .parts = {{1, 128, 1024}}, .diskseq = false});
    BlockView view = BlockView::Scan(m.roots);
    const auto& sdb = view.Disks()[0];
    auto io = DirectDisk::Open(view.NodePath(sdb.node), false, 0, 512);
    ASSERT_TRUE(io);
    EXPECT_TRUE(TakePrint(view, sdb, nullptr).marks.empty()) << "sysfs alone tells no USB card from another";

    m.UdevLines("sdb", {"ID_PART_TABLE_UUID=0c10e000"});
    m.UdevLines("sdb1", {"ID_FS_UUID=0C10-0001"});
    m.UdevLines("sdc", {"ID_PART_TABLE_UUID=0c10e000"});
    m.UdevLines("sdc1", {"ID_FS_UUID=0C10-0002"});
    const auto listed = TakePrint(view, sdb, nullptr), atJob = TakePrint(view, sdb, io.get());
    EXPECT_EQ(listed.marks.size(), 1u);
    EXPECT_TRUE(platform::blockdev::SameMedium(listed, atJob));
    EXPECT_FALSE(platform::blockdev::SameMedium(TakePrint(view, view.Disks()[1], nullptr), atJob));
}

// ---- numbers given again ----------------------------------------------------------------

// A number whose disk left stays its disk's while the list may name it,
// until a list has been made without it; a probe or a job opening that
// number, or an interrupted list, does not free it. Then it is the lowest
// free number for the next disk, and a disk numbered 10 or more, which no
// list looks at, moves down to it.
TEST(LinuxPhysicalDrives, ANumberIsGivenAgainOnlyOnceNoListNamesIt) {
    FakeMachine m;
    m.AddDisk({.name = "sda", .parts = {{1, 2048, 64}}});
    m.AddDisk({.name = "sdb", .removable = true});
    m.AddDisk({.name = "sdc", .removable = true});
    m.MountNode("sda1", "/");
    auto backend = m.Install();
    makeList();  // lists sdb as 1, sdc as 2
    m.RemoveDisk("sdb");

    m.AddDisk({.name = "sdd", .removable = true});
    EXPECT_EQ(numberOf(*backend, "sdd"), 3) << "1 is still named by the list";
    // No list has shown sdd: its number is free the moment it leaves, and
    // plugged into another port it is another disk.
    m.RemoveDisk("sdd");
    m.AddDisk({.name = "sdd", .removable = true});
    EXPECT_EQ(numberOf(*backend, "sdd"), 3);
    {
        // The user picks the listed row of 1 and then of 2: not a list.
        Handle pulled(openDevice(drive(1)));
        EXPECT_FALSE(pulled.ok());
        Handle probe(openDevice(drive(2)));
        ASSERT_TRUE(control(probe.h, FSCTL_LOCK_VOLUME));
    }
    m.AddDisk({.name = "sde", .removable = true});
    EXPECT_EQ(numberOf(*backend, "sde"), 4);
    // A list pass that a job's lock cuts short.
    for (int n = 0; n < 10; ++n) {
        Handle h(openDevice(drive(n)));
        if (n == 4) {
            ASSERT_TRUE(control(h.h, FSCTL_LOCK_VOLUME));
        }
    }
    m.AddDisk({.name = "sdf", .removable = true});
    EXPECT_EQ(numberOf(*backend, "sdf"), 5);

    makeList();  // names 0, 2, 3, 4, 5: 1 is free
    m.AddDisk({.name = "sdg", .removable = true});
    EXPECT_EQ(numberOf(*backend, "sdg"), 1);
    Handle g(openDevice(drive(1)));
    ASSERT_TRUE(g.ok());
    EXPECT_EQ(readBytes(m.Node("sdg"), 0, 512), [&] {
        std::vector<unsigned char> bytes(512);
        DWORD done = 0;
        EXPECT_TRUE(control(g.h, FSCTL_LOCK_VOLUME));
        EXPECT_TRUE(ReadFile(g.h, bytes.data(), 512, &done, nullptr));
        return bytes;
    }());

    // Ten numbers taken, an eleventh disk gets 10; once 2 is free, it moves there.
    for (const char* name : {"sdh", "sdi", "sdj", "sdk", "sdl"}) m.AddDisk({.name = name, .removable = true});
    EXPECT_EQ(backend->PhysicalDrives(),
              (std::vector<std::string>{"sda", "sdg", "sdc", "sdd", "sde", "sdf", "sdh", "sdi", "sdj", "sdk", "sdl"}));
    m.RemoveDisk("sdc");
    EXPECT_EQ(numberOf(*backend, "sdl"), 10);
    makeList();
    EXPECT_EQ(numberOf(*backend, "sdl"), 2);
    EXPECT_EQ(backend->PhysicalDrives().size(), 10u);
}

// ---- transfers, on a plain file and on a loop device ------------------------------------------

// One disk "sda" of kSize bytes whose medium is a file: the node itself, or
// the backing file of a loop device.
class LinuxTransfers : public ::testing::TestWithParam<bool> {
protected:
    static constexpr uint64_t kSize = 4 << 20;

    void SetUp() override {
        backing = m.root + "/medium.img";
        makeFile(backing, kSize, 9);
        writeBytes(backing, 0, pattern(kSize, 9));
        if (GetParam()) {
            std::string why;
            if (!loopDevicesUsable(&why)) GTEST_SKIP() << why;
            loop = std::make_unique<LoopDevice>(backing, false);
            ASSERT_TRUE(loop->ok()) << "no loop device could be attached";
            m.AddDisk({.name = "sda", .removable = true, .nodeTarget = loop->path(), .dev = loop->dev()});
        } else {
            m.AddDisk({.name = "sda", .removable = true, .nodeTarget = backing});
        }
        m.Install();
    }

    std::vector<unsigned char> medium(uint64_t offset, size_t length) { return readBytes(backing, offset, length); }

    FakeMachine m;
    std::string backing;
    std::unique_ptr<LoopDevice> loop;
};

TEST_P(LinuxTransfers, PartialSectorWritesKeepTheNeighbouringBytes) {
    Handle h(openDevice(drive(0)));
    ASSERT_TRUE(h.ok()) << GetLastError();
    struct Case {
        uint64_t offset;
        size_t length;
    } cases[] = {
        {700, 10},          // inside one sector
        {1000, 600},        // across a sector boundary
        {4096 - 3, 51200},  // a transfer chunk starting 3 bytes before a block
        {8192, 512},        // exactly one sector
        {20000, 3 << 20},   // more than one bounce buffer's worth (halved below)
    };
    unsigned seed = 50;
    for (Case c : cases) {
        c.length = static_cast<size_t>(std::min<uint64_t>(c.length, (kSize - c.offset) / 2));
        std::vector<unsigned char> before = medium(0, kSize);
        std::vector<unsigned char> data = pattern(c.length, ++seed);
        ASSERT_NE(SetFilePointer(h.h, static_cast<LONG>(c.offset), nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(h.h, data.data(), static_cast<DWORD>(c.length), &written, nullptr));
        EXPECT_EQ(written, c.length);
        std::vector<unsigned char> expected = before;
        std::copy(data.begin(), data.end(), expected.begin() + static_cast<long>(c.offset));
        std::vector<unsigned char> after = medium(0, kSize);
        ASSERT_EQ(after.size(), expected.size());
        EXPECT_TRUE(after == expected) << "write of " << c.length << " at " << c.offset << " changed other bytes";

        // Read back through the handle from the same unaligned place.
        ASSERT_NE(SetFilePointer(h.h, -static_cast<LONG>(written), nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
        std::vector<unsigned char> back(c.length);
        DWORD read = 0;
        ASSERT_TRUE(ReadFile(h.h, back.data(), static_cast<DWORD>(c.length), &read, nullptr));
        EXPECT_EQ(read, c.length);
        EXPECT_TRUE(back == data);
    }
}

TEST_P(LinuxTransfers, TheEndOfTheMediumCutsReadsAndWritesShort) {
    Handle h(openDevice(drive(0)));
    ASSERT_TRUE(h.ok());
    std::vector<unsigned char> buffer(51200);
    DWORD done = 0;
    EXPECT_EQ(SetFilePointer(h.h, -1000, nullptr, FILE_END), kSize - 1000);
    ASSERT_TRUE(ReadFile(h.h, buffer.data(), 51200, &done, nullptr));
    EXPECT_EQ(done, 1000u);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 1000, medium(kSize - 1000, 1000).begin()));
    ASSERT_TRUE(ReadFile(h.h, buffer.data(), 51200, &done, nullptr));
    EXPECT_EQ(done, 0u);

    std::vector<unsigned char> data = pattern(51200, 77);
    EXPECT_EQ(SetFilePointer(h.h, -700, nullptr, FILE_END), kSize - 700);
    ASSERT_TRUE(WriteFile(h.h, data.data(), 51200, &done, nullptr));
    EXPECT_EQ(done, 700u);
    EXPECT_TRUE(medium(kSize - 700, 700) == std::vector<unsigned char>(data.begin(), data.begin() + 700));
    struct stat st;
    ASSERT_EQ(::stat(backing.c_str(), &st), 0);
    EXPECT_EQ((uint64_t)st.st_size, kSize);  // nothing beyond the end
    ASSERT_TRUE(WriteFile(h.h, data.data(), 512, &done, nullptr));
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(SetFilePointer(h.h, -1, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
}

TEST_P(LinuxTransfers, EachHandleKeepsItsOwnPosition) {
    Handle a(openDevice(drive(0)));
    Handle b(openDevice(drive(0)));
    ASSERT_TRUE(a.ok() && b.ok());
    std::vector<unsigned char> x(512), y(512);
    DWORD done = 0;
    SetFilePointer(a.h, 4096, nullptr, FILE_BEGIN);
    ASSERT_TRUE(ReadFile(b.h, y.data(), 512, &done, nullptr));
    ASSERT_TRUE(ReadFile(a.h, x.data(), 512, &done, nullptr));
    EXPECT_TRUE(x == medium(4096, 512));
    EXPECT_TRUE(y == medium(0, 512));
    EXPECT_EQ(SetFilePointer(a.h, 0, nullptr, FILE_CURRENT), 4608u);
    EXPECT_EQ(SetFilePointer(b.h, 0, nullptr, FILE_CURRENT), 512u);
}

TEST_P(LinuxTransfers, AVanishedMediumFailsEveryTransfer) {
    Handle h(openDevice(drive(0)));
    ASSERT_TRUE(h.ok());
    ASSERT_EQ(::truncate(backing.c_str(), 0), 0);
    if (loop) {
        ASSERT_EQ(::ioctl(loop->fd(), LOOP_SET_CAPACITY, 0), 0);
    }
    std::vector<unsigned char> buffer(512);
    DWORD done = 0;
    EXPECT_FALSE(ReadFile(h.h, buffer.data(), 512, &done, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
    EXPECT_FALSE(WriteFile(h.h, buffer.data(), 512, &done, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
    DISK_GEOMETRY g;
    EXPECT_FALSE(geometry(h.h, &g));
    EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
}

INSTANTIATE_TEST_SUITE_P(Media, LinuxTransfers, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& medium) {
                             return medium.param ? "LoopDevice" : "PlainFile";
                         });

// ---- loop devices only ---------------------------------------------------------------------

// A card image with one partition, on a loop device that shows it.
class LinuxLoopCard : public ::testing::Test {
protected:
    static constexpr uint64_t kSize = 16 << 20;
    static constexpr uint32_t kPartStart = 2048, kPartSectors = 30000;

    void SetUp() override {
        SKIP_WITHOUT_LOOP_DEVICES();
        backing = m.root + "/card.img";
        makeFile(backing, kSize, 3);
        writeBytes(backing, 0, mbr(0x0BADCAFE, true, kPartStart, kPartSectors));
        loop = std::make_unique<LoopDevice>(backing, true);
        ASSERT_TRUE(loop->ok()) << "no loop device could be attached";
        dev_t part = loop->partition(1, kPartStart, kPartSectors);
        ASSERT_NE(part, 0u) << "the kernel showed no partition on " << loop->path();
        m.roots.mountTable = "/proc/self/mounts";
        m.roots.swapTable = "/proc/swaps";
        m.AddDisk({.name = "sdx",
                   .removable = true,
                   .parts = {{1, kPartStart, kPartSectors}},
                   .nodeTarget = loop->path(),
                   .dev = loop->dev(),
                   .partDevs = {part}});
        m.UdevFromMbr("sdx", mbr(0x0BADCAFE, true, kPartStart, kPartSectors));
        m.Install();
    }

    FakeMachine m;
    std::string backing;
    std::unique_ptr<LoopDevice> loop;
};

TEST_F(LinuxLoopCard, FoundWithItsSizeAndSignature) {
    Handle h(openDevice(drive(0)));
    ASSERT_TRUE(h.ok()) << GetLastError();
    DISK_GEOMETRY g;
    ASSERT_TRUE(geometry(h.h, &g));
    EXPECT_EQ(g.MediaType, RemovableMedia);
    EXPECT_EQ((uint64_t)g.Cylinders.QuadPart * g.TracksPerCylinder * g.SectorsPerTrack * g.BytesPerSector, kSize);
    EXPECT_EQ(signatureOf(h.h), 0x0BADCAFEu);
    // The card carries a letter whose layout names the same disk.
    Handle v(openDevice(volume('D')));
    ASSERT_TRUE(v.ok()) << GetLastError();
    EXPECT_EQ(signatureOf(v.h), 0x0BADCAFEu);
}

// A job locks the card's volumes after the card itself, as Windows needs:
// the kernel gives a partition of a claimed disk no claim of its own, so the
// volume is locked through the disk's claim, and found by its disk number.
TEST_F(LinuxLoopCard, ItsVolumeLocksThroughTheCardsClaim) {
    Handle card(openDevice(drive(0)));
    ASSERT_TRUE(card.ok());
    ASSERT_TRUE(control(card.h, FSCTL_LOCK_VOLUME)) << GetLastError();
    STORAGE_DEVICE_NUMBER number{};
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(card.h, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number, &returned,
                                nullptr));
    EXPECT_EQ(number.DeviceNumber, 0u);
    GET_LENGTH_INFORMATION length{};
    ASSERT_TRUE(DeviceIoControl(card.h, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length, &returned,
                                nullptr));
    EXPECT_EQ((uint64_t)length.Length.QuadPart, kSize);

    Handle v(openDevice(volume('D')));
    ASSERT_TRUE(v.ok());
    VOLUME_DISK_EXTENTS extents{};
    ASSERT_TRUE(DeviceIoControl(v.h, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, &extents, sizeof extents,
                                &returned, nullptr));
    EXPECT_EQ(extents.NumberOfDiskExtents, 1u);
    EXPECT_EQ(extents.Extents[0].DiskNumber, 0u);
    EXPECT_EQ((uint64_t)extents.Extents[0].StartingOffset.QuadPart, uint64_t{kPartStart} * 512);
    EXPECT_EQ((uint64_t)extents.Extents[0].ExtentLength.QuadPart, uint64_t{kPartSectors} * 512);
    EXPECT_TRUE(control(v.h, FSCTL_LOCK_VOLUME)) << GetLastError();
    EXPECT_TRUE(control(v.h, FSCTL_DISMOUNT_VOLUME));
    EXPECT_TRUE(control(v.h, FSCTL_UNLOCK_VOLUME));

    // Without the card's claim, the volume is claimed as anything else is.
    ASSERT_TRUE(control(card.h, FSCTL_UNLOCK_VOLUME));
    EXPECT_TRUE(control(v.h, FSCTL_LOCK_VOLUME)) << GetLastError();
    Handle other(openDevice(drive(0)));
    EXPECT_FALSE(control(other.h, FSCTL_LOCK_VOLUME)) << "the card is claimed through its volume";
}

TEST_F(LinuxLoopCard, NodeWithAnotherDeviceNumberIsRefused) {
    writeText(m.Sys("sdx") + "/dev", "4000:99\n");
    Handle h(openDevice(drive(0)));
    EXPECT_FALSE(h.ok());
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// On the kernel: the disk's lock leaves a mounted file system alone; the
// volume's lock refuses while a program has a file open there, and once
// it is closed unmounts it with umount2(point, 0); the first transfer
// claims the card, and with the claim held nothing can mount it again.
TEST_F(LinuxLoopCard, AMountedFileSystemGoesAtTheVolumesLockUnlessBusy) {
    std::string partition = loop->path() + "p1";
    std::string command = "mkfs.ext4 -q -F " + partition + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) GTEST_SKIP() << "mkfs.ext4 could not make a file system";
    std::string target = m.Folder("card");
    Mounted mounted(partition, target);
    ASSERT_TRUE(mounted.ok()) << "mount failed: " << std::strerror(mounted.error());
    auto isMounted = [&] {
        std::ifstream table("/proc/self/mounts");
        for (std::string source, point, rest; table >> source >> point && std::getline(table, rest);)
            if (point == target) return true;
        return false;
    };

    Handle h(openDevice(drive(0)));
    ASSERT_TRUE(h.ok());
    ASSERT_TRUE(control(h.h, FSCTL_LOCK_VOLUME)) << GetLastError();
    EXPECT_TRUE(isMounted()) << "the disk's lock unmounted";
    // D: has a folder: the mount point.
    std::string host;
    auto backend = std::dynamic_pointer_cast<LinuxBackend>(platform::GetBackend());
    ASSERT_TRUE(backend->HostPath("D:\\x.bin", &host));
    EXPECT_EQ(host, target + "/x.bin");

    {
        const int open = ::open((target + "/open.txt").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(open, 0);
        Handle v(openDevice(volume('D')));
        ASSERT_TRUE(v.ok());
        EXPECT_FALSE(control(v.h, FSCTL_LOCK_VOLUME)) << "a file open on it, the volume is in use";
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        EXPECT_TRUE(isMounted());
        ::close(open);
        EXPECT_TRUE(control(v.h, FSCTL_LOCK_VOLUME)) << GetLastError();
        EXPECT_FALSE(isMounted());
    }
    ASSERT_EQ(m.unmounts, (std::vector<FakeMachine::UnmountCall>{{target, 0}, {target, 0}}));
    std::vector<unsigned char> bytes(4096, 0x5A);
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(h.h, bytes.data(), 4096, &done, nullptr)) << GetLastError();
    // With the claim held, the kernel itself keeps the partition from being mounted.
    Mounted again(partition, target);
    EXPECT_FALSE(again.ok());
    EXPECT_TRUE(control(h.h, FSCTL_UNLOCK_VOLUME));
    EXPECT_TRUE(control(h.h, FSCTL_LOCK_VOLUME));
    EXPECT_TRUE(control(h.h, FSCTL_DISMOUNT_VOLUME));
    EXPECT_TRUE(control(h.h, IOCTL_STORAGE_EJECT_MEDIA));  // no SCSI behind a loop device
}

TEST_F(LinuxLoopCard, ReadsAndPartialWritesGoToTheMediumNotThePageCache) {
    // Fill the loop device's page cache with what the medium holds now...
    int cached = ::open(loop->path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(cached, 0);
    std::vector<unsigned char> old(8192);
    ASSERT_EQ(::pread(cached, old.data(), old.size(), 0), (ssize_t)old.size());
    // ...then change the medium behind the cache's back.
    std::vector<unsigned char> fresh = pattern(8192, 99);
    writeBytes(backing, 0, fresh);
    std::vector<unsigned char> stale(8192);
    ASSERT_EQ(::pread(cached, stale.data(), stale.size(), 0), (ssize_t)stale.size());
    // Kept open to the end: the last close of a block device drops its cache.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{cached};
    ASSERT_TRUE(stale == old) << "the page cache did not keep the old bytes: this test proves nothing here";

    Handle h(openDevice(drive(0)));
    ASSERT_TRUE(h.ok());
    std::vector<unsigned char> got(3000);
    DWORD done = 0;
    SetFilePointer(h.h, 100, nullptr, FILE_BEGIN);
    ASSERT_TRUE(ReadFile(h.h, got.data(), 3000, &done, nullptr));
    EXPECT_TRUE(std::equal(got.begin(), got.end(), fresh.begin() + 100)) << "read came from the page cache";

    // A partial write merges with the medium's bytes, not the cache's.
    std::vector<unsigned char> data(10, 0x5A);
    SetFilePointer(h.h, 4000, nullptr, FILE_BEGIN);
    ASSERT_TRUE(WriteFile(h.h, data.data(), 10, &done, nullptr));
    ASSERT_TRUE(FlushFileBuffers(h.h));
    std::vector<unsigned char> expected = fresh;
    std::fill(expected.begin() + 4000, expected.begin() + 4010, 0x5A);
    EXPECT_TRUE(readBytes(backing, 0, 8192) == expected) << "the write merged with stale bytes";
}

}  // namespace
