// One open disk or volume ("\\.\PhysicalDriveN", "\\.\X:"): the handle a job
// reads, writes and controls, and the claim it holds on the card
// (card_claim.h). What each call means is told in linux_backend.h.
#pragma once

#include "platform/backend.h"
#include "platform/linux/block_view.h"
#include "platform/linux/card_opener.h"
#include "platform/linux/direct_disk.h"

#include <cstdint>
#include <memory>
#include <string>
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

// /sys/block/sdb/queue/logical_block_size: "512", or "4096" on a 4Kn card.
uint32_t SysfsBlockSize(const blockdev::BlockView& view, const blockdev::Disk& disk);

// io is null when the kernel would not let this process open the node:
// then the handle answers from sysfs and udev's database, and the first
// transfer asks the opener for the job's descriptor.
std::shared_ptr<FileObject> MakeDiskHandle(LinuxRoots roots, std::shared_ptr<blockdev::DriveMemory> memory,
                                           std::shared_ptr<blockdev::CardOpener> opener, DiskTarget target,
                                           std::unique_ptr<blockdev::DirectDisk> io, DWORD access);

}  // namespace platform
