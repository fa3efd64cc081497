// One open disk or volume ("\\.\PhysicalDriveN", "\\.\X:"): the handle a job
// reads, writes and controls, and the claim it holds on the card
// (card_claim.h). What each call means is told in linux_backend.h.
//
// The class is written in three files:
//   disk_handle.cpp           reads, writes, the job's descriptor, the medium
//   disk_handle_lock.cpp      FSCTL_LOCK_VOLUME and FSCTL_UNLOCK_VOLUME: the claim
//   disk_handle_controls.cpp  every other control code, one method each
#pragma once

#include "platform/backend.h"
#include "platform/linux/block_view.h"
#include "platform/linux/card_claim.h"
#include "platform/linux/card_opener.h"
#include "platform/linux/direct_disk.h"
#include "platform/linux/medium_print.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <sys/types.h>

namespace platform {

// What a handle holds on to: the disk it was opened on and that disk's
// medium at the time. A handle never follows a disk's name or number to
// another disk, nor its reader to another card.
struct DiskTarget {
    std::string identity;  // the whole disk's; empty for a volume no physical drive holds
    dev_t dev = 0;         // the node's device number, as sysfs gave it
    std::string sysPath;   // the whole disk's sysfs folder, within the block folder
    std::string nodeName;  // the node opened: the disk or one of its partitions
    std::string nodePath;
    bool volume = false;
    bool removable = false;  // as the open found it; a fixed disk is never written
};

// A whole disk or one volume on it, opened for raw transfers.
class DiskHandle : public FileObject {
public:
    // io is null when the kernel would not let this process open the node:
    // then the queries answer from sysfs and udev's database, and the first
    // transfer asks the opener for the job's descriptor.
    DiskHandle(LinuxRoots roots, std::shared_ptr<blockdev::DriveMemory> memory,
               std::shared_ptr<blockdev::CardOpener> opener, DiskTarget target,
               std::unique_ptr<blockdev::DirectDisk> io, DWORD access);
    ~DiskHandle() override;

    bool Read(void* buffer, DWORD length, DWORD* done) override;
    bool Write(const void* buffer, DWORD length, DWORD* done) override;
    bool Seek(LONGLONG distance, DWORD method, ULONGLONG* newPosition) override;
    bool Flush() override;
    bool Size(ULONGLONG* size) override;
    bool Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) override;

private:
    // The job's descriptor (disk_handle.cpp).
    blockdev::CardRequest request(bool write) const { return {target_.nodePath, target_.dev, write}; }
    bool ensureOpen(bool write);
    blockdev::OpenedCard openThroughOpener(bool write);
    void dropDescriptor();
    void closeDescriptor();

    // The disk and its medium (disk_handle.cpp).
    blockdev::BlockView scan() const { return blockdev::BlockView::Scan(roots_, memory_.get()); }
    static const blockdev::Disk* findDisk(const blockdev::BlockView& view, const std::string& identity);
    static const blockdev::Node* findNode(const blockdev::BlockView& view, const std::string& name);
    bool mediumSize(uint64_t* size) const;
    uint64_t currentSeq(bool* known) const;
    bool sameMedium() const;
    bool knownMedium() const;
    bool printNow(blockdev::MediumPrint* print) const;
    bool printedCount(uint32_t* count) const;
    void noteClaimedMedium();

    // The claim (disk_handle_lock.cpp).
    bool lock();
    bool unlock();
    void release();
    bool firmClaim();
    bool mountedNow() const;
    bool unmountTarget();
    bool lockThroughDisk();
    bool openExclusive(int* fd);
    DWORD tablesRefusal() const;

    // The other control codes (disk_handle_controls.cpp).
    static bool scsi(blockdev::ScsiResult result) { return result != blockdev::ScsiResult::Failed; }
    bool geometry(void* out, DWORD outSize, DWORD* returned);
    bool layout(void* out, DWORD outSize, DWORD* returned);
    // The whole disk's medium as one scan shows it (the disk points into view).
    struct Medium {
        explicit Medium(blockdev::BlockView scanned) : view(std::move(scanned)) {}
        blockdev::BlockView view;
        const blockdev::Disk* disk = nullptr;
        uint64_t size = 0;
        uint32_t blockSize = 512;
    };
    bool diskMedium(Medium* medium);
    bool checkVerify(void* out, DWORD outSize, DWORD* returned);
    bool checkVerifyQuick(void* out, DWORD outSize, DWORD* returned);
    bool lengthInfo(void* out, DWORD outSize, DWORD* returned);
    bool deviceNumber(void* out, DWORD outSize, DWORD* returned);
    bool diskExtents(void* out, DWORD outSize, DWORD* returned);
    bool dismount();
    bool mediaRemoval(const void* in, DWORD inSize);
    bool eject();

    const LinuxRoots roots_;
    const std::shared_ptr<blockdev::DriveMemory> memory_;
    const std::shared_ptr<blockdev::CardOpener> opener_;
    const DiskTarget target_;
    std::mutex lock_;
    std::unique_ptr<blockdev::DirectDisk> io_;
    const bool canRead_, canWrite_;
    uint64_t seq_ = 0;
    bool seqKnown_ = false;
    uint64_t position_ = 0;
    blockdev::CardClaim claim_;
    blockdev::CardRoute route_ = blockdev::CardRoute::Direct;
    bool rescanWanted_ = false;
    bool ejected_ = false;
};

// /sys/block/sdb/queue/logical_block_size: "512", or "4096" on a 4Kn card.
uint32_t SysfsBlockSize(const blockdev::BlockView& view, const blockdev::Disk& disk);

// io is null when the kernel would not let this process open the node:
// then the handle answers from sysfs and udev's database, and the first
// transfer asks the opener for the job's descriptor.
std::shared_ptr<FileObject> MakeDiskHandle(LinuxRoots roots, std::shared_ptr<blockdev::DriveMemory> memory,
                                           std::shared_ptr<blockdev::CardOpener> opener, DiskTarget target,
                                           std::unique_ptr<blockdev::DirectDisk> io, DWORD access);

}  // namespace platform
