#include "platform/linux/disk_handle.h"

#include "platform/core/disk_layout.h"
#include "platform/linux/card_claim.h"
#include "platform/linux/card_opener.h"
#include "platform/linux/card_unmount.h"
#include "platform/linux/direct_disk.h"
#include "platform/linux/medium_print.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform {
namespace {

using blockdev::BlockView;
using blockdev::CardOpener;
using blockdev::CardRoute;
using blockdev::DirectDisk;
using blockdev::Disk;
using blockdev::Node;

// Unlocking a handle that holds no lock.
constexpr DWORD kErrorNotLocked = 158;

#ifndef BLKGETDISKSEQ
#define BLKGETDISKSEQ _IOR(0x12, 128, __u64)
#endif

bool failWith(DWORD code) {
    SetLastError(code);
    return false;
}

// The disk of a handle, by what it was known as when the handle was opened:
// a disk of the same name in another reader is another disk.
const Disk* findDisk(const BlockView& view, const std::string& identity) {
    for (const Disk& disk : view.Disks())
        if (disk.identity == identity) return &disk;
    return nullptr;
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

const Node* findNode(const BlockView& view, const std::string& name) {
    for (const Disk& disk : view.Disks()) {
        if (disk.node.name == name) return &disk.node;
        for (const Node& part : disk.partitions)
            if (part.name == name) return &part;
    }
    return nullptr;
}

// A whole disk or one volume on it, opened for raw transfers.
class DiskHandle : public FileObject {
public:
    // io is null when the kernel would not let this process open the node:
    // then the queries answer from sysfs and udev's database, and the first
    // transfer asks the opener for the job's descriptor.
    DiskHandle(LinuxRoots roots, std::shared_ptr<blockdev::DriveMemory> memory, std::shared_ptr<CardOpener> opener,
               DiskTarget target, std::unique_ptr<DirectDisk> io, DWORD access)
        : roots_(std::move(roots)),
          memory_(std::move(memory)),
          opener_(std::move(opener)),
          target_(std::move(target)),
          io_(std::move(io)),
          canRead_((access & GENERIC_READ) != 0),
          canWrite_((access & GENERIC_WRITE) != 0 && target_.removable),
          claim_(memory_, target_.identity, !target_.volume) {
        seq_ = currentSeq(&seqKnown_);
    }

    ~DiskHandle() override { closeDescriptor(); }

    bool Read(void* buffer, DWORD length, DWORD* done) override {
        std::lock_guard<std::mutex> guard(lock_);
        if (!canRead_) return failWith(ERROR_ACCESS_DENIED);
        if (!sameMedium() || !ensureOpen(false) || !knownMedium()) return false;
        uint64_t size = 0;
        if (!io_->MediumSize(&size)) return false;
        DWORD count = position_ >= size ? 0 : static_cast<DWORD>(std::min<uint64_t>(length, size - position_));
        if (!io_->ReadAt(position_, buffer, count)) return false;
        position_ += count;
        *done = count;
        return true;
    }

    bool Write(const void* buffer, DWORD length, DWORD* done) override {
        std::lock_guard<std::mutex> guard(lock_);
        if (!canWrite_) return failWith(ERROR_ACCESS_DENIED);
        if (!sameMedium() || !ensureOpen(true)) return false;
        if (!io_->Writable()) return failWith(ERROR_ACCESS_DENIED);
        if (!knownMedium()) return false;
        uint64_t size = 0;
        if (!io_->MediumSize(&size)) return false;
        DWORD count = position_ >= size ? 0 : static_cast<DWORD>(std::min<uint64_t>(length, size - position_));
        claim_.medium.wrote = true;
        if (!io_->WriteAt(position_, buffer, count)) return false;
        position_ += count;
        *done = count;
        return true;
    }

    bool Seek(LONGLONG distance, DWORD method, ULONGLONG* newPosition) override {
        std::lock_guard<std::mutex> guard(lock_);
        LONGLONG base = 0;
        if (method == FILE_CURRENT) {
            base = static_cast<LONGLONG>(position_);
        } else if (method == FILE_END) {
            uint64_t size = 0;
            if (!mediumSize(&size)) return false;
            base = static_cast<LONGLONG>(size);
        } else if (method != FILE_BEGIN) {
            return failWith(ERROR_INVALID_PARAMETER);
        }
        if (distance < 0 && base + distance < 0) return failWith(ERROR_NEGATIVE_SEEK);
        position_ = static_cast<uint64_t>(base + distance);
        *newPosition = position_;
        return true;
    }

    bool Flush() override {
        std::lock_guard<std::mutex> guard(lock_);
        // Nothing was written through a handle that never opened the card.
        return sameMedium() && (!io_ || io_->Sync());
    }

    bool Size(ULONGLONG* size) override {
        std::lock_guard<std::mutex> guard(lock_);
        uint64_t bytes = 0;
        if (!sameMedium() || !mediumSize(&bytes)) return false;
        *size = bytes;
        return true;
    }

    bool Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) override {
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
            case FSCTL_UNLOCK_VOLUME:
                if (!claim_.Locked()) return failWith(kErrorNotLocked);
                release();
                return true;
            case FSCTL_DISMOUNT_VOLUME: {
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
            case IOCTL_STORAGE_MEDIA_REMOVAL:
                if (!in || inSize < sizeof(PREVENT_MEDIA_REMOVAL)) return failWith(ERROR_INVALID_PARAMETER);
                // A read-only descriptor may not send it: as where unsupported.
                if (!io_) return true;
                return scsi(blockdev::ScsiPreventRemoval(io_->Fd(), static_cast<const BYTE*>(in)[0] != 0));
            case IOCTL_STORAGE_EJECT_MEDIA: return eject();
            default: return failWith(ERROR_INVALID_FUNCTION);
        }
    }

private:
    static bool scsi(blockdev::ScsiResult result) { return result != blockdev::ScsiResult::Failed; }

    blockdev::CardRequest request(bool write) const { return {target_.nodePath, target_.dev, write}; }

    // The job's descriptor, had from the opener when this handle has none
    // yet (or only a read-only one and must now write). Only a card is ever
    // asked for: the removable rule is ours, not the service's.
    bool ensureOpen(bool write) {
        if (io_ && claim_.State() == blockdev::ClaimState::Soft) return firmClaim();
        if (io_ && (!write || io_->Writable() || route_ != CardRoute::Service)) return true;
        if (target_.volume || target_.identity.empty()) return failWith(ERROR_ACCESS_DENIED);
        BlockView view = scan();
        const Disk* disk = findDisk(view, target_.identity);
        if (!disk) return failWith(ERROR_NOT_READY);
        if (!target_.removable || !view.CountsAsRemovable(*disk, nullptr)) return failWith(ERROR_ACCESS_DENIED);
        // A restore after a read through a read-only descriptor: the claim
        // passes from the one descriptor to the other.
        if (io_) dropDescriptor();
        blockdev::OpenedCard card = openThroughOpener(write);
        if (card.fd < 0) return false;
        io_ = DirectDisk::Adopt(card.fd, target_.dev, SysfsBlockSize(view, *disk));
        if (!io_) return false;
        route_ = card.route;
        // The descriptor is exclusive: it is the claim too.
        if (!claim_.JobIoOpened()) {
            dropDescriptor();
            return failWith(ERROR_ACCESS_DENIED);
        }
        if (!sameMedium()) {
            dropDescriptor();
            return false;
        }
        if (!claim_.medium.known) noteClaimedMedium();
        return true;
    }

    // The job's descriptor, exclusive, right after the card's file systems
    // were unmounted; once more should one have been mounted again meanwhile.
    blockdev::OpenedCard openThroughOpener(bool write) {
        blockdev::OpenedCard card;
        for (int round = 0; round < 2 && card.fd < 0; ++round) {
            if (round > 0 && (GetLastError() != ERROR_SHARING_VIOLATION || !mountedNow())) break;
            if (mountedNow() && !unmountTarget()) {
                SetLastError(ERROR_SHARING_VIOLATION);
                break;
            }
            card = opener_->Open(request(write));
        }
        return card;
    }

    void dropDescriptor() {
        io_.reset();
        if (claim_.ByJobIo()) claim_.JobIoDropped();
    }

    // SG_IO where the descriptor may send it; the service's eject where a
    // descriptor of the service's may not, or where the drive refused it: a
    // read-only descriptor may not allow the removal the kernel prevented
    // when the card was opened, and the service may. Never a power-off.
    bool eject() {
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

    // The medium's size: the descriptor's where there is one, else sysfs's.
    bool mediumSize(uint64_t* size) const {
        if (io_) return io_->MediumSize(size);
        blockdev::Sysfs sysfs(roots_.sysBlock);
        uint64_t sectors = 0, block = 0;
        if (!sysfs.ReadNumber(target_.sysPath + "/size", &sectors) || sectors == 0) return failWith(ERROR_NOT_READY);
        if (!sysfs.ReadNumber(target_.sysPath + "/queue/logical_block_size", &block) || block < 512) block = 512;
        *size = sectors * 512 - sectors * 512 % block;
        return *size > 0 || failWith(ERROR_NOT_READY);
    }

    BlockView scan() const { return BlockView::Scan(roots_, memory_.get()); }

    // The medium's sequence number: the kernel's own for a block device,
    // sysfs "diskseq" for a stand-in; known is false where neither says
    // (a kernel before diskseq), and a stand-in that has left sysfs says
    // nothing any more.
    uint64_t currentSeq(bool* known) const {
        uint64_t seq = 0;
        *known = true;
        if (io_ && io_->IsBlockDevice() && ::ioctl(io_->Fd(), BLKGETDISKSEQ, &seq) == 0) return seq;
        if (blockdev::Sysfs(roots_.sysBlock).ReadNumber(target_.sysPath + "/diskseq", &seq)) return seq;
        *known = false;
        return 0;
    }

    // The medium is still the one this handle was opened on.
    bool sameMedium() const {
        bool known = false;
        const uint64_t seq = currentSeq(&known);
        if (known != seqKnown_ || seq != seq_) return failWith(ERROR_MEDIA_CHANGED);
        return true;
    }

    // Bytes move only to and from a medium known to be the one the job was
    // set up for: by diskseq, or without it by the print taken when the
    // claim was, and a size that has not changed since.
    bool knownMedium() const {
        if (seqKnown_) return true;
        if (!claim_.medium.known) return failWith(ERROR_NOT_SUPPORTED);
        uint64_t size = 0;
        if (mediumSize(&size) && size != claim_.medium.size) return failWith(ERROR_MEDIA_CHANGED);
        return true;
    }

    // The print of the whole disk's medium now: through this handle for a
    // drive, a read-only open of the holding disk for a volume.
    bool printNow(blockdev::MediumPrint* print) const {
        BlockView view = scan();
        const Disk* disk = target_.identity.empty() ? nullptr : findDisk(view, target_.identity);
        if (!disk) return false;
        std::unique_ptr<DirectDisk> whole;
        if (target_.volume)
            whole = DirectDisk::Open(view.NodePath(disk->node), false, disk->node.dev, SysfsBlockSize(view, *disk));
        *print = blockdev::TakePrint(view, *disk, target_.volume ? whole.get() : io_.get());
        return true;
    }

    // Without diskseq: the count of the medium the disk holds now, as the
    // memory's record of it answers; false when it cannot be told apart.
    bool printedCount(uint32_t* count) const {
        blockdev::MediumPrint print;
        return printNow(&print) && memory_->MediumCount(target_.identity, print, count);
    }

    // Lets go of the lock, and of what was known of the medium claimed.
    void release() {
        const blockdev::ClaimedMedium& medium = claim_.medium;
        if (claim_.State() == blockdev::ClaimState::Exclusive) {
            // What this claim wrote is the same medium still: its record
            // follows, or the next job on it would take it for another card.
            blockdev::MediumPrint print;
            if (medium.wrote && !seqKnown_ && medium.known && printNow(&print))
                memory_->MediumRewritten(target_.identity, medium.count, blockdev::StablePart(print));
        }
        if (claim_.Locked()) claim_.Unlock();
        claim_.medium = {};
    }

    // The service's descriptor is the claim: it ends with the handle, and
    // only then may the service have the partitions read anew.
    void closeDescriptor() {
        release();
        const bool rescan = rescanWanted_ && !ejected_;
        dropDescriptor();
        if (rescan) opener_->Rescan(request(false));
    }

    bool lengthInfo(void* out, DWORD outSize, DWORD* returned) {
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
    bool deviceNumber(void* out, DWORD outSize, DWORD* returned) {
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
    bool diskExtents(void* out, DWORD outSize, DWORD* returned) {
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

    // The whole disk's medium, in bytes and logical blocks: this handle's
    // descriptor where it has one, else what sysfs says (the same numbers,
    // and no disk opened for them).
    bool diskMedium(const BlockView& view, const Disk** disk, uint64_t* size, uint32_t* blockSize) {
        *disk = target_.identity.empty() ? nullptr : findDisk(view, target_.identity);
        if (!*disk) return failWith(target_.volume && target_.identity.empty() ? ERROR_INVALID_FUNCTION : ERROR_NOT_READY);
        if (!sameMedium()) return false;
        if (!target_.volume && io_) {
            *blockSize = io_->BlockSize();
            return io_->MediumSize(size);
        }
        *blockSize = SysfsBlockSize(view, **disk);
        *size = (*disk)->size512 * 512 - (*disk)->size512 * 512 % *blockSize;
        return *size > 0 || failWith(ERROR_NOT_READY);
    }

    bool geometry(void* out, DWORD outSize, DWORD* returned) {
        if (outSize < sizeof(DISK_GEOMETRY)) return failWith(ERROR_INSUFFICIENT_BUFFER);
        if (!out) return failWith(ERROR_INVALID_PARAMETER);
        BlockView view = scan();
        const Disk* disk = nullptr;
        uint64_t size = 0;
        uint32_t blockSize = 512;
        if (!diskMedium(view, &disk, &size, &blockSize)) return false;
        // The system's own disk is never offered as a card.
        const DISK_GEOMETRY g = WholeMediumGeometry(size / blockSize, blockSize,
                                                    view.CountsAsRemovable(*disk, nullptr) ? RemovableMedia : FixedMedia);
        std::memcpy(out, &g, sizeof g);
        *returned = sizeof g;
        return true;
    }

    bool layout(void* out, DWORD outSize, DWORD* returned) {
        const DWORD header = offsetof(DRIVE_LAYOUT_INFORMATION, PartitionEntry);
        if (outSize < header) return failWith(ERROR_INSUFFICIENT_BUFFER);
        if (!out) return failWith(ERROR_INVALID_PARAMETER);
        BlockView view = scan();
        const Disk* disk = nullptr;
        uint64_t size = 0;
        uint32_t blockSize = 512;
        if (!diskMedium(view, &disk, &size, &blockSize)) return false;
        const blockdev::Sysfs udev(roots_.udevData);
        const DWORD signature = signatures(view, udev)[static_cast<size_t>(disk - view.Disks().data())];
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

    // The medium change count: the low half of the medium's sequence number,
    // so that a new card in the same reader answers another count. Without
    // one, the count the memory gives the medium's print: the same for as
    // long as the reader holds that medium, another for any other; and no
    // count at all (ERROR_NOT_SUPPORTED) where the print tells nothing.
    bool checkVerify(void* out, DWORD outSize, DWORD* returned) {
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
    bool checkVerifyQuick(void* out, DWORD outSize, DWORD* returned) {
        if (!sameMedium() || !knownMedium()) return false;
        if (seqKnown_ && out && outSize >= sizeof(DWORD)) {
            const DWORD count = static_cast<DWORD>(seq_);
            std::memcpy(out, &count, sizeof count);
            *returned = sizeof count;
        }
        return true;
    }

    // An exclusive open of the node, then a look at the tables: taken in
    // this order, nothing can mount the disk between the look and the claim.
    // Only a card is ever claimed: never a fixed disk, nor one that holds
    // the running system, nor a medium other than the one opened.
    //
    // A handle the kernel would not open for this process makes no claim of
    // its own here: it looks at the tables only, so that choosing a card
    // never asks for a password. The job's descriptor, exclusive, is the
    // claim (see ensureOpen); a card someone holds fails the job there.
    //
    // A file system mounted on the card but not known to be busy does not
    // refuse the lock of the disk (Windows' lock succeeds on a volume that
    // nothing has open): the probe of a selected card unmounts nothing. The
    // lock then holds on the tables' word, and the card's file systems go
    // when the job needs it: at the lock of each of its volumes, which
    // stands for Windows' lock and dismount of that volume, and at the
    // job's first transfer, which claims the card right after (firmClaim).
    bool lock() {
        if (claim_.Locked()) return true;
        // A lock is a probe's or a job's, never part of a list's sweep.
        memory_->SawDriveOpen(-1, false);
        if (!canWrite_) return failWith(ERROR_ACCESS_DENIED);
        if (!sameMedium()) return false;
        if (target_.volume && !unmountTarget()) return false;
        if (target_.volume && !target_.identity.empty() && memory_->Claimed(target_.identity))
            return lockThroughDisk();
        // The job's descriptor holds the claim already.
        if (claim_.ByJobIo()) return claim_.LockSoft();
        int fd = -1;
        if (io_ && !openExclusive(&fd) && !mountedNow()) return false;
        DWORD refusal = tablesRefusal();
        if (refusal == ERROR_SUCCESS && fd >= 0 && mountedNow()) {
            // Mounted: the claim waits for the job (a stand-in file's lock
            // does not see the mount).
            ::close(fd);
            fd = -1;
        }
        if (refusal != ERROR_SUCCESS) {
            if (fd >= 0) ::close(fd);
            return failWith(refusal);
        }
        if (fd >= 0)
            claim_.LockExclusive(fd);
        else
            claim_.LockSoft();
        noteClaimedMedium();
        return true;
    }

    // The lock of a direct handle taken while the card's file systems were
    // mounted, made firm at the job's first transfer: they are unmounted,
    // and the card claimed at once. Should something mount one again in
    // between (the desktop's automounter), once more; then the card is in use.
    bool firmClaim() {
        for (int round = 0; round < 2; ++round) {
            if (!unmountTarget()) return failWith(ERROR_SHARING_VIOLATION);
            int fd = -1;
            const bool opened = openExclusive(&fd);
            if (opened && !mountedNow()) return claim_.LockExclusive(fd) || failWith(ERROR_SHARING_VIOLATION);
            if (fd >= 0) ::close(fd);
            if (!mountedNow()) return failWith(ERROR_SHARING_VIOLATION);  // another claimant
        }
        return failWith(ERROR_SHARING_VIOLATION);
    }

    // Any file system of the target mounted now: of the whole disk or any
    // of its partitions for a drive, of its own node for a volume.
    bool mountedNow() const {
        BlockView view = scan();
        if (!target_.volume) {
            const Disk* disk = target_.identity.empty() ? nullptr : findDisk(view, target_.identity);
            return disk && view.DiskMounted(*disk);
        }
        const Node* node = findNode(view, target_.nodeName);
        return node && !view.MountPointOf(*node).empty();
    }

    // The target's file systems unmounted for a job (see card_unmount.h);
    // swap or another device's hold refuses first, as no unmount ends
    // them. Should one be mounted again at once (an automounter), it is
    // unmounted once more; then the card is in use. False,
    // ERROR_ACCESS_DENIED, when it is.
    bool unmountTarget() {
        for (int round = 0; round < 2; ++round) {
            BlockView view = scan();
            std::string why;
            DWORD result = ERROR_SUCCESS;
            if (!target_.volume) {
                const Disk* disk = target_.identity.empty() ? nullptr : findDisk(view, target_.identity);
                if (!disk) return failWith(ERROR_NOT_READY);
                result = view.DiskBlocked(*disk, &why)
                             ? ERROR_ACCESS_DENIED
                             : blockdev::UnmountDisk(roots_, view, *disk, io_ != nullptr, *opener_, &why);
            } else if (const Node* node = findNode(view, target_.nodeName)) {
                result = view.Blocked(*node, &why)
                             ? ERROR_ACCESS_DENIED
                             : blockdev::UnmountNode(roots_, view, *node, io_ != nullptr, *opener_, &why);
            }
            if (result != ERROR_SUCCESS) return failWith(result);
            if (!mountedNow()) return true;
        }
        return failWith(ERROR_ACCESS_DENIED);
    }

    // A volume of a disk this process has claimed: the kernel gives a
    // partition of a claimed disk no claim of its own, and the disk's claim
    // already keeps everyone else off it. Still, a volume in use is not
    // locked.
    bool lockThroughDisk() {
        BlockView view = scan();
        const Node* node = findNode(view, target_.nodeName);
        if (!node || view.InUse(*node, nullptr)) return failWith(ERROR_ACCESS_DENIED);
        claim_.LockThroughDisk();
        noteClaimedMedium();
        return true;
    }

    // An exclusive open of the node this handle has open: the kernel's
    // claim. A stand-in file has no exclusive open: a file lock plays its part.
    bool openExclusive(int* fd) {
        *fd = ::open(target_.nodePath.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC | O_NONBLOCK);
        if (*fd < 0) return failWith(errno == EBUSY ? ERROR_ACCESS_DENIED : blockdev::DiskError(errno));
        struct stat claimed, ours;
        const bool same = ::fstat(*fd, &claimed) == 0 && ::fstat(io_->Fd(), &ours) == 0 &&
                          (S_ISBLK(claimed.st_mode) ? S_ISBLK(ours.st_mode) && claimed.st_rdev == ours.st_rdev
                                                    : claimed.st_dev == ours.st_dev && claimed.st_ino == ours.st_ino);
        if (!same || (S_ISREG(claimed.st_mode) && ::flock(*fd, LOCK_EX | LOCK_NB) != 0)) {
            ::close(*fd);
            *fd = -1;
            return failWith(same ? ERROR_ACCESS_DENIED : ERROR_NOT_READY);
        }
        return true;
    }

    // What the tables say against a claim of the target now: gone, no
    // card, swap or held, or another medium; ERROR_SUCCESS when nothing
    // does. A mount does not: it goes when the job needs the card.
    DWORD tablesRefusal() const {
        BlockView view = scan();
        const Disk* disk = target_.identity.empty() ? nullptr : findDisk(view, target_.identity);
        DWORD refusal = ERROR_SUCCESS;
        if (!disk)
            refusal = ERROR_NOT_READY;
        else if (!view.CountsAsRemovable(*disk, nullptr))
            refusal = ERROR_ACCESS_DENIED;
        else if (!target_.volume)
            refusal = view.DiskBlocked(*disk, nullptr) ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
        else if (const Node* node = findNode(view, target_.nodeName))
            refusal = view.Blocked(*node, nullptr) ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
        if (refusal == ERROR_SUCCESS && !sameMedium()) refusal = ERROR_MEDIA_CHANGED;
        return refusal;
    }

    // Without diskseq, the medium claimed is known by its print from now on.
    void noteClaimedMedium() {
        if (seqKnown_) return;
        blockdev::ClaimedMedium& medium = claim_.medium;
        medium.known = printedCount(&medium.count) && mediumSize(&medium.size);
    }

    const LinuxRoots roots_;
    const std::shared_ptr<blockdev::DriveMemory> memory_;
    const std::shared_ptr<CardOpener> opener_;
    const DiskTarget target_;
    std::mutex lock_;
    std::unique_ptr<DirectDisk> io_;
    const bool canRead_, canWrite_;
    uint64_t seq_ = 0;
    bool seqKnown_ = false;
    uint64_t position_ = 0;
    blockdev::CardClaim claim_;
    CardRoute route_ = CardRoute::Direct;
    bool rescanWanted_ = false;
    bool ejected_ = false;
};

}  // namespace

uint32_t SysfsBlockSize(const BlockView& view, const Disk& disk) {
    uint64_t size = 0;
    if (view.SysfsFolder().ReadNumber(disk.node.sysPath + "/queue/logical_block_size", &size) && size >= 512 &&
        size <= (1u << 20))
        return static_cast<uint32_t>(size);
    return 512;
}

std::shared_ptr<FileObject> MakeDiskHandle(LinuxRoots roots, std::shared_ptr<blockdev::DriveMemory> memory,
                                           std::shared_ptr<CardOpener> opener, DiskTarget target,
                                           std::unique_ptr<DirectDisk> io, DWORD access) {
    return std::make_shared<DiskHandle>(std::move(roots), std::move(memory), std::move(opener), std::move(target),
                                        std::move(io), access);
}

}  // namespace platform
