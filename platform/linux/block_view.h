// What the kernel says about the machine's disks, read once per question:
// the whole disks of sysfs, their partitions, the mount and swap tables, and
// the drive letters given to the volumes on them.
#pragma once

#include "platform/linux/drive_memory.h"
#include "platform/linux/sysfs.h"

#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

// Where the kernel's views are found. A test points them at a folder of its
// own, so that a plain file or a loop device can pose as a removable card.
struct LinuxRoots {
    std::string sysBlock = "/sys/block";
    std::string dev = "/dev";
    std::string mountTable = "/proc/self/mounts";
    std::string swapTable = "/proc/swaps";
    // udev's database: what it found on each device ("b8:16": the
    // partition table's type and id, each partition's type and flags),
    // readable by every user, so the list never has to open a disk.
    std::string udevData = "/run/udev/data";
    // umount2(2), the one call that changes the mount table; empty: the
    // kernel's. A test points it at its own table, or makes it fail.
    std::function<int(const char* target, int flags)> unmount;
};

namespace blockdev {

// One block device: a whole disk or one of its partitions.
struct Node {
    std::string name;     // "sdb", "sdb1", "mmcblk0p1"
    std::string sysPath;  // its sysfs folder, within the block folder: "sdb", "sdb/sdb1"
    dev_t dev = 0;       // from sysfs "dev"; 0 when sysfs does not say
    unsigned partition = 0;  // partition number; 0 for a whole disk
    uint64_t start512 = 0;   // partitions: first sector, in 512-byte units
    uint64_t size512 = 0;    // partitions: length, in 512-byte units
};

struct Disk {
    Node node;
    int number = -1;                // its physical drive number
    std::string identity;           // the reader or slot it sits in; see DriveMemory
    uint64_t diskseq = 0;           // sysfs "diskseq": new with every medium; 0 when sysfs does not say
    uint64_t size512 = 0;           // sysfs "size": the medium, in 512-byte units
    bool removableFlag = false;     // sysfs "removable"
    bool sdSlot = false;            // an mmcblk disk whose card is of type SD
    bool mmcArea = false;           // an eMMC boot or RPMB area (mmcblk0boot0, mmcblk0rpmb)
    std::vector<Node> partitions;   // by partition number
};

struct Volume {
    char letter = 0;
    int disk = -1;            // index into Disks(); -1 when no physical drive holds it
    unsigned partition = 0;   // 0: the whole disk
    std::string nodeName;     // its sysfs name; empty when no physical drive holds it
    std::string nodePath;     // the device node; empty when there is none
    dev_t dev = 0;            // the node's device number; 0 when unknown
    std::string mountPoint;   // empty when not mounted
};

// Names compared piece by piece: a run of digits as a number, any other run
// as text. So mmcblk2 < mmcblk10, nvme0n1 < nvme1n1 < sda < sdaa < sdb < vda.
bool NaturalLess(const std::string& a, const std::string& b);

// A name that is never a physical drive: loop, ram, zram, dm-, md.
bool IsVirtualName(const std::string& name);

class BlockView {
public:
    // One look at the machine. With a memory, numbers and letters follow the
    // earlier scans that used it; without one, this scan is the first.
    static BlockView Scan(const LinuxRoots& roots, DriveMemory* memory = nullptr);

    // The physical drives present, in drive-number order; numbers may have
    // gaps where a disk has gone.
    const std::vector<Disk>& Disks() const { return disks_; }
    // The sysfs block folder the view was read from.
    const Sysfs& SysfsFolder() const { return sysfs_; }
    // udev's database the view reads.
    const Sysfs& UdevFolder() const { return udev_; }
    const Disk* DiskNumbered(int number) const;
    std::string NodePath(const Node& node) const;

    // The first mount point of the node; empty when it is not mounted.
    std::string MountPointOf(const Node& node) const;
    // Every mount of the node, in the table's order (the last is on top).
    std::vector<std::string> MountPointsOf(const Node& node) const;
    // Any file system of the disk mounted: the whole disk or a partition.
    bool DiskMounted(const Disk& disk) const;
    bool InSwap(const Node& node) const;
    bool HasHolders(const Node& node) const;
    // Mounted, swap or held, with the reason for a message.
    bool InUse(const Node& node, std::string* why) const;
    // The disk or any partition of it in use.
    bool DiskInUse(const Disk& disk, std::string* why) const;
    // In use in a way no unmount ends: swap, or held by another device.
    bool Blocked(const Node& node, std::string* why) const;
    bool DiskBlocked(const Disk& disk, std::string* why) const;
    // Whether the root file system or an active swap area lies on the disk.
    bool HoldsRootOrSwap(const Disk& disk) const;
    // What a card is: a disk whose medium can be taken out (sysfs flag, or an
    // SD card in a built-in slot), never an eMMC area and never the disk of
    // the running system (root or swap). why says which, either way.
    bool CountsAsRemovable(const Disk& disk, std::string* why) const;

    // C: for the volume mounted at /, D: onward for every other volume of
    // the physical drives: each partition, and each whole disk without
    // partitions. On the first scan they go in drive-number order, then
    // partition-number order; later a volume keeps its letter and a new one
    // takes the lowest free letter. Z: is the last letter given.
    const std::vector<Volume>& Volumes() const { return volumes_; }

private:
    struct Source {
        std::string path;       // as the table gives it
        std::string canonical;  // symlinks resolved; empty when it does not exist
        dev_t blockDev = 0;     // the block device it names
        dev_t fileDev = 0;      // a regular file (swap file): the device holding it
    };
    struct Mount {
        Source source;
        std::string mountPoint;
    };

    Source resolve(const std::string& path, const std::string& mountPoint) const;
    bool matches(const Source& source, const Node& node, bool fileCounts) const;
    int diskOfName(const std::string& name, int depth) const;
    int diskOfSource(const Source& source) const;
    // A volume the letters go to: a partition, or a whole disk without
    // partitions. key: what the memory knows it by.
    struct Candidate {
        size_t disk;
        const Node* node;
        std::string key;
    };

    // The letters, in steps: C: for the root's volume, then one letter from
    // the memory for each other volume, in drive-number order, then
    // partition order.
    void giveLetters(DriveMemory* memory);
    // The mount at /; null when there is none.
    const Mount* rootMount() const;
    // C:, and the node it lies on (null where no physical drive holds it).
    Volume rootVolume(const Mount& root, const Node** rootNode) const;
    // Every volume but the root's.
    std::vector<Candidate> otherVolumes(const Node* rootNode) const;
    Volume lettered(const Candidate& candidate, char letter) const;

    explicit BlockView(const LinuxRoots& roots);

    LinuxRoots roots_;
    Sysfs sysfs_;
    Sysfs udev_;
    std::vector<Disk> disks_;
    std::vector<Volume> volumes_;
    std::vector<Mount> mounts_;
    std::vector<Source> swaps_;
};

}  // namespace blockdev
}  // namespace platform
