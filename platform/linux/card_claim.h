// How one disk handle holds its card: the states of its claim and the only
// ways from one to another, written down once.
//
//   Free         nothing held
//   Soft         locked on the tables' word (sysfs, the mount and swap
//                tables): this process may not open the card itself, and
//                the job's descriptor, exclusive, will be the claim; or it
//                may, but the card's file systems were mounted, and its
//                exclusive open waits for the job's first transfer
//   Exclusive    locked by an exclusive open (O_EXCL) of our own, kept
//                until unlock or close
//   ThroughDisk  a volume locked under its disk's claim, which another
//                handle of this process holds: the kernel gives a
//                partition of a claimed disk no claim of its own
//   JobIo        not locked, but the job's descriptor, had from the card
//                opener, is exclusive: it claims the card
//   SoftJobIo    locked as Soft, and the job's descriptor now holds the claim
//
//   Free       --LockSoft-->        Soft       --JobIoOpened-->  SoftJobIo
//   Free, Soft --LockExclusive-->   Exclusive
//   Free       --LockThroughDisk--> ThroughDisk
//   Free       --JobIoOpened-->     JobIo      --LockSoft-->     SoftJobIo
//   Soft, Exclusive, ThroughDisk --Unlock--> Free;  SoftJobIo --Unlock--> JobIo
//   JobIo --JobIoDropped--> Free;  SoftJobIo --JobIoDropped--> Soft
//
// Any other event is refused and leaves the state as it was. The process's
// record that a disk is claimed (DriveMemory::Claim, by which its volumes
// lock through the claim) follows the state: a whole disk's handle is in
// the record exactly while it holds its card.
#pragma once

#include "platform/linux/block_view.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform::blockdev {

enum class ClaimState { Free, Soft, Exclusive, ThroughDisk, JobIo, SoftJobIo };
enum class ClaimEvent { LockSoft, LockExclusive, LockThroughDisk, Unlock, JobIoOpened, JobIoDropped };

// The state an event leads to; nothing where the event is refused there.
std::optional<ClaimState> NextClaimState(ClaimState from, ClaimEvent event);
// FSCTL_LOCK_VOLUME succeeded and has not been undone.
bool IsLocked(ClaimState state);
// This handle keeps everyone else off the disk (ThroughDisk does not: the
// disk's own handle does).
bool HoldsCard(ClaimState state);

// Without diskseq: the medium the claim was taken on, by the count its
// print gave and its size then; and whether this claim wrote to it.
struct ClaimedMedium {
    bool known = false;
    uint32_t count = 0;
    uint64_t size = 0;
    bool wrote = false;
};

class CardClaim {
public:
    // identity: the whole disk's. recorded: whether the claim goes in the
    // memory's record (a whole disk's handle; never a volume's).
    CardClaim(std::shared_ptr<DriveMemory> memory, std::string identity, bool recorded);
    // Closes the exclusive descriptor and leaves the record.
    ~CardClaim();
    CardClaim(const CardClaim&) = delete;
    CardClaim& operator=(const CardClaim&) = delete;

    ClaimState State() const { return state_; }
    bool Locked() const { return IsLocked(state_); }
    // The job's descriptor is the claim.
    bool ByJobIo() const { return state_ == ClaimState::JobIo || state_ == ClaimState::SoftJobIo; }
    // The exclusive descriptor of an Exclusive claim; -1 in any other state.
    int Fd() const { return fd_; }

    // Each is one event; false, and nothing changed, where it is refused.
    // LockExclusive takes fd over only when it succeeds; Unlock closes it.
    bool LockSoft() { return apply(ClaimEvent::LockSoft, -1); }
    bool LockExclusive(int fd) { return apply(ClaimEvent::LockExclusive, fd); }
    bool LockThroughDisk() { return apply(ClaimEvent::LockThroughDisk, -1); }
    bool Unlock() { return apply(ClaimEvent::Unlock, -1); }
    bool JobIoOpened() { return apply(ClaimEvent::JobIoOpened, -1); }
    bool JobIoDropped() { return apply(ClaimEvent::JobIoDropped, -1); }

    // Without diskseq: the claimed medium, forgotten when the handle lets go.
    ClaimedMedium medium;

private:
    bool apply(ClaimEvent event, int fd);

    const std::shared_ptr<DriveMemory> memory_;
    const std::string identity_;
    const bool recorded_;
    ClaimState state_ = ClaimState::Free;
    int fd_ = -1;
};

}  // namespace platform::blockdev
