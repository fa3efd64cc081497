// The Linux backend against what a real kernel showed: the sysfs entries,
// mount and swap tables that tests/vm/capture-view.sh copied from the
// machine tests' guest (Debian's kernel in QEMU: a USB card reader holding a
// FAT card, a USB hard disk, a virtio disk and eight idle loop devices),
// once as they were and once with the card's partition mounted. The disks'
// nodes are files of the captured size holding the captured sector 0; the
// mount table's /dev paths are pointed at them.
#include "platform/linux/block_view.h"
#include "platform/linux/linux_backend.h"
#include "tests/support/captured_machine.h"
#include "tests/support/fake_machine.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace testsupport;
using platform::blockdev::BlockView;
using platform::blockdev::Disk;
using platform::blockdev::Volume;

namespace {

class CapturedView : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(kCaptured / GetParam() / "sys/block"))
            << "no captured view " << GetParam() << " in " << kCaptured.string();
    }
};

// The kernel lists the card reader (sda), the USB hard disk (sdb), the
// virtio disk (vda) and loop0..loop7 in /sys/block; only the three with a
// device behind them are physical drives, in name order.
TEST_P(CapturedView, PhysicalDrivesAreTheThreeDisksWithADevice) {
    CapturedMachine m(GetParam());
    auto backend = m.Install();
    EXPECT_TRUE(fs::exists(fs::path(m.root) / "sys/block/loop0")) << "the capture holds the loop devices too";
    EXPECT_EQ(backend->PhysicalDrives(), (std::vector<std::string>{"sda", "sdb", "vda"}));

    const BlockView view = BlockView::Scan(m.roots);
    ASSERT_EQ(view.Disks().size(), 3u);
    // usb-storage with removable=on sets the flag; a USB hard disk and a
    // virtio disk do not.
    EXPECT_TRUE(view.Disks()[0].removableFlag);
    EXPECT_FALSE(view.Disks()[1].removableFlag);
    EXPECT_FALSE(view.Disks()[2].removableFlag);
    // Each carries the one partition the rig wrote, from sector 2048; the
    // kernel names them sda1, sdb1, vda1.
    for (const Disk& disk : view.Disks()) {
        ASSERT_EQ(disk.partitions.size(), 1u) << disk.node.name;
        EXPECT_EQ(disk.partitions[0].name, disk.node.name + "1");
        EXPECT_EQ(disk.partitions[0].partition, 1u);
        EXPECT_EQ(disk.partitions[0].start512, 2048u);
        EXPECT_EQ(disk.partitions[0].size512, 32u * 2048 - 2048);
        EXPECT_NE(disk.partitions[0].dev, 0u);
        EXPECT_NE(disk.partitions[0].dev, disk.node.dev);
    }
    EXPECT_FALSE(view.HoldsRootOrSwap(view.Disks()[0])) << "the guest's root is an overlay on no disk";
}

// Geometry as the backend reports it on the captured layout: removable for
// the card only, and every disk's size in whole.
TEST_P(CapturedView, OnlyTheCardReaderIsRemovableAndSizesAreWhole) {
    CapturedMachine m(GetParam());
    m.Install();
    const MEDIA_TYPE expected[] = {RemovableMedia, FixedMedia, FixedMedia};
    for (int n = 0; n < 3; ++n) {
        Handle h(openDevice(drive(n)));
        ASSERT_TRUE(h.ok()) << n << " error " << GetLastError();
        DISK_GEOMETRY g;
        ASSERT_TRUE(geometry(h.h, &g)) << n;
        EXPECT_EQ(g.MediaType, expected[n]) << "drive " << n;
        EXPECT_EQ(g.BytesPerSector, 512u);
        EXPECT_EQ(static_cast<uint64_t>(g.Cylinders.QuadPart) * g.TracksPerCylinder * g.SectorsPerTrack *
                      g.BytesPerSector,
                  32ull << 20);
    }
}

// Letters: the root is an overlay on no disk, so C: holds no drive; D:, E:
// and F: are the partitions of drives 0, 1 and 2. The card's volume layout
// is its disk's, so the card is matched with D:.
TEST_P(CapturedView, LettersGoToThePartitionsInDriveOrder) {
    CapturedMachine m(GetParam());
    m.Install();
    const std::vector<Volume> volumes = BlockView::Scan(m.roots).Volumes();
    ASSERT_EQ(volumes.size(), 4u);
    EXPECT_EQ(volumes[0].letter, 'C');
    EXPECT_EQ(volumes[0].disk, -1);
    const char* names[] = {"sda1", "sdb1", "vda1"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(volumes[1 + i].letter, 'D' + i);
        EXPECT_EQ(volumes[1 + i].disk, i);
        EXPECT_EQ(volumes[1 + i].nodeName, names[i]);
    }
    Handle card(openDevice(drive(0))), volume(openDevice(::volume('D')));
    ASSERT_TRUE(card.ok() && volume.ok());
    EXPECT_NE(signatureOf(card.h), 0u);
    EXPECT_EQ(signatureOf(volume.h), signatureOf(card.h));
    EXPECT_EQ(GetLogicalDrives(), (1u << 2) | (1u << 3) | (1u << 4) | (1u << 5));
}

// Only a removable disk can be claimed for a job: the USB hard disk and the
// virtio disk never, whatever is mounted.
TEST_P(CapturedView, FixedDisksAreNeverClaimed) {
    CapturedMachine m(GetParam());
    m.Install();
    for (int n : {1, 2}) {
        Handle h(openDevice(drive(n)));
        ASSERT_TRUE(h.ok());
        EXPECT_FALSE(control(h.h, FSCTL_LOCK_VOLUME)) << "drive " << n << " was claimed";
    }
}

INSTANTIATE_TEST_SUITE_P(Kernel, CapturedView, ::testing::Values("reader-hd-virtio", "mounted-card"),
                         [](const auto& view) {
                             std::string name = view.param;
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

// The card's partition mounted, as the kernel's mount table writes it: the
// card is mounted, not blocked, and its lock (as the probe of a selected
// card takes it) succeeds without unmounting anything.
TEST(CapturedMount, TheMountedCardIsLockedWithoutUnmounting) {
    for (const char* view : {"mounted-card", "reader-hd-virtio"}) {
        SCOPED_TRACE(view);
        const bool mounted = std::string(view) == "mounted-card";
        CapturedMachine m(view);
        m.Install();
        const BlockView scan = BlockView::Scan(m.roots);
        const Disk& card = scan.Disks()[0];
        EXPECT_EQ(scan.MountPointOf(card.partitions[0]), mounted ? "/mnt/card" : "");
        std::string why;
        EXPECT_EQ(scan.DiskInUse(card, &why), mounted) << why;
        if (mounted) {
            EXPECT_EQ(why, "sda1 is mounted at /mnt/card");
        }
        EXPECT_EQ(scan.DiskMounted(card), mounted);
        EXPECT_FALSE(scan.DiskBlocked(card, &why)) << why;
        EXPECT_EQ(scan.Volumes()[1].mountPoint, mounted ? "/mnt/card" : "");

        Handle h(openDevice(drive(0)));
        ASSERT_TRUE(h.ok());
        EXPECT_TRUE(control(h.h, FSCTL_LOCK_VOLUME)) << GetLastError();
        EXPECT_TRUE(m.unmounts.empty());
        // A mounted volume's letter reaches its folder; others have none.
        std::string host;
        EXPECT_EQ(m.Install()->HostPath("D:\\x.bin", &host), mounted);
        if (mounted) {
            EXPECT_EQ(host, "/mnt/card/x.bin");
        }
    }
}

}  // namespace
