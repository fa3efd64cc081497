#include "tools/probe/probe.h"

#include "platform/linux/direct_disk.h"
#include "platform/linux/linux_backend.h"
#include "platform/linux/medium_print.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include <unistd.h>

namespace probe {
namespace {

using platform::blockdev::BlockView;
using platform::blockdev::Disk;
using platform::blockdev::Volume;

constexpr int kListedDrives = platform::blockdev::DriveMemory::kListedDrives;

std::string sizeText(uint64_t bytes) {
    char text[32];
    if (bytes >= (1ull << 30))
        std::snprintf(text, sizeof text, "%.2f GiB", (double)bytes / (1ull << 30));
    else
        std::snprintf(text, sizeof text, "%.2f MiB", (double)bytes / (1ull << 20));
    return text;
}

// How a job tells the medium in the drive from another card put in after
// the list was made: the kernel's diskseq, else what the medium's print
// holds; a medium nothing tells apart takes no job.
std::string mediumText(const BlockView& view, const Disk& disk) {
    if (disk.diskseq) return "diskseq " + std::to_string(disk.diskseq);
    uint64_t blockSize = 512;
    view.SysfsFolder().ReadNumber(disk.node.sysPath + "/queue/logical_block_size", &blockSize);
    auto io = platform::blockdev::DirectDisk::Open(view.NodePath(disk.node), false, disk.node.dev,
                                                   static_cast<uint32_t>(blockSize));
    const auto print = platform::blockdev::TakePrint(view, disk, io.get());
    std::string known;
    bool partitions = false;
    for (const auto& mark : print.marks) {
        const std::string& kind = mark.first;
        if (kind.rfind("part", 0) == 0) {
            if (partitions) continue;
            partitions = true;
        }
        known += known.empty() ? "" : ", ";
        known += kind == "card"   ? "the SD card's CID"
                 : kind == "head" ? "its first sectors"
                 : kind == "tail" ? "its last sectors"
                 : kind == "udev" ? "udev's ids"
                                  : "its partitions' first sectors";
    }
    if (known.empty())
        return std::string("no diskseq, and nothing tells it from another card of its size") +
               (io ? "" : " (it cannot be read)") + ": no job runs on it";
    return "no diskseq; known by " + known;
}

// Opened for reading only: the probe never writes.
HANDLE openForReading(const std::string& path) {
    return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                       nullptr);
}

// The Signature a drive or a volume answers; 0xFFFFFFFF when none.
DWORD signatureOf(const std::string& path) {
    HANDLE h = openForReading(path);
    if (h == INVALID_HANDLE_VALUE) return 0xFFFFFFFF;
    std::vector<BYTE> buffer(680, 0);
    DRIVE_LAYOUT_INFORMATION head{};
    head.Signature = 0xFFFFFFFF;
    std::memcpy(buffer.data(), &head, 8);
    DWORD returned = 0;
    DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_LAYOUT, nullptr, 0, buffer.data(), (DWORD)buffer.size(), &returned,
                    nullptr);
    CloseHandle(h);
    std::memcpy(&head, buffer.data(), 8);
    return head.Signature;
}

// The drive list's rows, made as the dialog makes them: drives 0 to 9 whose
// geometry says removable, each under the first letter whose volume answers
// the same Signature and is not taken yet.
void driveList(std::ostringstream& out) {
    std::vector<char> taken;
    out << "Drive list (what Corvane shows)\n";
    int rows = 0;
    for (int n = 0; n < kListedDrives; ++n) {
        const std::string path = "\\\\.\\PhysicalDrive" + std::to_string(n);
        HANDLE h = openForReading(path);
        if (h == INVALID_HANDLE_VALUE) continue;
        DISK_GEOMETRY g{};
        DWORD returned = 0;
        const bool known =
            DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &g, sizeof g, &returned, nullptr) != FALSE;
        CloseHandle(h);
        if (!known) {
            out << "  drive " << n << ": not listed: no medium, or its size cannot be read\n";
            continue;
        }
        if (g.MediaType != RemovableMedia) continue;
        const DWORD signature = signatureOf(path);
        char letter = 0;
        const DWORD letters = GetLogicalDrives();
        for (int i = 2; i < 26 && !letter; ++i) {
            const char l = (char)('A' + i);
            if (!(letters & (1u << i)) || std::find(taken.begin(), taken.end(), l) != taken.end()) continue;
            const DWORD volume = signatureOf(std::string("\\\\.\\") + l + ":");
            if (volume != 0xFFFFFFFF && volume == signature) letter = l;
        }
        if (!letter) {
            out << "  drive " << n << ": not listed: a card, but no volume with a letter lies on it\n";
            continue;
        }
        taken.push_back(letter);
        out << "  " << letter << " Drive   drive " << n << "\n";
        ++rows;
    }
    if (rows == 0) out << "  (empty: no card found)\n";
}

// Each mount of the disk and its partitions, and whether a job's start would
// unmount them (it never does so here): only a card's, only when nothing
// else holds it, and then each unless it is busy.
void mountsText(std::ostream& out, const BlockView& view, const Disk& disk, bool jobUnmounts) {
    std::vector<std::string> mounts;
    auto add = [&](const platform::blockdev::Node& node) {
        for (const std::string& point : view.MountPointsOf(node)) mounts.push_back(node.name + " at " + point);
    };
    add(disk.node);
    for (const auto& part : disk.partitions) add(part);
    if (mounts.empty()) return;
    out << "      mounted:";
    for (size_t i = 0; i < mounts.size(); ++i) out << (i ? ", " : " ") << mounts[i];
    out << "\n";
    if (!jobUnmounts)
        out << "      a job unmounts them: no (" << (view.CountsAsRemovable(disk, nullptr) ? "in use" : "no card")
            << ")\n";
    else
        out << "      a job unmounts them: yes, "
            << (::geteuid() == 0 ? "with umount2" : "through udisks2") << ", unless a program has a file open there\n";
}

}  // namespace

std::string Report(const platform::LinuxRoots& roots, std::shared_ptr<platform::blockdev::CardOpener> opener) {
    if (!opener) opener = platform::blockdev::MakeSystemCardOpener();
    auto backend = std::make_shared<platform::LinuxBackend>(roots, opener);
    platform::SetBackend(backend);
    const BlockView view = backend->Scan();
    std::ostringstream out;

    out << "Physical drives\n";
    if (view.Disks().empty()) out << "  (none: no entry of " << roots.sysBlock << " has a device behind it)\n";
    for (const Disk& disk : view.Disks()) {
        std::string removableWhy, useWhy;
        const bool removable = view.CountsAsRemovable(disk, &removableWhy);
        // A card's mount alone is not "in use": a job's start unmounts it.
        const bool inUse = removable ? view.DiskBlocked(disk, &useWhy) : view.DiskInUse(disk, &useWhy);
        out << "  drive " << disk.number << "  " << view.NodePath(disk.node) << "  "
            << (disk.size512 ? sizeText(disk.size512 * 512) : "no medium") << "\n";
        out << "      card: " << (removable ? "yes" : "no") << " (" << removableWhy << ")\n";
        out << "      in use: " << (inUse ? "yes (" + useWhy + ")" : "no") << "\n";
        mountsText(out, view, disk, removable && !inUse);
        if (disk.size512) out << "      medium: " << mediumText(view, disk) << "\n";
        // Only a card is ever opened for a job; asked as a restore would.
        if (removable) {
            std::string why;
            const auto route = opener->Reach({view.NodePath(disk.node), disk.node.dev, true}, &why);
            const char* how = route == platform::blockdev::CardRoute::Direct    ? "directly"
                              : route == platform::blockdev::CardRoute::Service ? "through udisks2"
                                                                                : "not at all";
            out << "      a job opens it: " << how << " (" << why << ")\n";
        }
        if (disk.number >= kListedDrives) out << "      never looked at: the drive list takes drives 0 to 9\n";
    }

    out << "Volumes\n";
    if (view.Volumes().empty()) out << "  (none)\n";
    for (const Volume& volume : view.Volumes()) {
        out << "  " << volume.letter << ":  " << (volume.nodePath.empty() ? "(no node)" : volume.nodePath);
        if (volume.disk >= 0) out << "  on drive " << view.Disks()[(size_t)volume.disk].number;
        out << "  " << (volume.mountPoint.empty() ? "not mounted" : "mounted at " + volume.mountPoint) << "\n";
    }

    driveList(out);
    platform::SetBackend(nullptr);
    return out.str();
}

}  // namespace probe
