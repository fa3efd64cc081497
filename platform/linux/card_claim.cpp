/*
 * Decides and applies the moves of one disk handle's claim. NextClaimState is the table of allowed
 * moves, and CardClaim::apply runs every public lock, unlock and job-descriptor event through it.
 * A refused event changes nothing. An accepted one may take over or close the exclusive
 * descriptor, and it updates DriveMemory's record when the handle starts or stops holding the
 * card; the destructor releases both.
 */
#include "platform/linux/card_claim.h"

#include <unistd.h>

namespace platform::blockdev {

std::optional<ClaimState> NextClaimState(ClaimState from, ClaimEvent event) {
    using S = ClaimState;
    using E = ClaimEvent;
    switch (event) {
        case E::LockSoft:
            if (from == S::Free) return S::Soft;
            if (from == S::JobIo) return S::SoftJobIo;  // the descriptor holds it already
            return std::nullopt;
        case E::LockExclusive:
            // From Soft: a lock taken while the card was mounted, made firm.
            if (from == S::Free || from == S::Soft) return S::Exclusive;
            return std::nullopt;
        case E::LockThroughDisk:
            if (from == S::Free) return S::ThroughDisk;
            return std::nullopt;
        case E::Unlock:
            if (from == S::Soft || from == S::Exclusive || from == S::ThroughDisk) return S::Free;
            if (from == S::SoftJobIo) return S::JobIo;
            return std::nullopt;
        case E::JobIoOpened:
            if (from == S::Free) return S::JobIo;
            if (from == S::Soft) return S::SoftJobIo;
            return std::nullopt;
        case E::JobIoDropped:
            if (from == S::JobIo) return S::Free;
            if (from == S::SoftJobIo) return S::Soft;
            return std::nullopt;
    }
    // Reached only for a value outside ClaimEvent, which is refused like any unlisted move.
    return std::nullopt;
}

bool IsLocked(ClaimState state) {
    return state == ClaimState::Soft || state == ClaimState::Exclusive || state == ClaimState::ThroughDisk ||
           state == ClaimState::SoftJobIo;
}

bool HoldsCard(ClaimState state) {
    return state == ClaimState::Soft || state == ClaimState::Exclusive || state == ClaimState::JobIo ||
           state == ClaimState::SoftJobIo;
}

CardClaim::CardClaim(std::shared_ptr<DriveMemory> memory, std::string identity, bool recorded)
    : memory_(std::move(memory)), identity_(std::move(identity)), recorded_(recorded) {}

CardClaim::~CardClaim() {
    if (fd_ >= 0) ::close(fd_);
    // Only a recorded handle that still holds the card is in the record, so only then is it taken
    // out.
    if (recorded_ && HoldsCard(state_)) memory_->Claim(identity_, false);
}

bool CardClaim::apply(ClaimEvent event, int fd) {
    const std::optional<ClaimState> next = NextClaimState(state_, event);
    if (!next) return false;
    // Set only after the table accepted the move; LockExclusive moves only from Free or Soft,
    // where fd_ is still -1, so no held descriptor is overwritten.
    if (event == ClaimEvent::LockExclusive) fd_ = fd;
    if (state_ == ClaimState::Exclusive && *next != ClaimState::Exclusive) {
        ::close(fd_);
        fd_ = -1;
    }
    // The record changes only when holding flips: Free to Soft calls Claim(true), Soft to
    // SoftJobIo calls nothing, and JobIo to Free calls Claim(false).
    if (recorded_ && HoldsCard(state_) != HoldsCard(*next)) memory_->Claim(identity_, HoldsCard(*next));
    state_ = *next;
    return true;
}

}  // namespace platform::blockdev
