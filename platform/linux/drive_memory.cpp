#include "platform/linux/drive_memory.h"

#include "platform/linux/block_view.h"

#include <algorithm>
#include <iterator>

namespace platform::blockdev {

void DriveMemory::freeNumber(size_t number) {
    numbers_[number] = Slot{};
    while (!numbers_.empty() && numbers_.back().identity.empty()) numbers_.pop_back();
}

bool DriveMemory::mayBeListed(size_t number) const {
    return named_.count(number) != 0 || sweepOpened_.count(number) != 0;
}

void DriveMemory::Number(std::vector<Disk>* disks) {
    std::lock_guard<std::mutex> guard(lock_);
    for (Slot& slot : numbers_) slot.present = false;
    std::vector<Disk*> arrived;
    for (Disk& disk : *disks) {
        auto known = std::find_if(numbers_.begin(), numbers_.end(),
                                  [&](const Slot& slot) { return slot.identity == disk.identity; });
        if (known == numbers_.end()) {
            arrived.push_back(&disk);
        } else {
            known->present = true;
            disk.number = static_cast<int>(known - numbers_.begin());
        }
    }
    // The number of a disk that left is held only while a list may name it.
    for (size_t n = numbers_.size(); n-- > 0;)
        if (!numbers_[n].identity.empty() && !numbers_[n].present && !mayBeListed(n)) freeNumber(n);
    // The lowest number without a disk; numbers_.size() when all are taken.
    auto lowestFree = [this]() {
        size_t n = 0;
        while (n < numbers_.size() && !numbers_[n].identity.empty()) ++n;
        return n;
    };
    // The disks come in name order, so the new ones of one scan are numbered
    // in that order too.
    for (Disk* disk : arrived) {
        const size_t n = lowestFree();
        if (n == numbers_.size()) numbers_.emplace_back();
        numbers_[n] = Slot{disk->identity, true};
        disk->number = static_cast<int>(n);
    }
    // A disk beyond the list has never been listed: it moves to a free number
    // the list looks at.
    for (Disk& disk : *disks) {
        if (disk.number < kListedDrives) continue;
        const size_t n = lowestFree();
        if (n >= static_cast<size_t>(kListedDrives)) break;
        numbers_[n] = numbers_[static_cast<size_t>(disk.number)];
        freeNumber(static_cast<size_t>(disk.number));
        disk.number = static_cast<int>(n);
    }
}

std::vector<char> DriveMemory::Letters(const std::vector<std::string>& volumes) {
    std::lock_guard<std::mutex> guard(lock_);
    // Letters of volumes that are gone are free again.
    for (auto it = letters_.begin(); it != letters_.end();) {
        bool present = std::find(volumes.begin(), volumes.end(), it->first) != volumes.end();
        it = present ? std::next(it) : letters_.erase(it);
    }
    auto taken = [&](char letter) {
        for (const auto& entry : letters_)
            if (entry.second == letter) return true;
        return false;
    };
    std::vector<char> result;
    for (const std::string& volume : volumes) {
        auto known = letters_.find(volume);
        char letter = known != letters_.end() ? known->second : 0;
        for (char free = 'D'; !letter && free <= 'Z'; ++free)
            if (!taken(free)) letter = free;
        if (letter) letters_[volume] = letter;  // none past Z:
        result.push_back(letter);
    }
    return result;
}

void DriveMemory::SawDriveOpen(int number, bool opened) {
    std::lock_guard<std::mutex> guard(lock_);
    if (number == 0) {
        sweepNext_ = 0;
        sweepOpened_.clear();
    }
    if (number < 0 || number != sweepNext_) {
        sweepNext_ = -1;
        sweepOpened_.clear();
        return;
    }
    if (opened) sweepOpened_.insert(static_cast<size_t>(number));
    if (++sweepNext_ < kListedDrives) return;
    // The list this sweep made is the one the program shows now.
    named_ = std::move(sweepOpened_);
    sweepOpened_.clear();
    sweepNext_ = -1;
    for (size_t n = numbers_.size(); n-- > 0;)
        if (!numbers_[n].identity.empty() && !numbers_[n].present && !mayBeListed(n)) freeNumber(n);
}

bool DriveMemory::MediumCount(const std::string& identity, const MediumPrint& print, uint32_t* count) {
    std::lock_guard<std::mutex> guard(lock_);
    if (print.marks.empty()) return false;
    auto known = media_.find(identity);
    if (known != media_.end() && SameMedium(known->second.print, print)) {
        for (const auto& mark : print.marks) known->second.print.marks[mark.first] = mark.second;
    } else {
        known = media_.insert_or_assign(identity, Medium{print, nextCount_++}).first;
    }
    *count = known->second.count;
    return true;
}

void DriveMemory::MediumRewritten(const std::string& identity, uint32_t count, const MediumPrint& print) {
    std::lock_guard<std::mutex> guard(lock_);
    auto known = media_.find(identity);
    // Only the medium the claim was taken on: another look may have seen
    // another since.
    if (known != media_.end() && known->second.count == count) known->second.print = print;
}

void DriveMemory::Claim(const std::string& identity, bool claimed) {
    std::lock_guard<std::mutex> guard(lock_);
    int& count = claims_[identity];
    count += claimed ? 1 : -1;
    if (count <= 0) claims_.erase(identity);
}

bool DriveMemory::Claimed(const std::string& identity) {
    std::lock_guard<std::mutex> guard(lock_);
    return claims_.count(identity) != 0;
}

}  // namespace platform::blockdev
