// What tells one medium in a reader from the next where the kernel keeps no
// disk sequence number (sysfs "diskseq" came with Linux 5.15).
//
// A print is taken of the medium a disk holds now, from what this process
// can see: sysfs and udev's database always, the medium's own sectors where
// it has the disk open. Two prints are of one medium when their frames are
// equal, every mark both carry is equal, and they share at least one mark.
// A print without marks tells nothing: no job may run on such a medium.
#pragma once

#include <map>
#include <string>

namespace platform::blockdev {

class BlockView;
class DirectDisk;
struct Disk;

struct MediumPrint {
    // What every medium of this size in this reader shares: its size, its
    // logical block size, the device's WWID. Must match; tells no card from
    // another of its size (a USB reader's WWID names the reader).
    std::string frame;
    // What does tell media apart, by kind:
    //   "card"       an SD card's CID (maker, serial number, date)
    //   "head"       a hash of the first 64 KiB (partition table, GPT header)
    //   "tail"       a hash of the last 64 KiB (GPT backup)
    //   "part<N>"    a hash of partition N's first 4 KiB (its file system's id)
    //   "udev"       the ids udev read from it (ID_PART_TABLE_UUID, ID_FS_UUID)
    // A region that reads all zero identifies nothing and gives no mark; one
    // on a mounted or held volume is in flux and gives none either.
    std::map<std::string, std::string> marks;
};

// The print of the disk's medium now. io: an open of the whole disk, or
// nullptr where this process may not read it (then sysfs and udev alone).
MediumPrint TakePrint(const BlockView& view, const Disk& disk, DirectDisk* io);

// What a rewrite by this process leaves true of its print: the card's CID
// and the whole disk's first and last sectors, read anew. The partitions
// and udev's ids follow the new table only once the kernel and udev have
// read it, so they are left out until the next look.
MediumPrint StablePart(const MediumPrint& print);

bool SameMedium(const MediumPrint& earlier, const MediumPrint& now);

}  // namespace platform::blockdev
