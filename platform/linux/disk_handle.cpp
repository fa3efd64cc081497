#include "platform/linux/disk_handle.h"

#include <algorithm>

#include <linux/fs.h>
#include <sys/ioctl.h>

namespace platform {

using blockdev::BlockView;
using blockdev::CardOpener;
using blockdev::CardRoute;
using blockdev::DirectDisk;
using blockdev::Disk;
using blockdev::Node;

namespace {

#ifndef BLKGETDISKSEQ
#define BLKGETDISKSEQ _IOR(0x12, 128, __u64)
#endif

bool failWith(DWORD code) {
    SetLastError(code);
    return false;
}

}  // namespace

DiskHandle::DiskHandle(LinuxRoots roots, std::shared_ptr<blockdev::DriveMemory> memory,
                       std::shared_ptr<CardOpener> opener, DiskTarget target, std::unique_ptr<DirectDisk> io,
                       DWORD access)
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

DiskHandle::~DiskHandle() { closeDescriptor(); }

bool DiskHandle::Read(void* buffer, DWORD length, DWORD* done) {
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

bool DiskHandle::Write(const void* buffer, DWORD length, DWORD* done) {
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

bool DiskHandle::Seek(LONGLONG distance, DWORD method, ULONGLONG* newPosition) {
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

bool DiskHandle::Flush() {
    std::lock_guard<std::mutex> guard(lock_);
    // Nothing was written through a handle that never opened the card.
    return sameMedium() && (!io_ || io_->Sync());
}

bool DiskHandle::Size(ULONGLONG* size) {
    std::lock_guard<std::mutex> guard(lock_);
    uint64_t bytes = 0;
    if (!sameMedium() || !mediumSize(&bytes)) return false;
    *size = bytes;
    return true;
}

// The job's descriptor, had from the opener when this handle has none
// yet (or only a read-only one and must now write). Only a card is ever
// asked for: the removable rule is ours, not the service's.
bool DiskHandle::ensureOpen(bool write) {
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
blockdev::OpenedCard DiskHandle::openThroughOpener(bool write) {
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

void DiskHandle::dropDescriptor() {
    io_.reset();
    if (claim_.ByJobIo()) claim_.JobIoDropped();
}

// The service's descriptor is the claim: it ends with the handle, and
// only then may the service have the partitions read anew.
void DiskHandle::closeDescriptor() {
    release();
    const bool rescan = rescanWanted_ && !ejected_;
    dropDescriptor();
    if (rescan) opener_->Rescan(request(false));
}

// The disk of a handle, by what it was known as when the handle was opened:
// a disk of the same name in another reader is another disk.
const Disk* DiskHandle::findDisk(const BlockView& view, const std::string& identity) {
    for (const Disk& disk : view.Disks())
        if (disk.identity == identity) return &disk;
    return nullptr;
}

const Node* DiskHandle::findNode(const BlockView& view, const std::string& name) {
    for (const Disk& disk : view.Disks()) {
        if (disk.node.name == name) return &disk.node;
        for (const Node& part : disk.partitions)
            if (part.name == name) return &part;
    }
    return nullptr;
}

// The medium's size: the descriptor's where there is one, else sysfs's.
bool DiskHandle::mediumSize(uint64_t* size) const {
    if (io_) return io_->MediumSize(size);
    blockdev::Sysfs sysfs(roots_.sysBlock);
    uint64_t sectors = 0, block = 0;
    if (!sysfs.ReadNumber(target_.sysPath + "/size", &sectors) || sectors == 0) return failWith(ERROR_NOT_READY);
    if (!sysfs.ReadNumber(target_.sysPath + "/queue/logical_block_size", &block) || block < 512) block = 512;
    *size = sectors * 512 - sectors * 512 % block;
    return *size > 0 || failWith(ERROR_NOT_READY);
}

// The medium's sequence number: the kernel's own for a block device,
// sysfs "diskseq" for a stand-in; known is false where neither says
// (a kernel before diskseq), and a stand-in that has left sysfs says
// nothing any more.
uint64_t DiskHandle::currentSeq(bool* known) const {
    uint64_t seq = 0;
    *known = true;
    if (io_ && io_->IsBlockDevice() && ::ioctl(io_->Fd(), BLKGETDISKSEQ, &seq) == 0) return seq;
    if (blockdev::Sysfs(roots_.sysBlock).ReadNumber(target_.sysPath + "/diskseq", &seq)) return seq;
    *known = false;
    return 0;
}

// The medium is still the one this handle was opened on.
bool DiskHandle::sameMedium() const {
    bool known = false;
    const uint64_t seq = currentSeq(&known);
    if (known != seqKnown_ || seq != seq_) return failWith(ERROR_MEDIA_CHANGED);
    return true;
}

// Bytes move only to and from a medium known to be the one the job was
// set up for: by diskseq, or without it by the print taken when the
// claim was, and a size that has not changed since.
bool DiskHandle::knownMedium() const {
    if (seqKnown_) return true;
    if (!claim_.medium.known) return failWith(ERROR_NOT_SUPPORTED);
    uint64_t size = 0;
    if (mediumSize(&size) && size != claim_.medium.size) return failWith(ERROR_MEDIA_CHANGED);
    return true;
}

// The print of the whole disk's medium now: through this handle for a
// drive, a read-only open of the holding disk for a volume.
bool DiskHandle::printNow(blockdev::MediumPrint* print) const {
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
bool DiskHandle::printedCount(uint32_t* count) const {
    blockdev::MediumPrint print;
    return printNow(&print) && memory_->MediumCount(target_.identity, print, count);
}

// Without diskseq, the medium claimed is known by its print from now on.
void DiskHandle::noteClaimedMedium() {
    if (seqKnown_) return;
    blockdev::ClaimedMedium& medium = claim_.medium;
    medium.known = printedCount(&medium.count) && mediumSize(&medium.size);
}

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
