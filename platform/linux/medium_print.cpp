/*
 * Builds a MediumPrint of the medium a disk holds, and decides whether two prints are of one
 * medium. TakePrint fills the frame from sysfs with the size, the logical block size and the WWID.
 * It adds marks from the SD card's CID and from udev's database. Only with an open DirectDisk
 * whose size it can read does it hash the first and last 64 KiB and each partition's first 4 KiB,
 * skipping any region that overlaps a volume in use. StablePart keeps the frame and the card, head
 * and tail marks, and SameMedium compares two prints mark by mark.
 */
#include "platform/linux/medium_print.h"

#include "platform/linux/block_view.h"
#include "platform/linux/direct_disk.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <sys/sysmacros.h>
#include <vector>

namespace platform::blockdev {
namespace {

// Length of both the head and tail regions; a disk no larger than this gets only a head mark, cut
// to the disk's size.
constexpr uint64_t kEndBytes = 64 * 1024;
constexpr uint64_t kPartitionBytes = 4096;
// A card holds a handful of partitions; a table of hundreds is read no further.
constexpr size_t kPartitionsPrinted = 16;

// Runs FNV-1a over every byte and writes the result as 16 zero-padded lower-case hex digits, so
// equal bytes always give equal marks.
std::string hashOf(const std::vector<unsigned char>& bytes) {
    uint64_t value = 1469598103934665603ull;  // FNV-1a
    for (unsigned char c : bytes) value = (value ^ c) * 1099511628211ull;
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// /run/udev/data/b8:17 holds the properties udev found, one a line:
//   E:ID_FS_UUID=5A2C-1F0B
//   E:ID_PART_TABLE_UUID=0c10e000
std::string udevProperty(const BlockView& view, dev_t dev, const std::string& key) {
    std::vector<std::string> lines;
    // A zero device number gives an empty value without reading anything.
    if (dev == 0) return {};
    char file[32];
    // The name is b<major>:<minor>, e.g. b8:17 for major 8, minor 17; 32 bytes hold any two
    // unsigned numbers in this form.
    std::snprintf(file, sizeof file, "b%u:%u", major(dev), minor(dev));
    if (!view.UdevFolder().ReadLines(file, &lines)) return {};
    const std::string prefix = "E:" + key + "=";
    for (const std::string& line : lines)
        if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    return {};
}

}  // namespace

MediumPrint TakePrint(const BlockView& view, const Disk& disk, DirectDisk* io) {
    const Sysfs& sysfs = view.SysfsFolder();
    MediumPrint print;
    // 512 stays when sysfs gives no logical block size.
    uint64_t blockSize = 512;
    sysfs.ReadNumber(disk.node.sysPath + "/queue/logical_block_size", &blockSize);
    // /sys/block/sdb/device/wwid (SCSI, from VPD page 83), /sys/block/nvme0n1/wwid.
    std::string wwid;
    // Tries the SCSI path first, then the NVMe one; with neither, wwid stays empty and the frame
    // ends at "wwid=".
    if (!sysfs.ReadLine(disk.node.sysPath + "/device/wwid", &wwid)) sysfs.ReadLine(disk.node.sysPath + "/wwid", &wwid);
    char frame[64];
    // e.g. 62333952 sectors with 512-byte blocks gives "size=31914983424 block=512 wwid=" followed
    // by the WWID.
    std::snprintf(frame, sizeof frame, "size=%llu block=%llu wwid=", static_cast<unsigned long long>(disk.size512 * 512),
                  static_cast<unsigned long long>(blockSize));
    print.frame = frame + wwid;

    // /sys/block/mmcblk0/device/cid: the card's own register, readable by all.
    std::string cid;
    // Only a disk in an SD slot gets a card mark, and only when its CID line is non-empty.
    if (disk.sdSlot && sysfs.ReadLine(disk.node.sysPath + "/device/cid", &cid) && !cid.empty()) print.marks["card"] = cid;

    std::string ids;
    // Each non-empty id is added as "name=value " to one string, e.g. "table=0c10e000 p1=5A2C-1F0B
    // ", so the udev mark changes when any one id does.
    auto addId = [&ids](const std::string& name, const std::string& value) {
        if (value.empty()) return;
        ids.append(name).append("=").append(value).append(" ");
    };
    addId("table", udevProperty(view, disk.node.dev, "ID_PART_TABLE_UUID"));
    addId("fs", udevProperty(view, disk.node.dev, "ID_FS_UUID"));
    for (const Node& part : disk.partitions)
        addId(std::string("p").append(std::to_string(part.partition)), udevProperty(view, part.dev, "ID_FS_UUID"));
    if (!ids.empty()) print.marks["udev"] = ids;

    uint64_t size = 0;
    // Without a readable disk and its size, the print carries only sysfs and udev marks.
    if (!io || !io->MediumSize(&size)) return print;
    // What is mounted, swap or held may be written under us: its bytes say
    // nothing about which card this is.
    struct Span {
        uint64_t from, to;
    };
    std::vector<Span> busy;
    // A whole disk in use blocks every region below, so no sector mark is taken at all.
    if (view.InUse(disk.node, nullptr)) busy.push_back({0, size});
    for (const Node& part : disk.partitions)
        if (view.InUse(part, nullptr)) busy.push_back({part.start512 * 512, (part.start512 + part.size512) * 512});
    auto region = [&](const std::string& name, uint64_t from, uint64_t length) {
        // Clamps the region to the medium: a start at or past the end gives length 0 and no read.
        // For example, a partition starting 1 KiB before the end reads only that 1 KiB.
        length = std::min(length, size - std::min(from, size));
        if (length == 0) return;
        for (const Span& span : busy)
            if (from < span.to && span.from < from + length) return;
        std::vector<unsigned char> bytes(static_cast<size_t>(length));
        if (!io->ReadAt(from, bytes.data(), bytes.size())) return;
        // A failed read and an all-zero region both leave no mark.
        if (std::all_of(bytes.begin(), bytes.end(), [](unsigned char c) { return c == 0; })) return;
        print.marks[name] = hashOf(bytes);
    };
    region("head", 0, kEndBytes);
    if (size > kEndBytes) region("tail", size - kEndBytes, kEndBytes);
    // Only the first 16 partitions in list order are hashed.
    for (size_t i = 0; i < disk.partitions.size() && i < kPartitionsPrinted; ++i) {
        const Node& part = disk.partitions[i];
        region(std::string("part").append(std::to_string(part.partition)), part.start512 * 512, kPartitionBytes);
    }
    return print;
}

MediumPrint StablePart(const MediumPrint& print) {
    MediumPrint stable;
    stable.frame = print.frame;
    for (const char* kind : {"card", "head", "tail"}) {
        auto mark = print.marks.find(kind);
        if (mark != print.marks.end()) stable.marks.insert(*mark);
    }
    return stable;
}

bool SameMedium(const MediumPrint& earlier, const MediumPrint& now) {
    if (earlier.frame != now.frame) return false;
    bool shared = false;
    for (const auto& mark : now.marks) {
        auto other = earlier.marks.find(mark.first);
        if (other == earlier.marks.end()) continue;
        // A mark kind present in only one print is skipped; any shared kind whose values differ
        // means different media.
        if (other->second != mark.second) return false;
        shared = true;
    }
    // Prints with no mark kind in common are never the same medium, even when their frames are
    // equal.
    return shared;
}

}  // namespace platform::blockdev
