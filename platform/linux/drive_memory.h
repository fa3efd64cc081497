// DriveMemory: the drive numbers and letters a scan gives, the media told
// apart without diskseq, and the disks this process holds claimed.
#pragma once

#include "platform/linux/medium_print.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace platform::blockdev {

struct Disk;

// What the process remembers from one scan to the next, so that a number
// or a letter never moves to another disk behind the program's back.
//
// Physical drive numbers. The first scan numbers the disks in name order.
// A disk keeps its number while it is present. When it leaves, its number
// is held, still its disk's (should the same disk come back, it gets it
// again), for as long as a row of the program's drive list may name it;
// then it is free, and a disk that arrives takes the lowest free number, or
// the next never given when none is.
//
// Which numbers a list may name is seen from the calls that make it: the
// program lists its cards by opening "\\.\PhysicalDrive0" to
// "\\.\PhysicalDrive9" in turn (its list holds drives 0 to 9 only), and a
// row names a number whose open succeeded. Such a sweep, 0 to 9 in order
// with no other physical drive opened and nothing locked in between, is a
// new list that replaces every earlier row: from its end, the numbers it
// opened are the ones a list may name, and the held numbers it did not
// open are free. While a sweep runs, the numbers it has opened count too. A
// probe or a job opens one drive and locks it, so it is never taken for a
// sweep (only probes of drives 0 to 9 in turn, none reaching its card, would
// look like one; even then each row's medium record keeps a job off another
// disk). So a disk that comes and goes between two lists frees its number
// at once, and numbers from 10 on, never listed, are never held; a disk
// holding one moves to a free number below 10 when there is one, as no list
// has shown it, so that up to 10 present disks are looked at.
//
// A disk is known by its name and the device it hangs on (for an mmcblk
// disk, the slot's host), so a card swapped in the same reader keeps the
// reader's number; the medium itself is told apart by diskseq, or where the
// kernel has none by a print of it (see medium_print.h).
//
// Letters: a volume keeps its letter while it is present; a new volume
// takes the lowest free letter from D:.
class DriveMemory {
public:
    // Drives 0 to kListedDrives - 1 are the ones the program lists.
    static constexpr int kListedDrives = 10;

    // Numbers the disks of a scan, which come in name order.
    void Number(std::vector<Disk>* disks);
    // The letters of the volumes present, each known by its key (the disk's
    // identity and partition number), in the order the keys come: a volume
    // keeps its letter, a new one takes the lowest free letter from D:, and
    // 0 when none is left. The letters of the volumes not among them are free.
    std::vector<char> Letters(const std::vector<std::string>& volumes);
    // "\\.\PhysicalDrive<number>" was opened (opened: it succeeded), or a
    // drive was locked (number -1): what tells a list's sweep.
    void SawDriveOpen(int number, bool opened);

    // The disks this process holds claimed (by identity): their volumes are
    // locked through the claim, as the kernel gives no second one.
    void Claim(const std::string& identity, bool claimed);
    bool Claimed(const std::string& identity);

    // Without diskseq: the count IOCTL_STORAGE_CHECK_VERIFY answers for the
    // medium of a print. A print of the medium the disk held at its last
    // look answers that medium's count (and adds what it knows to its
    // record); any other takes a count never answered before. False when
    // the print has no mark: such a medium cannot be told from another.
    bool MediumCount(const std::string& identity, const MediumPrint& print, uint32_t* count);
    // This process rewrote, under its claim, the medium that answered
    // count: the disk holds that medium still, now with this print.
    void MediumRewritten(const std::string& identity, uint32_t count, const MediumPrint& print);

private:
    struct Slot {
        std::string identity;  // empty: free
        bool present = false;  // false with an identity: held for a disk that left
    };
    struct Medium {
        MediumPrint print;
        uint32_t count = 0;
    };
    void freeNumber(size_t number);
    bool mayBeListed(size_t number) const;

    std::mutex lock_;
    std::vector<Slot> numbers_;  // index: the number
    int sweepNext_ = -1;         // the number a sweep in progress opens next; -1: none
    std::set<size_t> sweepOpened_;  // what the sweep in progress opened
    std::set<size_t> named_;        // what the last whole sweep opened: the list's rows are among them
    std::map<std::string, char> letters_;
    std::map<std::string, int> claims_;
    std::map<std::string, Medium> media_;
    uint32_t nextCount_ = 1;
};

}  // namespace platform::blockdev
