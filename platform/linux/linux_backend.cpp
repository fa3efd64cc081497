/*
 * Maps Windows-style file and device calls onto Linux. A device path, either a physical drive
 * number or a volume letter, is resolved against a fresh BlockView scan to a block node, and then
 * wrapped in a disk handle. Any other path is turned into a host path through its letter's mount
 * point and passed to the posix helpers. One DriveMemory is shared by every scan and handle, so
 * numbers and letters stay put between calls. It also sees each OPEN_EXISTING open of a physical
 * drive, which is how it recognizes a list's sweep.
 */
#include "platform/linux/linux_backend.h"

#include "platform/core/paths.h"
#include "platform/linux/card_opener.h"
#include "platform/linux/disk_handle.h"
#include "platform/linux/direct_disk.h"
#include "platform/linux/posix_files.h"

#include <algorithm>

#include <sys/stat.h>

namespace platform {
namespace {

using blockdev::BlockView;
using blockdev::CardOpener;
using blockdev::DirectDisk;
using blockdev::Disk;
using blockdev::Node;

bool failWith(DWORD code) {
    SetLastError(code);
    return false;
}

// The disk or volume a device path names, as the scan shows it: what a
// handle on it holds on to, and the logical block size of its disk.
bool findTarget(const BlockView& view, const DevicePath& device, DiskTarget* target, uint32_t* blockSize) {
    // A drive number targets the whole disk's node. A letter targets the volume's own node, and
    // its disk stays null when the volume carries a negative disk index.
    const Disk* disk = nullptr;
    const Node* node = nullptr;  // a whole disk
    if (device.kind == DevicePath::PhysicalDrive) {
        // A number whose disk has gone stays empty.
        disk = view.DiskNumbered(device.number);
        node = disk ? &disk->node : nullptr;
        if (!node) return failWith(ERROR_FILE_NOT_FOUND);
        target->nodeName = node->name;
        target->nodePath = view.NodePath(*node);
        target->dev = node->dev;
    } else {
        auto volume = std::find_if(view.Volumes().begin(), view.Volumes().end(), [&](const blockdev::Volume& v) {
            // A volume the scan lists with no node path cannot be opened, so it counts as not
            // found.
            return v.letter == device.letter && !v.nodePath.empty();
        });
        if (volume == view.Volumes().end()) return failWith(ERROR_FILE_NOT_FOUND);
        disk = volume->disk >= 0 ? &view.Disks()[static_cast<size_t>(volume->disk)] : nullptr;
        target->nodeName = volume->nodeName;
        target->nodePath = volume->nodePath;
        target->dev = volume->dev;
        target->volume = true;
    }
    *blockSize = disk ? SysfsBlockSize(view, *disk) : 512;
    if (disk) {
        target->identity = disk->identity;
        target->sysPath = disk->node.sysPath;
        // This decides later whether open grants write access at all.
        target->removable = view.CountsAsRemovable(*disk, nullptr);
    }
    return true;
}

// Not this process's to open (an ordinary user): the handle may still
// answer from sysfs and udev, as long as the node is the one sysfs names.
bool mayAnswerWithoutOpening(const DiskTarget& target) {
    struct stat st;
    // This reads the last error, so it must run straight after the failed open. A regular file
    // passes whatever its device, and a block node must carry the scanned device number unless
    // that number is 0.
    return GetLastError() == ERROR_ACCESS_DENIED && ::stat(target.nodePath.c_str(), &st) == 0 &&
           (S_ISREG(st.st_mode) || (S_ISBLK(st.st_mode) && (target.dev == 0 || st.st_rdev == target.dev)));
}

}  // namespace

LinuxBackend::LinuxBackend(LinuxRoots roots, std::shared_ptr<blockdev::CardOpener> opener)
    : roots_(std::move(roots)),
      memory_(std::make_shared<blockdev::DriveMemory>()),
      opener_(opener ? std::move(opener) : blockdev::MakeSystemCardOpener()) {}

BlockView LinuxBackend::Scan() const { return BlockView::Scan(roots_, memory_.get()); }

std::vector<std::string> LinuxBackend::PhysicalDrives() const {
    std::vector<std::string> names;
    BlockView view = Scan();
    for (const Disk& disk : view.Disks()) {
        // Names are indexed by drive number, and gaps stay empty strings. For example, disks
        // numbered 0 and 2 give three entries with the middle one empty.
        if (names.size() <= static_cast<size_t>(disk.number)) names.resize(static_cast<size_t>(disk.number) + 1);
        names[static_cast<size_t>(disk.number)] = disk.node.name;
    }
    return names;
}

bool LinuxBackend::HostPath(const std::string& path, std::string* hostPath) const {
    char letter = 0;
    std::string rest;
    if (!ParseDosPath(path, &letter, &rest)) {
        *hostPath = path;
        return true;
    }
    const BlockView view = Scan();
    for (const blockdev::Volume& volume : view.Volumes()) {
        // A letter whose volume is not mounted is skipped, so it ends in ERROR_PATH_NOT_FOUND.
        if (volume.letter != letter || volume.mountPoint.empty()) continue;
        std::string base = volume.mountPoint;
        // A slash is added only when it is missing, so "/media/x" becomes "/media/x/" and "/" is
        // not doubled.
        if (base.back() != '/') base += '/';
        *hostPath = base + rest;
        return true;
    }
    return failWith(ERROR_PATH_NOT_FOUND);
}

std::shared_ptr<FileObject> LinuxBackend::CreateFile(const std::string& path, DWORD access, DWORD share,
                                                     DWORD creation, DWORD flags) {
    const DevicePath device = ParseDevicePath(path);
    std::shared_ptr<FileObject> opened = open(device, path, access, share, creation, flags);
    // Only OPEN_EXISTING opens of a physical drive are reported, after the open, so the memory
    // learns whether it succeeded. A failed open still advances the sweep.
    if (device.kind == DevicePath::PhysicalDrive && creation == OPEN_EXISTING)
        memory_->SawDriveOpen(device.number, opened != nullptr);
    return opened;
}

std::shared_ptr<FileObject> LinuxBackend::open(const DevicePath& device, const std::string& path, DWORD access,
                                               DWORD share, DWORD creation, DWORD flags) {
    (void)flags;
    if (device.kind == DevicePath::None) return openFile(path, access, share, creation);
    // A device is never created or truncated, so every other creation mode is refused.
    if (creation != OPEN_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    DiskTarget target;
    uint32_t blockSize = 512;
    if (!findTarget(Scan(), device, &target, &blockSize)) return nullptr;
    // Whatever is asked, a disk that is no card is only ever opened for reading.
    const bool write = (access & GENERIC_WRITE) != 0 && target.removable;
    auto io = DirectDisk::Open(target.nodePath, write, target.dev, blockSize);
    // Without a descriptor, the handle answers from sysfs and udev until a
    // job needs the card, and then asks the opener.
    if (!io && !mayAnswerWithoutOpening(target)) return nullptr;
    SetLastError(ERROR_SUCCESS);
    // The last error is cleared so that a caller does not see the access denial that preceded a
    // descriptorless handle.
    return MakeDiskHandle(roots_, memory_, opener_, std::move(target), std::move(io), access);
}

std::shared_ptr<FileObject> LinuxBackend::openFile(const std::string& path, DWORD access, DWORD share,
                                                   DWORD creation) {
    // A name with a leading double backslash that ParseDevicePath did not recognize is not looked
    // up on the host.
    if (path.rfind("\\\\", 0) == 0) {  // some other device or network name
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    std::string host;
    if (!HostPath(path, &host)) return nullptr;
    return posix::OpenRegularFile(host, access, share, creation);
}

bool LinuxBackend::DeleteFile(const std::string& path) {
    std::string host;
    // Device paths can be neither deleted nor renamed through these calls.
    if (ParseDevicePath(path).kind != DevicePath::None) return failWith(ERROR_ACCESS_DENIED);
    return HostPath(path, &host) && posix::DeleteRegularFile(host);
}

bool LinuxBackend::MoveFile(const std::string& from, const std::string& to, DWORD flags) {
    std::string hostFrom, hostTo;
    if (ParseDevicePath(from).kind != DevicePath::None || ParseDevicePath(to).kind != DevicePath::None)
        return failWith(ERROR_ACCESS_DENIED);
    return HostPath(from, &hostFrom) && HostPath(to, &hostTo) && posix::MoveRegularFile(hostFrom, hostTo, flags);
}

bool LinuxBackend::GetFileAttributes(const std::string& path, WIN32_FILE_ATTRIBUTE_DATA* data) {
    std::string host;
    return HostPath(path, &host) && posix::Attributes(host, data);
}

std::shared_ptr<FindObject> LinuxBackend::FindFirst(const std::string& pattern, WIN32_FIND_DATAA* data) {
    std::string host;
    if (!HostPath(pattern, &host)) return nullptr;
    return posix::FindFirst(host, data);
}

DWORD LinuxBackend::GetLogicalDrives() {
    DWORD mask = 0;
    const BlockView view = Scan();
    // Each present volume sets the bit of its letter, so D: sets bit 3.
    for (const blockdev::Volume& volume : view.Volumes()) mask |= 1u << (volume.letter - 'A');
    return mask;
}

bool LinuxBackend::GetDiskFreeSpace(const std::string& root, ULONGLONG* callerFree, ULONGLONG* total,
                                    ULONGLONG* totalFree) {
    std::string host;
    if (!HostPath(root, &host)) return false;
    struct stat st;
    // A root that is not a directory is measured at its parent folder.
    std::string folder = ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? host : posix::ParentFolder(host);
    return posix::FreeSpace(folder, callerFree, total, totalFree);
}

}  // namespace platform
