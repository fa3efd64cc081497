// The claim's states and transitions: every event in every state, against
// the table written out here by hand, and what a claim does on each step
// (its descriptor, the process's record of claimed disks).
#include "platform/linux/card_claim.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace {

using platform::blockdev::CardClaim;
using platform::blockdev::ClaimEvent;
using platform::blockdev::ClaimState;
using platform::blockdev::DriveMemory;
using platform::blockdev::NextClaimState;
using S = ClaimState;
using E = ClaimEvent;

const S kStates[] = {S::Free, S::Soft, S::Exclusive, S::ThroughDisk, S::JobIo, S::SoftJobIo};
const E kEvents[] = {E::LockSoft, E::LockExclusive, E::LockThroughDisk, E::Unlock, E::JobIoOpened, E::JobIoDropped};

// Every allowed transition; any pair not here is refused.
const std::map<std::pair<S, E>, S> kAllowed = {
    {{S::Free, E::LockSoft}, S::Soft},
    {{S::Free, E::LockExclusive}, S::Exclusive},
    {{S::Free, E::LockThroughDisk}, S::ThroughDisk},
    {{S::Free, E::JobIoOpened}, S::JobIo},
    {{S::Soft, E::Unlock}, S::Free},
    {{S::Soft, E::LockExclusive}, S::Exclusive},
    {{S::Soft, E::JobIoOpened}, S::SoftJobIo},
    {{S::Exclusive, E::Unlock}, S::Free},
    {{S::ThroughDisk, E::Unlock}, S::Free},
    {{S::JobIo, E::LockSoft}, S::SoftJobIo},
    {{S::JobIo, E::JobIoDropped}, S::Free},
    {{S::SoftJobIo, E::Unlock}, S::JobIo},
    {{S::SoftJobIo, E::JobIoDropped}, S::Soft},
};

TEST(CardClaim, EveryEventInEveryStateGoesWhereTheTableSays) {
    int allowed = 0;
    for (S from : kStates)
        for (E event : kEvents) {
            auto expected = kAllowed.find({from, event});
            const std::optional<S> next = NextClaimState(from, event);
            if (expected == kAllowed.end()) {
                EXPECT_FALSE(next.has_value()) << "state " << int(from) << " event " << int(event);
            } else {
                ++allowed;
                ASSERT_TRUE(next.has_value()) << "state " << int(from) << " event " << int(event);
                EXPECT_EQ(*next, expected->second) << "state " << int(from) << " event " << int(event);
            }
        }
    EXPECT_EQ(allowed, (int)kAllowed.size());
}

// The shortest run of events that brings a fresh claim to a state.
std::vector<E> pathTo(S state) {
    switch (state) {
        case S::Free: return {};
        case S::Soft: return {E::LockSoft};
        case S::Exclusive: return {E::LockExclusive};
        case S::ThroughDisk: return {E::LockThroughDisk};
        case S::JobIo: return {E::JobIoOpened};
        case S::SoftJobIo: return {E::LockSoft, E::JobIoOpened};
    }
    return {};
}

bool apply(CardClaim& claim, E event, int fd) {
    switch (event) {
        case E::LockSoft: return claim.LockSoft();
        case E::LockExclusive: return claim.LockExclusive(fd);
        case E::LockThroughDisk: return claim.LockThroughDisk();
        case E::Unlock: return claim.Unlock();
        case E::JobIoOpened: return claim.JobIoOpened();
        case E::JobIoDropped: return claim.JobIoDropped();
    }
    return false;
}

bool isOpen(int fd) { return fd >= 0 && ::fcntl(fd, F_GETFD) != -1; }

// A claim follows the table: a refused event changes nothing, the exclusive
// descriptor is kept exactly while Exclusive and closed when it is left (or
// never taken, when the lock was refused), and a whole disk is in the
// process's record exactly while its handle holds the card.
TEST(CardClaim, AClaimKeepsItsDescriptorAndTheRecordInStepWithItsState) {
    for (bool recorded : {true, false})
        for (S from : kStates)
            for (E event : kEvents) {
                auto memory = std::make_shared<DriveMemory>();
                const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                ASSERT_GE(fd, 0);
                const std::string what = "state " + std::to_string(int(from)) + " event " + std::to_string(int(event)) +
                                         (recorded ? " (a disk)" : " (a volume)");
                {
                    CardClaim claim(memory, "sdb@reader", recorded);
                    int spare = fd;
                    for (E step : pathTo(from)) ASSERT_TRUE(apply(claim, step, fd)) << what;
                    if (from == S::Exclusive) spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                    ASSERT_EQ(claim.State(), from) << what;

                    auto expected = kAllowed.find({from, event});
                    EXPECT_EQ(apply(claim, event, spare), expected != kAllowed.end()) << what;
                    const S now = expected == kAllowed.end() ? from : expected->second;
                    EXPECT_EQ(claim.State(), now) << what;
                    EXPECT_EQ(claim.Locked(), now == S::Soft || now == S::Exclusive || now == S::ThroughDisk ||
                                                  now == S::SoftJobIo)
                        << what;
                    EXPECT_EQ(claim.ByJobIo(), now == S::JobIo || now == S::SoftJobIo) << what;
                    const bool holds = now == S::Soft || now == S::Exclusive || now == S::JobIo || now == S::SoftJobIo;
                    EXPECT_EQ(memory->Claimed("sdb@reader"), recorded && holds) << what;
                    if (now == S::Exclusive) {
                        EXPECT_EQ(claim.Fd(), fd) << what;
                        EXPECT_TRUE(isOpen(fd)) << what;
                    } else {
                        EXPECT_EQ(claim.Fd(), -1) << what;
                        // Left Exclusive: closed. Never Exclusive: the lock
                        // was refused, and the caller still owns its descriptor.
                        EXPECT_EQ(isOpen(fd), from != S::Exclusive) << what;
                    }
                    if (from == S::Exclusive) {
                        EXPECT_TRUE(isOpen(spare)) << what << ": a refused lock took a descriptor";
                        ::close(spare);
                    }
                }
                // Gone, the claim lets go of everything.
                EXPECT_FALSE(memory->Claimed("sdb@reader")) << what;
                if (isOpen(fd)) {
                    EXPECT_NE(from, S::Exclusive) << what;
                    ::close(fd);
                }
            }
}

// Two whole-disk handles of the same disk: the record counts both, so the
// disk stays claimed until the last lets go.
TEST(CardClaim, TheRecordCountsEveryHandleOfTheDisk) {
    auto memory = std::make_shared<DriveMemory>();
    auto first = std::make_unique<CardClaim>(memory, "sdb@reader", true);
    auto second = std::make_unique<CardClaim>(memory, "sdb@reader", true);
    ASSERT_TRUE(first->LockSoft());
    ASSERT_TRUE(second->JobIoOpened());
    ASSERT_TRUE(first->JobIoOpened());
    ASSERT_TRUE(first->Unlock());  // SoftJobIo to JobIo: still held
    EXPECT_TRUE(memory->Claimed("sdb@reader"));
    first.reset();
    EXPECT_TRUE(memory->Claimed("sdb@reader"));
    ASSERT_TRUE(second->JobIoDropped());
    EXPECT_FALSE(memory->Claimed("sdb@reader"));
}

}  // namespace
