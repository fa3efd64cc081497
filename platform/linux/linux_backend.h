// Real disks through the Linux block layer.
//
// Physical drives. "\\.\PhysicalDriveN" is a whole disk of the sysfs block
// folder: the entries that have a "device" link (real hardware: sd, mmcblk,
// nvme, vd, ...), never loop, ram, zram, dm- or md. The first scan numbers
// them by name, compared piece by piece with each run of digits taken as a
// number and any other run as text (mmcblk2 < mmcblk10 < nvme0n1 < sda <
// sdaa < sdb < vda). From then on a number stays with its disk while it is
// present, and a new card in the same reader keeps the reader's number. A
// disk that leaves leaves its number empty, held while the program's drive
// list may name it (until the program has opened drives 0 to 9 in turn
// again); then it is free, and a disk that arrives takes the lowest free
// number (see DriveMemory). The node is
// <dev folder>/<name>; it must be a block device with the device number
// sysfs gives (a regular file may stand in for one in tests).
//
// Cards. A disk is removable when sysfs says so, or when it is an mmcblk
// disk holding an SD card; never an eMMC or its boot and RPMB areas, and
// never a disk that holds the root file system or active swap. Only a
// removable disk is ever opened for writing or claimed, whatever the caller
// asks; any other opens for reading only.
//
// Mounts. A card whose file systems the desktop mounted is not in use for
// that: the list, the size and the lock of the disk (as the probe of a
// selected card takes it) unmount nothing. A job's start does: the lock of
// each of the card's volumes unmounts that volume's file systems, as
// Windows' lock and dismount of a volume does, and refuses ("in use") when
// one is busy; the job's first transfer unmounts whatever came back and
// claims the card at once (card_unmount.h, card_claim.h). Swap on the card,
// or another device's hold on it, is in use whatever is mounted.
//
// Media. A handle stays with the medium it was opened on: once a new card is
// in the reader (the kernel's diskseq has moved), every transfer and control
// on the old handle fails with ERROR_MEDIA_CHANGED. IOCTL_STORAGE_CHECK_VERIFY
// answers the low half of diskseq as the medium change count. A kernel
// without diskseq (before 5.15): the check answers the count DriveMemory
// gives the medium's print (medium_print.h), the same while the reader holds
// that card and another for any other, and fails (ERROR_NOT_SUPPORTED) where
// nothing tells the card apart. There a handle moves bytes only once it has
// claimed the card (FSCTL_LOCK_VOLUME) on a medium its print could tell,
// and only while the medium keeps the size it had then; else transfers fail
// with ERROR_NOT_SUPPORTED, so no job ever runs on an unknown medium.
//
// Drive letters. C: is the volume mounted at /. D: onward go, one letter
// each, to every other volume of the physical drives (each partition, and
// each whole disk that has no partitions): on the first scan in order of
// physical drive number, then of partition number; later a volume keeps its
// letter while it is present and a new volume takes the lowest free letter,
// up to Z:. A: and B: are never given. Volumes get their letters whether
// mounted or not; a letter whose volume is not mounted has no folder.
//
// Layout. The Signature tells the disks present apart: the MBR's own where
// it is set and no other disk present has it, else a value made from the
// disk's identity; a volume answers the value of its disk.
//
// Paths. "X:\a\b" is <mount point of X>/a/b; any other path is a POSIX path,
// used as it is (so "C:\Drive.bin" is /Drive.bin).
//
// Disk handles keep their own position and move every byte with direct I/O
// (see direct_disk.h): what a read returns comes from the medium, never from
// the page cache. A read at the end of the medium returns the bytes up to the
// end; a write past the end writes what fits and reports that count.
// The share mode of a device open is not a lock: FSCTL_LOCK_VOLUME is.
#pragma once

#include "platform/backend.h"
#include "platform/core/paths.h"
#include "platform/linux/block_view.h"
#include "platform/linux/card_opener.h"

#include <memory>
#include <string>
#include <vector>

namespace platform {

class LinuxBackend : public Backend {
public:
    // opener: how a job reaches a card this process may not open itself;
    // null: udisks2 on the system bus.
    explicit LinuxBackend(LinuxRoots roots = LinuxRoots(), std::shared_ptr<blockdev::CardOpener> opener = nullptr);

    std::shared_ptr<FileObject> CreateFile(const std::string& path, DWORD access, DWORD share, DWORD creation,
                                           DWORD flags) override;
    bool DeleteFile(const std::string& path) override;
    bool MoveFile(const std::string& from, const std::string& to, DWORD flags) override;
    bool GetFileAttributes(const std::string& path, WIN32_FILE_ATTRIBUTE_DATA* data) override;
    std::shared_ptr<FindObject> FindFirst(const std::string& pattern, WIN32_FIND_DATAA* data) override;
    DWORD GetLogicalDrives() override;
    // "X:\" asks about X's mount point; a POSIX path about that folder, or
    // about the folder that holds it when it names no folder.
    bool GetDiskFreeSpace(const std::string& root, ULONGLONG* callerFree, ULONGLONG* total,
                          ULONGLONG* totalFree) override;

    // The host path a program path stands for; false (ERROR_PATH_NOT_FOUND)
    // for a letter without a mounted volume.
    bool HostPath(const std::string& path, std::string* hostPath) const;
    // The sysfs names of the physical drives, drive 0 first; an empty name
    // where a numbered disk has gone.
    std::vector<std::string> PhysicalDrives() const;
    // A look at the machine, numbered and lettered as the earlier ones were.
    blockdev::BlockView Scan() const;

private:
    std::shared_ptr<FileObject> open(const DevicePath& device, const std::string& path, DWORD access, DWORD share,
                                     DWORD creation, DWORD flags);
    std::shared_ptr<FileObject> openFile(const std::string& path, DWORD access, DWORD share, DWORD creation);

    LinuxRoots roots_;
    std::shared_ptr<blockdev::DriveMemory> memory_;
    std::shared_ptr<blockdev::CardOpener> opener_;
};

}  // namespace platform
