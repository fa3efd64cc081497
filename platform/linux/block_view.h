// What the kernel says about the machine's disks, read once per question:
// the whole disks of sysfs, their partitions, the mount and swap tables, and
// the drive letters given to the volumes on them.
#pragma once

#include "platform/linux/medium_print.h"
#include "platform/linux/sysfs.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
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

// What the process remembers from one scan to the next, so that a number
// or a letter never moves to another disk behind the program's back.
//
// Physical drive numbers. The first scan numbers the disks in name order.
// A disk keeps its number while it is present. When it leaves, its number
// is held, still its disk's (should the same disk come back, it gets it
// again), for as long as a row of the program's drive list may name it;
// then it is free, and a disk that arrives takes the lowest free number, or
// the next never given when none is.
//
// Which numbers a list may name is seen from the calls that make it: the
// program lists its cards by opening "\\.\PhysicalDrive0" to
// "\\.\PhysicalDrive9" in turn (its list holds drives 0 to 9 only), and a
// row names a number whose open succeeded. Such a sweep, 0 to 9 in order
// with no other physical drive opened and nothing locked in between, is a
// new list that replaces every earlier row: from its end, the numbers it
// opened are the ones a list may name, and the held numbers it did not
// open are free. While a sweep runs, the numbers it has opened count too. A
// probe or a job opens one drive and locks it, so it is never taken for a
// sweep (only probes of drives 0 to 9 in turn, none reaching its card, would
// look like one; even then each row's medium record keeps a job off another
// disk). So a disk that comes and goes between two lists frees its number
// at once, and numbers from 10 on, never listed, are never held; a disk
// holding one moves to a free number below 10 when there is one, as no list
// has shown it, so that up to 10 present disks are looked at.
//
// A disk is known by its name and the device it hangs on (for an mmcblk
// disk, the slot's host), so a card swapped in the same reader keeps the
// reader's number; the medium itself is told apart by diskseq, or where the
// kernel has none by a print of it (see medium_print.h).
//
// Letters: a volume keeps its letter while it is present; a new volume
// takes the lowest free letter from D:.
class DriveMemory {
public:
    // Drives 0 to kListedDrives - 1 are the ones the program lists.
    static constexpr int kListedDrives = 10;

    // Numbers the disks of a scan, which come in name order.
    void Number(std::vector<Disk>* disks);
    // "\\.\PhysicalDrive<number>" was opened (opened: it succeeded), or a
    // drive was locked (number -1): what tells a list's sweep.
    void SawDriveOpen(int number, bool opened);

    // The disks this process holds claimed (by identity): their volumes are
    // locked through the claim, as the kernel gives no second one.
    void Claim(const std::string& identity, bool claimed);
    bool Claimed(const std::string& identity);

    // Without diskseq: the count IOCTL_STORAGE_CHECK_VERIFY answers for the
    // medium of a print. A print of the medium the disk held at its last
    // look answers that medium's count (and adds what it knows to its
    // record); any other takes a count never answered before. False when
    // the print has no mark: such a medium cannot be told from another.
    bool MediumCount(const std::string& identity, const MediumPrint& print, uint32_t* count);
    // This process rewrote, under its claim, the medium that answered
    // count: the disk holds that medium still, now with this print.
    void MediumRewritten(const std::string& identity, uint32_t count, const MediumPrint& print);

private:
    friend class BlockView;
    struct Slot {
        std::string identity;  // empty: free
        bool present = false;  // false with an identity: held for a disk that left
    };
    struct Medium {
        MediumPrint print;
        uint32_t count = 0;
    };
    void freeNumber(size_t number);
    bool mayBeListed(size_t number) const;

    std::mutex lock_;
    std::vector<Slot> numbers_;  // index: the number
    int sweepNext_ = -1;         // the number a sweep in progress opens next; -1: none
    std::set<size_t> sweepOpened_;  // what the sweep in progress opened
    std::set<size_t> named_;        // what the last whole sweep opened: the list's rows are among them
    std::map<std::string, char> letters_;
    std::map<std::string, int> claims_;
    std::map<std::string, Medium> media_;
    uint32_t nextCount_ = 1;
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
    void giveLetters(DriveMemory* memory);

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
