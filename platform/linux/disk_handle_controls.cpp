#include "platform/linux/disk_handle.h"

#include "platform/core/disk_layout.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>

namespace platform {

using blockdev::BlockView;
using blockdev::CardRoute;
using blockdev::Disk;
using blockdev::Node;

namespace {

bool failWith(DWORD code) {
    SetLastError(code);
    return false;
}

// udev's entry for a device: /run/udev/data/b8:16.
std::string udevEntry(dev_t dev) {
    std::string entry = "b";
    entry += std::to_string(major(dev));
    entry += ':';
    entry += std::to_string(minor(dev));
    return entry;
}

// A hexadecimal field of udev's database ("8c0f1d8e", "0x83").
bool udevHex(const blockdev::Sysfs& udev, const Node& node, const char* key, uint32_t* value) {
    std::string text;
    if (node.dev == 0 || !udev.ReadField(udevEntry(node.dev), key, &text) || text.empty() || text.size() > 10)
        return false;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &end, 16);
    if (*end != 0) return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

// The MBR's disk signature as udev's probe of the disk found it: the
// partition table's id of a "dos" table. No disk is opened for it.
DWORD udevSignature(const blockdev::Sysfs& udev, const Node& node) {
    std::string type;
    uint32_t id = 0;
    if (node.dev == 0 || !udev.ReadField(udevEntry(node.dev), "E:ID_PART_TABLE_TYPE", &type) || type != "dos" ||
        !udevHex(udev, node, "E:ID_PART_TABLE_UUID", &id))
        return 0;
    return id;
}

// A number that tells the disks present apart, for the layout's Signature:
// the MBR's own (as udev read it) where it is set and no other disk present
// has it, else one made from the disk's identity. Computed over all disks
// at once, so that a disk and the volumes on it always answer the same value.
std::vector<DWORD> signatures(const BlockView& view, const blockdev::Sysfs& udev) {
    const std::vector<Disk>& disks = view.Disks();
    std::vector<DWORD> own(disks.size(), 0);
    for (size_t i = 0; i < disks.size(); ++i) own[i] = udevSignature(udev, disks[i].node);
    std::vector<DWORD> result(disks.size(), 0);
    std::vector<bool> settled(disks.size(), false);
    std::vector<DWORD> used;
    for (size_t i = 0; i < disks.size(); ++i) {
        if (own[i] == 0 || own[i] == 0xFFFFFFFF || std::count(own.begin(), own.end(), own[i]) != 1) continue;
        result[i] = own[i];
        settled[i] = true;
        used.push_back(own[i]);
    }
    for (size_t i = 0; i < disks.size(); ++i) {
        if (settled[i]) continue;
        DWORD value = 2166136261u;  // FNV-1a
        for (unsigned char c : disks[i].identity) value = (value ^ c) * 16777619u;
        while (value == 0 || value == 0xFFFFFFFF || std::find(used.begin(), used.end(), value) != used.end()) ++value;
        result[i] = value;
        used.push_back(value);
    }
    return result;
}

}  // namespace

bool DiskHandle::Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) {
    std::lock_guard<std::mutex> guard(lock_);
    *returned = 0;
    switch (code) {
        case IOCTL_DISK_GET_DRIVE_GEOMETRY: return geometry(out, outSize, returned);
        case IOCTL_DISK_GET_DRIVE_LAYOUT: return layout(out, outSize, returned);
        case IOCTL_STORAGE_CHECK_VERIFY: return checkVerify(out, outSize, returned);
        case IOCTL_STORAGE_CHECK_VERIFY2: return checkVerifyQuick(out, outSize, returned);
        case IOCTL_DISK_GET_LENGTH_INFO: return lengthInfo(out, outSize, returned);
        case IOCTL_STORAGE_GET_DEVICE_NUMBER: return deviceNumber(out, outSize, returned);
        case IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS: return diskExtents(out, outSize, returned);
        case FSCTL_LOCK_VOLUME: return lock();
        case FSCTL_UNLOCK_VOLUME: return unlock();
        case FSCTL_DISMOUNT_VOLUME: return dismount();
        case IOCTL_STORAGE_MEDIA_REMOVAL: return mediaRemoval(in, inSize);
        case IOCTL_STORAGE_EJECT_MEDIA: return eject();
        default: return failWith(ERROR_INVALID_FUNCTION);
    }
}

bool DiskHandle::geometry(void* out, DWORD outSize, DWORD* returned) {
    if (outSize < sizeof(DISK_GEOMETRY)) return failWith(ERROR_INSUFFICIENT_BUFFER);
    if (!out) return failWith(ERROR_INVALID_PARAMETER);
    Medium m(scan());
    if (!diskMedium(&m)) return false;
    // The system's own disk is never offered as a card.
    const DISK_GEOMETRY g = WholeMediumGeometry(m.size / m.blockSize, m.blockSize,
                                                m.view.CountsAsRemovable(*m.disk, nullptr) ? RemovableMedia : FixedMedia);
    std::memcpy(out, &g, sizeof g);
    *returned = sizeof g;
    return true;
}

bool DiskHandle::layout(void* out, DWORD outSize, DWORD* returned) {
    const DWORD header = offsetof(DRIVE_LAYOUT_INFORMATION, PartitionEntry);
    if (outSize < header) return failWith(ERROR_INSUFFICIENT_BUFFER);
    if (!out) return failWith(ERROR_INVALID_PARAMETER);
    Medium m(scan());
    if (!diskMedium(&m)) return false;
    const Disk* disk = m.disk;
    const uint32_t blockSize = m.blockSize;
    const blockdev::Sysfs udev(roots_.udevData);
    const DWORD signature = signatures(m.view, udev)[static_cast<size_t>(disk - m.view.Disks().data())];
    const DWORD room = (outSize - header) / sizeof(PARTITION_INFORMATION);
    const DWORD count = std::min<DWORD>(room, static_cast<DWORD>(disk->partitions.size()));
    unsigned char* bytes = static_cast<unsigned char*>(out);
    std::memset(bytes, 0, header + count * sizeof(PARTITION_INFORMATION));
    std::memcpy(bytes, &count, sizeof count);
    std::memcpy(bytes + sizeof count, &signature, sizeof signature);
    for (DWORD i = 0; i < count; ++i) {
        const Node& part = disk->partitions[i];
        PARTITION_INFORMATION entry;
        std::memset(&entry, 0, sizeof entry);
        entry.StartingOffset.QuadPart = static_cast<LONGLONG>(part.start512 * 512);
        entry.PartitionLength.QuadPart = static_cast<LONGLONG>(part.size512 * 512);
        entry.HiddenSectors = static_cast<DWORD>(part.start512 * 512 / blockSize);
        entry.PartitionNumber = part.partition;
        // An MBR entry's type and boot flag, as udev read them.
        std::string scheme;
        uint32_t type = 0, flags = 0;
        if (part.dev != 0 && udev.ReadField(udevEntry(part.dev), "E:ID_PART_ENTRY_SCHEME", &scheme) &&
            scheme == "dos") {
            if (udevHex(udev, part, "E:ID_PART_ENTRY_TYPE", &type)) entry.PartitionType = static_cast<BYTE>(type);
            entry.BootIndicator = udevHex(udev, part, "E:ID_PART_ENTRY_FLAGS", &flags) && (flags & 0x80) != 0;
        }
        entry.RecognizedPartition = TRUE;
        std::memcpy(bytes + header + i * sizeof entry, &entry, sizeof entry);
    }
    *returned = header + count * static_cast<DWORD>(sizeof(PARTITION_INFORMATION));
    return true;
}

// The whole disk's medium, in bytes and logical blocks: this handle's
// descriptor where it has one, else what sysfs says (the same numbers,
// and no disk opened for them).
bool DiskHandle::diskMedium(Medium* m) {
    m->disk = target_.identity.empty() ? nullptr : findDisk(m->view, target_.identity);
    if (!m->disk) return failWith(target_.volume && target_.identity.empty() ? ERROR_INVALID_FUNCTION : ERROR_NOT_READY);
    if (!sameMedium()) return false;
    if (!target_.volume && io_) {
        m->blockSize = io_->BlockSize();
        return io_->MediumSize(&m->size);
    }
    m->blockSize = SysfsBlockSize(m->view, *m->disk);
    m->size = m->disk->size512 * 512 - m->disk->size512 * 512 % m->blockSize;
    return m->size > 0 || failWith(ERROR_NOT_READY);
}

// The medium change count: the low half of the medium's sequence number,
// so that a new card in the same reader answers another count. Without
// one, the count the memory gives the medium's print: the same for as
// long as the reader holds that medium, another for any other; and no
// count at all (ERROR_NOT_SUPPORTED) where the print tells nothing.
bool DiskHandle::checkVerify(void* out, DWORD outSize, DWORD* returned) {
    if (!sameMedium()) return false;
    uint64_t size = 0;
    if (!mediumSize(&size)) return false;
    uint32_t printed = 0;
    if (!seqKnown_ && !printedCount(&printed)) return failWith(ERROR_NOT_SUPPORTED);
    if (out && outSize >= sizeof(DWORD)) {
        const DWORD count = seqKnown_ ? static_cast<DWORD>(seq_) : printed;
        std::memcpy(out, &count, sizeof count);
        *returned = sizeof count;
    }
    return true;
}

// The check a job makes before every request: cheap, since the handle is
// pinned to its medium. The count comes with it where the kernel's
// sequence number gives one; without it, the claim's print keeps the
// transfers to the medium it was taken of.
bool DiskHandle::checkVerifyQuick(void* out, DWORD outSize, DWORD* returned) {
    if (!sameMedium() || !knownMedium()) return false;
    if (seqKnown_ && out && outSize >= sizeof(DWORD)) {
        const DWORD count = static_cast<DWORD>(seq_);
        std::memcpy(out, &count, sizeof count);
        *returned = sizeof count;
    }
    return true;
}

bool DiskHandle::lengthInfo(void* out, DWORD outSize, DWORD* returned) {
    if (!out || outSize < sizeof(GET_LENGTH_INFORMATION)) return failWith(ERROR_INSUFFICIENT_BUFFER);
    uint64_t size = 0;
    if (!sameMedium() || !mediumSize(&size)) return false;
    GET_LENGTH_INFORMATION length{};
    length.Length.QuadPart = static_cast<LONGLONG>(size);
    std::memcpy(out, &length, sizeof length);
    *returned = sizeof length;
    return true;
}

// The disk's number, as "\\.\PhysicalDriveN" names it.
bool DiskHandle::deviceNumber(void* out, DWORD outSize, DWORD* returned) {
    if (!out || outSize < sizeof(STORAGE_DEVICE_NUMBER)) return failWith(ERROR_INSUFFICIENT_BUFFER);
    BlockView view = scan();
    const Disk* disk = target_.identity.empty() ? nullptr : findDisk(view, target_.identity);
    if (!disk) return failWith(ERROR_NOT_READY);
    STORAGE_DEVICE_NUMBER number{};
    number.DeviceType = FILE_DEVICE_DISK;
    number.DeviceNumber = static_cast<DWORD>(disk->number);
    number.PartitionNumber = 0;
    if (target_.volume)
        for (const Node& part : disk->partitions)
            if (part.name == target_.nodeName) number.PartitionNumber = part.partition;
    std::memcpy(out, &number, sizeof number);
    *returned = sizeof number;
    return true;
}

// A volume lies on one disk: the whole disk, or one partition of it.
bool DiskHandle::diskExtents(void* out, DWORD outSize, DWORD* returned) {
    if (!target_.volume) return failWith(ERROR_INVALID_FUNCTION);
    if (!out || outSize < sizeof(VOLUME_DISK_EXTENTS)) return failWith(ERROR_INSUFFICIENT_BUFFER);
    BlockView view = scan();
    const Disk* disk = target_.identity.empty() ? nullptr : findDisk(view, target_.identity);
    if (!disk) return failWith(ERROR_INVALID_FUNCTION);
    VOLUME_DISK_EXTENTS extents{};
    extents.NumberOfDiskExtents = 1;
    extents.Extents[0].DiskNumber = static_cast<DWORD>(disk->number);
    uint64_t size = 0;
    mediumSize(&size);
    extents.Extents[0].ExtentLength.QuadPart = static_cast<LONGLONG>(size);
    for (const Node& part : disk->partitions) {
        if (part.name != target_.nodeName) continue;
        extents.Extents[0].StartingOffset.QuadPart = static_cast<LONGLONG>(part.start512 * 512);
        extents.Extents[0].ExtentLength.QuadPart = static_cast<LONGLONG>(part.size512 * 512);
    }
    std::memcpy(out, &extents, sizeof extents);
    *returned = sizeof extents;
    return true;
}

bool DiskHandle::dismount() {
    if (!canWrite_) return failWith(ERROR_ACCESS_DENIED);
    // Drop the cached blocks and have the partitions read anew.
    // Through the claim when there is one: the kernel refuses a
    // rescan to anyone but the holder of an exclusive open. The
    // service's descriptor may do neither: the service rescans
    // once the claim is let go.
    if (route_ == CardRoute::Service || !io_) {
        rescanWanted_ = route_ == CardRoute::Service;
        return true;
    }
    int fd = claim_.Fd() >= 0 ? claim_.Fd() : io_->Fd();
    ::ioctl(fd, BLKFLSBUF, 0);
    ::ioctl(fd, BLKRRPART, 0);
    return true;
}

bool DiskHandle::mediaRemoval(const void* in, DWORD inSize) {
    if (!in || inSize < sizeof(PREVENT_MEDIA_REMOVAL)) return failWith(ERROR_INVALID_PARAMETER);
    // A read-only descriptor may not send it: as where unsupported.
    if (!io_) return true;
    return scsi(blockdev::ScsiPreventRemoval(io_->Fd(), static_cast<const BYTE*>(in)[0] != 0));
}

// SG_IO where the descriptor may send it; the service's eject where a
// descriptor of the service's may not, or where the drive refused it: a
// read-only descriptor may not allow the removal the kernel prevented
// when the card was opened, and the service may. Never a power-off.
bool DiskHandle::eject() {
    blockdev::ScsiResult result = blockdev::ScsiResult::Unsupported;
    if (io_) {
        result = blockdev::ScsiEject(io_->Fd());
        ejected_ = result == blockdev::ScsiResult::Done;
    }
    if (route_ != CardRoute::Service || result == blockdev::ScsiResult::Done ||
        result == blockdev::ScsiResult::Unsupported)
        return scsi(result);
    // eject(1), which the service runs, wants the card to itself: the
    // job is over, and its claim goes first. Once it has, the desktop's
    // automounter may mount what the job wrote; that holds nothing of
    // the user's yet, and goes before the eject (once more, should it
    // come back before the eject).
    dropDescriptor();
    for (int round = 0; round < 2 && !ejected_; ++round) {
        if (mountedNow()) unmountTarget();
        ejected_ = opener_->Eject(request(false));
    }
    return ejected_ || failWith(ERROR_NOT_READY);
}

}  // namespace platform
