/*
 * Builds one snapshot of the machine's block devices from a set of roots that a test can point
 * elsewhere. Scan lists the sysfs block folder and keeps only real hardware with its partitions,
 * has DriveMemory number the disks, then reads the mount and swap tables and hands out drive
 * letters, so every query afterwards works on that stored state. Each table entry becomes a Source
 * (its path, symlink-free path and device numbers) that matches compares against a Node.
 * diskOfName and diskOfSource follow mapper and RAID devices down through their slaves to the
 * physical disk they lie on.
 */
#include "platform/linux/block_view.h"

#include "platform/linux/sysfs.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform::blockdev {
namespace {

// The kernel writes space, tab, newline and backslash in these tables as
// octal escapes.
std::string unescape(const std::string& field) {
    // A backslash followed by three digits becomes one byte of that octal value, so "\040" gives
    // 0*64+4*8+0 = 32, a space; a backslash too near the end is copied as it stands.
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() &&
            std::isdigit(static_cast<unsigned char>(field[i + 1])) &&
            std::isdigit(static_cast<unsigned char>(field[i + 2])) &&
            std::isdigit(static_cast<unsigned char>(field[i + 3]))) {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// Splits each line on whitespace and unescapes each field; skipLines drops a header (the swap
// table has one). Blank lines give no row, and a file that cannot be opened gives no rows at all.
std::vector<std::vector<std::string>> readTable(const std::string& path, size_t skipLines) {
    std::vector<std::vector<std::string>> rows;
    std::ifstream in(path);
    std::string line;
    for (size_t n = 0; std::getline(in, line); ++n) {
        if (n < skipLines) continue;
        std::istringstream fields(line);
        std::vector<std::string> row;
        for (std::string field; fields >> field;) row.push_back(unescape(field));
        if (!row.empty()) rows.push_back(std::move(row));
    }
    return rows;
}

// /sys/block/sdb/sdb1 (a partition; the whole disk reads the same but has
// no "partition"):
//   dev "8:17"   partition "1"   start "2048"   size "63488"   holders/
// start and size are in 512-byte units whatever the sector size.
Node readNode(const Sysfs& sysfs, const std::string& sysPath, const std::string& name) {
    // A missing "dev" file leaves dev at 0, which matches then never treats as a device number.
    // start and size are read only for partitions: a disk's size is read separately by Scan into
    // Disk::size512.
    Node node;
    node.name = name;
    node.sysPath = sysPath;
    sysfs.ReadDev(sysPath + "/dev", &node.dev);
    uint64_t value = 0;
    if (sysfs.ReadNumber(sysPath + "/partition", &value)) node.partition = static_cast<unsigned>(value);
    if (node.partition != 0) {
        sysfs.ReadNumber(sysPath + "/start", &node.start512);
        sysfs.ReadNumber(sysPath + "/size", &node.size512);
    }
    return node;
}

// rfind at position 0 tests for a prefix without searching the rest of the string.
bool isMmcName(const std::string& name) { return name.rfind("mmcblk", 0) == 0; }

// mmcblk0boot0, mmcblk0boot1, mmcblk0rpmb: areas of an eMMC, never a card.
bool isMmcArea(const std::string& name) {
    return isMmcName(name) && (name.find("boot") != std::string::npos || name.find("rpmb") != std::string::npos);
}

}  // namespace

// Walks both names one run at a time, a run being all digits or all non-digits. For "mmcblk2"
// against "mmcblk10", the runs "mmcblk" are equal; "2" and "10" are both digits, and the shorter
// run is the smaller number, so the result is true.
bool NaturalLess(const std::string& a, const std::string& b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        bool da = std::isdigit(static_cast<unsigned char>(a[i])), db = std::isdigit(static_cast<unsigned char>(b[j]));
        size_t ei = i, ej = j;
        while (ei < a.size() && (std::isdigit(static_cast<unsigned char>(a[ei])) != 0) == da) ++ei;
        while (ej < b.size() && (std::isdigit(static_cast<unsigned char>(b[ej])) != 0) == db) ++ej;
        std::string ra = a.substr(i, ei - i), rb = b.substr(j, ej - j);
        if (da && db) {
            // Leading zeros do not count; then the longer run is the larger number.
            ra.erase(0, std::min(ra.find_first_not_of('0'), ra.size()));
            rb.erase(0, std::min(rb.find_first_not_of('0'), rb.size()));
            // "007" and "7" both become "7" here and compare equal, so the walk moves on to the
            // next runs.
            if (ra.size() != rb.size()) return ra.size() < rb.size();
        }
        // Also covers a digit run against a letter run, which are compared as plain text.
        if (ra != rb) return ra < rb;
        i = ei;
        j = ej;
    }
    // When one name runs out first, the name that ran out sorts first: "sda" comes before "sda1".
    if ((i < a.size()) != (j < b.size())) return i >= a.size();
    return a < b;  // equal up to leading zeros: still one fixed order
}

// A prefix test, so every name that begins with "md" or "loop" counts as virtual, not only
// numbered ones.
bool IsVirtualName(const std::string& name) {
    static const char* const kPrefixes[] = {"loop", "ram", "zram", "dm-", "md"};
    for (const char* prefix : kPrefixes)
        if (name.rfind(prefix, 0) == 0) return true;
    return false;
}

BlockView::BlockView(const LinuxRoots& roots) : roots_(roots), sysfs_(roots.sysBlock), udev_(roots.udevData) {}

BlockView BlockView::Scan(const LinuxRoots& roots, DriveMemory* memory) {
    // Without a memory, a local one stands in for this scan only, so numbers and letters come out
    // as on a first scan and are then thrown away.
    DriveMemory firstScan;
    if (!memory) memory = &firstScan;
    BlockView view(roots);
    const Sysfs& sysfs = view.sysfs_;
    // /sys/block holds every block device the kernel knows:
    //   sda -> ../devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/block/sda
    //   sdb -> ../devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb
    //   mmcblk0 -> ../devices/platform/.../mmc_host/mmc0/mmc0:aaaa/block/mmcblk0
    //   loop0 -> ../devices/virtual/block/loop0   (no "device": not hardware)
    // and in each whole disk's folder:
    //   dev "8:16"   removable "1"   diskseq "12"   queue/logical_block_size "512"
    //   device -> ../../../6:0:0:0   (the reader, or for mmcblk the card in its slot)
    //   sdb1/  sdb2/  (its partitions)   holders/  (what is stacked on it)
    for (const std::string& name : sysfs.List("")) {
        if (name[0] == '.' || IsVirtualName(name)) continue;
        // Only real hardware has a device behind it.
        if (!sysfs.Exists(name + "/device")) continue;
        Disk disk;
        disk.node = readNode(sysfs, name, name);
        // readNode took any "partition" file it found; a whole disk is forced back to 0.
        disk.node.partition = 0;
        uint64_t removable = 0;
        disk.removableFlag = sysfs.ReadNumber(name + "/removable", &removable) && removable == 1;
        sysfs.ReadNumber(name + "/diskseq", &disk.diskseq);
        sysfs.ReadNumber(name + "/size", &disk.size512);
        // /sys/block/mmcblk0/device -> .../mmc_host/mmc0/mmc0:aaaa, whose
        // "type" reads SD for a card in a slot and MMC for a soldered eMMC.
        // The slot is the host: a new card in it is a new medium, not a new disk.
        std::string device = sysfs.LinkTarget(name + "/device");
        // An eMMC area keeps the full device link. An SD card's link names the card (mmc0:aaaa),
        // and cutting its last component leaves the host, so a different card in the same slot
        // keeps the same identity.
        disk.mmcArea = isMmcArea(name);
        if (isMmcName(name)) {
            std::string type;
            disk.sdSlot = !disk.mmcArea && sysfs.ReadLine(name + "/device/type", &type) && type == "SD";
            if (!disk.mmcArea) device = device.substr(0, device.find_last_of('/'));
        }
        // /sys/block/sdb/device -> .../host6/target6:0:0/6:0:0:0: the reader,
        // whatever card is in it.
        disk.identity = name + "@" + device;
        // Only child folders with a "partition" file are partitions; holders/, queue/ and the like
        // are skipped.
        for (const std::string& child : sysfs.List(name)) {
            if (!sysfs.Exists(name + "/" + child + "/partition")) continue;
            Node part = readNode(sysfs, name + "/" + child, child);
            if (part.partition != 0) disk.partitions.push_back(part);
        }
        std::sort(disk.partitions.begin(), disk.partitions.end(),
                  [](const Node& x, const Node& y) { return x.partition < y.partition; });
        view.disks_.push_back(std::move(disk));
    }
    // The disks are sorted by natural name before Number, so the memory always receives them in
    // one fixed order. The second sort then puts them in the order of the numbers it gave.
    std::sort(view.disks_.begin(), view.disks_.end(),
              [](const Disk& x, const Disk& y) { return NaturalLess(x.node.name, y.node.name); });
    memory->Number(&view.disks_);
    std::sort(view.disks_.begin(), view.disks_.end(), [](const Disk& x, const Disk& y) { return x.number < y.number; });

    // A mount row gives the source first and the mount point second; shorter rows are skipped.
    for (auto& row : readTable(roots.mountTable, 0)) {
        if (row.size() < 2) continue;
        view.mounts_.push_back(Mount{view.resolve(row[0], row[1]), row[1]});
    }
    // The first column of /proc/swaps is a device or a swap file; a swap area has no mount point
    // to fall back on.
    for (auto& row : readTable(roots.swapTable, 1)) view.swaps_.push_back(view.resolve(row[0], ""));
    // Comes last because the letters need disks_ and mounts_ to be filled in already.
    view.giveLetters(memory);
    return view;
}

// Numbers can have gaps, so this searches instead of indexing; it returns null for a number that
// no disk has now.
const Disk* BlockView::DiskNumbered(int number) const {
    for (const Disk& disk : disks_)
        if (disk.number == number) return &disk;
    return nullptr;
}

// Anything not starting with '/' keeps only its path, which can match a node only if the strings
// are equal.
BlockView::Source BlockView::resolve(const std::string& path, const std::string& mountPoint) const {
    Source source;
    source.path = path;
    if (path.empty() || path[0] != '/') return source;  // proc, tmpfs, server:/share, ...
    char buffer[PATH_MAX];
    // Resolves /dev/disk/by-uuid/... and similar links to the node itself, such as /dev/sdb1.
    if (::realpath(path.c_str(), buffer)) source.canonical = buffer;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        // stat follows the link: a device node gives the device it stands for, a swap file gives
        // the device its file system lives on.
        if (S_ISBLK(st.st_mode)) source.blockDev = st.st_rdev;
        if (S_ISREG(st.st_mode)) source.fileDev = st.st_dev;
    } else if (path.rfind("/dev/", 0) == 0 && !mountPoint.empty() && ::stat(mountPoint.c_str(), &st) == 0) {
        // "/dev/root" and the like name no node: the mounted file system says
        // which device it lives on.
        source.blockDev = st.st_dev;
    }
    return source;
}

std::string BlockView::NodePath(const Node& node) const { return roots_.dev + "/" + node.name; }

// Tried from cheapest to dearest: device number, then the literal node path, then the node path
// with links resolved compared with the source's. fileCounts lets a swap file's containing device
// count as a match.
bool BlockView::matches(const Source& source, const Node& node, bool fileCounts) const {
    if (node.dev != 0 && source.blockDev == node.dev) return true;
    if (fileCounts && node.dev != 0 && source.fileDev == node.dev) return true;
    std::string path = NodePath(node);
    if (source.path == path) return true;
    if (source.canonical.empty()) return false;
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) && source.canonical == buffer;
}

// Returns the first match in table order, which for a stacked mount point is the lowest mount, not
// the visible one.
std::string BlockView::MountPointOf(const Node& node) const {
    for (const Mount& mount : mounts_)
        if (matches(mount.source, node, false)) return mount.mountPoint;
    return {};
}

std::vector<std::string> BlockView::MountPointsOf(const Node& node) const {
    std::vector<std::string> points;
    for (const Mount& mount : mounts_)
        if (matches(mount.source, node, false)) points.push_back(mount.mountPoint);
    return points;
}

bool BlockView::DiskMounted(const Disk& disk) const {
    if (!MountPointOf(disk.node).empty()) return true;
    for (const Node& part : disk.partitions)
        if (!MountPointOf(part).empty()) return true;
    return false;
}

bool BlockView::InSwap(const Node& node) const {
    for (const Source& swap : swaps_)
        if (matches(swap, node, true)) return true;
    return false;
}

// /sys/block/sdb/sdb1/holders/dm-0: a mapper device (LVM, dm-crypt) on it.
bool BlockView::HasHolders(const Node& node) const { return !sysfs_.List(node.sysPath + "/holders").empty(); }

// The mount is checked first, so why names the mount point whenever there is one.
bool BlockView::InUse(const Node& node, std::string* why) const {
    std::string mountPoint = MountPointOf(node);
    if (!mountPoint.empty()) {
        if (why) *why = node.name + " is mounted at " + mountPoint;
        return true;
    }
    return Blocked(node, why);
}

// Swap is checked before holders; why gets only the first reason found.
bool BlockView::Blocked(const Node& node, std::string* why) const {
    if (InSwap(node)) {
        if (why) *why = node.name + " is used as swap";
        return true;
    }
    if (HasHolders(node)) {
        if (why) *why = node.name + " is held by another device";
        return true;
    }
    return false;
}

// Stops at the first blocked node, so why describes that node only.
bool BlockView::DiskBlocked(const Disk& disk, std::string* why) const {
    if (Blocked(disk.node, why)) return true;
    for (const Node& part : disk.partitions)
        if (Blocked(part, why)) return true;
    return false;
}

bool BlockView::DiskInUse(const Disk& disk, std::string* why) const {
    if (InUse(disk.node, why)) return true;
    for (const Node& part : disk.partitions)
        if (InUse(part, why)) return true;
    return false;
}

// Every mount at "/" counts, covered ones included. Swap files count through their containing
// device, because diskOfSource matches with fileCounts set.
bool BlockView::HoldsRootOrSwap(const Disk& disk) const {
    for (const Mount& mount : mounts_) {
        if (mount.mountPoint != "/") continue;
        int holder = diskOfSource(mount.source);
        if (holder >= 0 && disks_[static_cast<size_t>(holder)].node.name == disk.node.name) return true;
    }
    for (const Source& swap : swaps_) {
        int holder = diskOfSource(swap);
        if (holder >= 0 && disks_[static_cast<size_t>(holder)].node.name == disk.node.name) return true;
    }
    return false;
}

// The checks run in a fixed order and each sets why before it returns: eMMC area, then the
// removable flag or SD slot, then root or swap.
bool BlockView::CountsAsRemovable(const Disk& disk, std::string* why) const {
    auto say = [why](const char* text) {
        if (why) *why = text;
    };
    if (disk.mmcArea) {
        say("an eMMC boot or RPMB area");
        return false;
    }
    if (!disk.removableFlag && !disk.sdSlot) {
        say(isMmcName(disk.node.name) ? "an eMMC, not an SD card slot" : "sysfs removable is 0");
        return false;
    }
    if (HoldsRootOrSwap(disk)) {
        say("it holds the root file system or swap");
        return false;
    }
    say(disk.removableFlag ? "sysfs removable is 1" : "an SD card in a built-in slot");
    return true;
}

// The physical drive under a device name: the drive itself, the drive of a
// partition, or, for a mapper or RAID device, the drive under its first
// underlying device.
int BlockView::diskOfName(const std::string& name, int depth) const {
    // A name that is a known disk or partition answers at once. Otherwise the search goes down its
    // slaves, naturally sorted so that "first" is stable. Going past depth 8 gives -1, which ends
    // a loop or an overly deep stack.
    for (size_t i = 0; i < disks_.size(); ++i) {
        if (disks_[i].node.name == name) return static_cast<int>(i);
        for (const Node& part : disks_[i].partitions)
            if (part.name == name) return static_cast<int>(i);
    }
    if (depth > 8) return -1;
    // /sys/block/dm-0/slaves/sda2: what a mapper or RAID device lies on.
    std::vector<std::string> slaves = sysfs_.List(name + "/slaves");
    std::sort(slaves.begin(), slaves.end(), NaturalLess);
    for (const std::string& slave : slaves) {
        int disk = diskOfName(slave, depth + 1);
        if (disk >= 0) return disk;
    }
    return -1;
}

// When no known node matches, the device number is looked up across every sysfs entry, virtual
// ones included. For example, root on /dev/mapper/vg-root stats to dm-0's number, and dm-0's slave
// sda2 then leads to sda's index.
int BlockView::diskOfSource(const Source& source) const {
    for (size_t i = 0; i < disks_.size(); ++i) {
        if (matches(source, disks_[i].node, true)) return static_cast<int>(i);
        for (const Node& part : disks_[i].partitions)
            if (matches(source, part, true)) return static_cast<int>(i);
    }
    if (source.blockDev == 0) return -1;
    for (const std::string& name : sysfs_.List("")) {
        dev_t dev = 0;
        if (sysfs_.ReadDev(name + "/dev", &dev) && dev == source.blockDev) return diskOfName(name, 0);
    }
    return -1;
}

// Later mounts on "/" cover earlier ones, so the last entry in the table wins.
const BlockView::Mount* BlockView::rootMount() const {
    const Mount* root = nullptr;
    for (const Mount& mount : mounts_)
        if (mount.mountPoint == "/") root = &mount;  // the last one is on top
    return root;
}

// C: always goes to the root. Within a disk, the whole disk is tried before its partitions, and
// the loop stops at the first disk that matches.
Volume BlockView::rootVolume(const Mount& root, const Node** rootNode) const {
    Volume c;
    c.letter = 'C';
    c.mountPoint = "/";
    *rootNode = nullptr;
    for (size_t i = 0; i < disks_.size() && !*rootNode; ++i) {
        if (matches(root.source, disks_[i].node, false)) *rootNode = &disks_[i].node;
        for (const Node& part : disks_[i].partitions)
            if (!*rootNode && matches(root.source, part, false)) *rootNode = &part;
        if (*rootNode) {
            c.disk = static_cast<int>(i);
            c.partition = (*rootNode)->partition;
            c.nodeName = (*rootNode)->name;
            c.nodePath = NodePath(**rootNode);
            c.dev = (*rootNode)->dev;
        }
    }
    // When no node matches, the disk may still be found through a mapper, but partition stays 0
    // and nodeName stays empty. The node path and device number are kept only for a source that
    // exists as a block device: "/dev/root" has a device number taken from "/" but no canonical
    // path, so it gets neither.
    if (!*rootNode) {
        c.disk = diskOfSource(root.source);
        if (root.source.blockDev != 0 && !root.source.canonical.empty()) {
            c.nodePath = root.source.path;
            c.dev = root.source.blockDev;
        }
    }
    return c;
}

// Each key is the disk's identity followed by "#" and the partition number, so a disk without
// partitions gets "#0". Only the root's own node is left out: a root on a mapper leaves rootNode
// null, and the partition under it still gets a letter.
std::vector<BlockView::Candidate> BlockView::otherVolumes(const Node* rootNode) const {
    std::vector<Candidate> candidates;
    for (size_t i = 0; i < disks_.size(); ++i) {
        auto add = [&](const Node& node) {
            if (&node != rootNode)
                candidates.push_back({i, &node, disks_[i].identity + "#" + std::to_string(node.partition)});
        };
        if (disks_[i].partitions.empty()) add(disks_[i].node);
        for (const Node& part : disks_[i].partitions) add(part);
    }
    return candidates;
}

Volume BlockView::lettered(const Candidate& candidate, char letter) const {
    Volume v;
    v.letter = letter;
    v.disk = static_cast<int>(candidate.disk);
    v.partition = candidate.node->partition;
    v.nodeName = candidate.node->name;
    v.nodePath = NodePath(*candidate.node);
    v.dev = candidate.node->dev;
    v.mountPoint = MountPointOf(*candidate.node);
    return v;
}

// Expects Letters to give one entry per key, in the same order; a 0 entry means that volume gets
// no letter. The final sort by letter puts C: first.
void BlockView::giveLetters(DriveMemory* memory) {
    const Node* rootNode = nullptr;
    if (const Mount* root = rootMount()) volumes_.push_back(rootVolume(*root, &rootNode));
    const std::vector<Candidate> candidates = otherVolumes(rootNode);
    std::vector<std::string> keys;
    for (const Candidate& candidate : candidates) keys.push_back(candidate.key);
    const std::vector<char> letters = memory->Letters(keys);
    for (size_t i = 0; i < candidates.size(); ++i)
        if (letters[i]) volumes_.push_back(lettered(candidates[i], letters[i]));
    std::sort(volumes_.begin(), volumes_.end(), [](const Volume& x, const Volume& y) { return x.letter < y.letter; });
}

}  // namespace platform::blockdev
