#include "platform/linux/disk_handle.h"

#include "platform/linux/card_unmount.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

using blockdev::BlockView;
using blockdev::Disk;
using blockdev::Node;

namespace {

// Unlocking a handle that holds no lock.
constexpr DWORD kErrorNotLocked = 158;

bool failWith(DWORD code) {
    SetLastError(code);
    return false;
}

}  // namespace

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
bool DiskHandle::lock() {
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

bool DiskHandle::unlock() {
    if (!claim_.Locked()) return failWith(kErrorNotLocked);
    release();
    return true;
}

// Lets go of the lock, and of what was known of the medium claimed.
void DiskHandle::release() {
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

// The lock of a direct handle taken while the card's file systems were
// mounted, made firm at the job's first transfer: they are unmounted,
// and the card claimed at once. Should something mount one again in
// between (the desktop's automounter), once more; then the card is in use.
bool DiskHandle::firmClaim() {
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
bool DiskHandle::mountedNow() const {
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
bool DiskHandle::unmountTarget() {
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
bool DiskHandle::lockThroughDisk() {
    BlockView view = scan();
    const Node* node = findNode(view, target_.nodeName);
    if (!node || view.InUse(*node, nullptr)) return failWith(ERROR_ACCESS_DENIED);
    claim_.LockThroughDisk();
    noteClaimedMedium();
    return true;
}

// An exclusive open of the node this handle has open: the kernel's
// claim. A stand-in file has no exclusive open: a file lock plays its part.
bool DiskHandle::openExclusive(int* fd) {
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
DWORD DiskHandle::tablesRefusal() const {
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

}  // namespace platform
