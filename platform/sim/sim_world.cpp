// The simulated world: the machine's drives and their letters, host folders
// and memory volumes on letters, the faults and actions a test sets, and the
// count of every call the program makes.
#include "platform/sim/sim_state.h"

#include "platform/core/paths.h"
#include "platform/linux/posix_files.h"

#include <algorithm>
#include <cctype>

namespace platform::sim {
namespace {

// The Op value indexes the array directly, so the names follow Op's numbering. The result is used
// in nthFailed as "target name".
const char* OpName(Op op) {
    static const char* const names[] = {"open", "read", "write", "seek", "flush", "lock", "control", "rename", "delete"};
    return names[(int)op];
}

}  // namespace

// Searches drives in number order and returns the first volume with this letter, or nullptr if
// none has it.
SimVolume* State::VolumeOf(char letter) {
    for (auto& [number, drive] : drives)
        for (SimVolume& v : drive.volumes)
            if (v.letter == letter) return &v;
    return nullptr;
}

// The per-target count is raised first, so a target's first call of an op is number 1. While a
// sweep is armed, the nth call since arming takes the sweep's error, records itself in nthFailed
// and skips actions and faults. The counter keeps rising past nth, so only that one call fails.
// Otherwise matching actions (exact target or "*") run, and then the first matching fault, if any,
// gives the error.
DWORD State::Hit(const std::string& target, Op op) {
    int n = ++calls[{target, op}];
    std::vector<std::function<void()>> due;
    if (actCall > 0 && ++actCallsSinceArmed == actCall) due.push_back(actAction);
    if (nthCall > 0 && ++callsSinceArmed == nthCall) {
        nthFailed = target + " " + OpName(op);
        // Only the nth-call action, if it is due, runs on this path; AtCall actions for this call
        // number are skipped.
        runUnlocked(due);
        return nthError;
    }
    for (const Action& a : actions)
        if ((a.target == target || a.target == "*") && a.op == op && a.atCall == n) due.push_back(a.action);
    runUnlocked(due);
    for (const Fault& f : faults)
        if ((f.target == target || f.target == "*") && f.op == op && f.atCall == n) return f.error;
    return 0;
}

// The caller must hold the lock. It is released while the actions run and taken back before
// returning, so the caller's guard still owns it. Any state the caller looked up before this call
// may have changed by then.
void State::runUnlocked(const std::vector<std::function<void()>>& due) {
    if (due.empty()) return;
    lock.unlock();
    for (const auto& action : due) action();
    lock.lock();
}

// Uses find, not operator[], so asking about a call never made returns 0 without adding an entry.
int State::Count(const std::string& target, Op op) {
    auto it = calls.find({target, op});
    return it == calls.end() ? 0 : it->second;
}

// Matches the write count already recorded, so atCall names the write that Hit has just counted.
// The limit never exceeds length: for a limit of 100 bytes, a 512-byte write becomes 100 bytes and
// a 50-byte write stays 50.
DWORD State::ShortWriteLimit(const std::string& target, DWORD length) {
    int n = Count(target, Op::Write);
    for (const ShortWrite& s : shortWrites)
        if ((s.target == target || s.target == "*") && s.atCall == n) return std::min(length, s.bytes);
    return length;
}

DWORD State::ShortLimit(const std::string& target, DWORD length) {
    int n = Count(target, Op::Read);
    for (const ShortRead& s : shortReads)
        if ((s.target == target || s.target == "*") && s.atCall == n) return std::min(length, s.bytes);
    return length;
}

// A flip applies only when its byte falls inside this read's range, and the target must match
// exactly ("*" is not accepted). Each covering read is counted, and only the nthRead-th one XORs
// the mask in. For example, a read at 1000 of 512 bytes with a flip at 1200 changes buffer[200].
void State::ApplyFlips(const std::string& target, ULONGLONG offset, BYTE* buffer, DWORD length) {
    for (size_t i = 0; i < flips.size(); ++i) {
        const FlipOnRead& f = flips[i];
        if (f.target != target || f.offset < offset || f.offset >= offset + length) continue;
        if (++flipCounts[i] == f.nthRead) buffer[f.offset - offset] ^= f.mask;
    }
}

// A swap gives the drive a fresh medium number, so handles opened on the previous medium are
// checked against a new one by ReachesMedium. Otherwise the drive is left with no medium.
void State::CheckVanish(int number, const std::string& target, Op op) {
    for (const Vanish& v : vanishes) {
        if (v.number != number || v.op != op || Count(target, op) != v.atCall) continue;
        if (v.swap)
            drives[number].medium = ++mediaSeen;
        else
            drives[number].spec.medium = false;
    }
}

SimWorld::SimWorld() : state_(std::make_shared<State>()) {}
SimWorld::~SimWorld() = default;

// A drive without storage gets sparse memory sized from its geometry (for example 2 cylinders × 4
// tracks × 8 sectors × 512 bytes = 32768), or 0 bytes with no geometry. Letters are uppercased.
// Each letter becomes a mounted, unlocked volume whose extent comes from extents at the same
// index, or covers the whole storage when none is given there. A drive number already in use is
// replaced.
void SimWorld::AddDrive(int number, CardSpec spec) {
    std::lock_guard<std::mutex> guard(state_->lock);
    if (!spec.storage) {
        ULONGLONG size = 0;
        if (spec.geometry)
            size = (ULONGLONG)spec.geometry->cylinders * spec.geometry->tracksPerCylinder *
                   spec.geometry->sectorsPerTrack * spec.geometry->bytesPerSector;
        spec.storage = MemoryStorage(size);
    }
    for (char& c : spec.letters) c = (char)std::toupper((unsigned char)c);
    // The new drive is unlocked and takes the next medium number.
    Drive drive{std::move(spec), false, ++state_->mediaSeen};
    for (size_t i = 0; i < drive.spec.letters.size(); ++i) {
        const char letter = drive.spec.letters[i];
        VolumeExtent extent = i < drive.spec.extents.size() ? drive.spec.extents[i]
                                                            : VolumeExtent{0, drive.spec.storage->Size()};
        const bool busy = std::find(drive.spec.busyVolumes.begin(), drive.spec.busyVolumes.end(), letter) !=
                          drive.spec.busyVolumes.end();
        drive.volumes.push_back(SimVolume{letter, extent, true, false, busy});
    }
    state_->drives[number] = std::move(drive);
}

void SimWorld::RemoveDrive(int number) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->drives.erase(number);
}

// A new medium number is given only when a card goes from absent to present; setting present twice
// keeps the number. drives[number] creates a default drive if the number has none.
void SimWorld::SetMedium(int number, bool present) {
    std::lock_guard<std::mutex> guard(state_->lock);
    Drive& drive = state_->drives[number];
    if (present && !drive.spec.medium) drive.medium = ++state_->mediaSeen;
    drive.spec.medium = present;
}

// drives[number] creates a default drive entry if the number has none.
void SimWorld::SetInUse(int number, bool inUse) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->drives[number].spec.inUse = inUse;
}

// Returns nullptr for an unknown drive number. Otherwise it returns the same storage the simulated
// disk reads and writes.
std::shared_ptr<Storage> SimWorld::DriveStorage(int number) {
    std::lock_guard<std::mutex> guard(state_->lock);
    auto it = state_->drives.find(number);
    return it == state_->drives.end() ? nullptr : it->second.spec.storage;
}

bool SimWorld::DriveLocked(int number) {
    std::lock_guard<std::mutex> guard(state_->lock);
    auto it = state_->drives.find(number);
    return it != state_->drives.end() && it->second.locked;
}

void SimWorld::MapFolder(char letter, const std::string& hostFolder) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->folders[(char)std::toupper((unsigned char)letter)] = hostFolder;
}

void SimWorld::MapMemoryVolume(char letter, ULONGLONG freeBytes) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->memory[(char)std::toupper((unsigned char)letter)].freeBytes = freeBytes;
}

// A value set here takes precedence over a memory volume's own freeBytes in GetDiskFreeSpace.
void SimWorld::SetFreeSpace(char letter, ULONGLONG freeBytes) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->freeSpace[(char)std::toupper((unsigned char)letter)] = freeBytes;
}

// Returns the in-memory file's shared storage, so a test sees the program's writes. Returns
// nullptr if the path does not parse, the letter is not a memory volume, or no such file exists.
std::shared_ptr<Storage> SimWorld::MemoryFile(const std::string& dosPath) {
    char letter = 0;
    std::string rest;
    if (!ParseDosPath(dosPath, &letter, &rest)) return nullptr;
    std::lock_guard<std::mutex> guard(state_->lock);
    auto v = state_->memory.find(letter);
    if (v == state_->memory.end()) return nullptr;
    auto f = v->second.files.find(rest);
    return f == v->second.files.end() ? nullptr : f->second.storage;
}

void SimWorld::AddFault(Fault fault) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->faults.push_back(std::move(fault));
}

void SimWorld::AddShortRead(ShortRead shortRead) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->shortReads.push_back(std::move(shortRead));
}

void SimWorld::AddFlip(FlipOnRead flip) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->flips.push_back(std::move(flip));
    // flipCounts stays parallel to flips by index; ApplyFlips counts reads in it.
    state_->flipCounts.push_back(0);
}

void SimWorld::AddShortWrite(ShortWrite shortWrite) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->shortWrites.push_back(std::move(shortWrite));
}

// Arming again restarts the count and clears the last failure's name; nth 0 turns the sweep off.
void SimWorld::FailNthCallFromNow(int nth, DWORD error) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->nthCall = nth;
    state_->nthError = error;
    state_->callsSinceArmed = 0;
    state_->nthFailed.clear();
}

std::string SimWorld::NthCallFailed() {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->nthFailed;
}

// Only one nth-call action exists at a time: arming again replaces it and restarts its count.
void SimWorld::ActAtNthCallFromNow(int nth, std::function<void()> action) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->actCall = nth;
    state_->actCallsSinceArmed = 0;
    state_->actAction = std::move(action);
}

// Counts every Hit since arming, including those after the failing call, but only while nth is
// nonzero.
int SimWorld::CallsSinceArmed() {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->callsSinceArmed;
}

// Recorded with swap left false, so the medium disappears rather than being replaced.
void SimWorld::VanishAt(int number, Op op, int atCall) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->vanishes.push_back({number, op, atCall});
}

void SimWorld::SwapAt(int number, Op op, int atCall) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->vanishes.push_back({number, op, atCall, true});
}

void SimWorld::SetRemovable(int number, bool removable) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->drives[number].spec.removable = removable;
}

// Each byte Spend charges adds 1e9 / speed ns to the clock. For example, 4096 bytes at 1000000
// bytes a second add 4096000 ns. A speed of 0 stops the clock from moving.
void SimWorld::SetCardSpeed(ULONGLONG bytesPerSecond) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->cardSpeed = bytesPerSecond;
}

// Milliseconds, truncated: 4096000 ns reads as 4.
ULONGLONG SimWorld::Clock() {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->clockNs / 1000000;
}

// A target of "*" matches every target, and atCall is compared with that target's own count of op.
void SimWorld::AtCall(std::string target, Op op, int atCall, std::function<void()> action) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->actions.push_back({std::move(target), op, atCall, std::move(action)});
}

// Every path given to CreateFile is included, in order, even opens that failed.
std::vector<std::string> SimWorld::Opens() {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->opens;
}

int SimWorld::Calls(const std::string& target, Op op) {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->Count(target, op);
}

// The order is fixed: the path is recorded, then an open fault is checked, then physical drives
// and volumes, then memory volumes, then mapped folders. A path that matches none of these is
// opened as a host path. The flags argument is ignored.
std::shared_ptr<FileObject> SimWorld::CreateFile(const std::string& path, DWORD access, DWORD share,
                                                 DWORD creation, DWORD) {
    std::unique_lock<std::mutex> guard(state_->lock);
    state_->opens.push_back(path);
    if (DWORD e = state_->Hit(path, Op::Open)) {
        SetLastError(e);
        return nullptr;
    }
    DevicePath device = ParseDevicePath(path);
    if (device.kind == DevicePath::PhysicalDrive) {
        if (!state_->drives.count(device.number)) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
        return OpenSimDisk(state_, device.number, path);
    }
    if (device.kind == DevicePath::Volume) {
        for (auto& [number, drive] : state_->drives)
            for (char letter : drive.spec.letters)
                if (letter == device.letter) return OpenSimDisk(state_, number, path, letter);
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }

    char letter = 0;
    std::string rest;
    std::string host = path;
    if (ParseDosPath(path, &letter, &rest)) {
        auto mem = state_->memory.find(letter);
        if (mem != state_->memory.end()) {
            auto& files = mem->second.files;
            auto it = files.find(rest);
            bool exists = it != files.end();
            // A missing file fails for OPEN_EXISTING and TRUNCATE_EXISTING; CREATE_NEW fails only
            // when the file exists.
            if (!exists && (creation == OPEN_EXISTING || creation == TRUNCATE_EXISTING)) {
                SetLastError(ERROR_FILE_NOT_FOUND);
                return nullptr;
            }
            if (exists && creation == CREATE_NEW) {
                SetLastError(ERROR_FILE_EXISTS);
                return nullptr;
            }
            // Leaves deleteShared at its default of true, so the first open alone decides it.
            if (!exists) it = files.emplace(rest, MemFile{MemoryStorage(0), 0, false}).first;
            MemFile& file = it->second;
            // Neither reading nor writing: it only asks which file this is.
            if (exists && (access & (GENERIC_READ | GENERIC_WRITE)) == 0) {
                auto query = OpenMemFile(state_, letter, rest, file.storage, false);
                return WithFaults(state_, path, query);
            }
            // Exclusive means neither read nor write sharing. An exclusive holder blocks every
            // later open, and an exclusive request fails while any open is held. For example,
            // after an open sharing read, a second open sharing nothing gets
            // ERROR_SHARING_VIOLATION.
            const bool exclusive = (share & (FILE_SHARE_READ | FILE_SHARE_WRITE)) == 0;
            if (file.exclusive || (exclusive && file.opens > 0)) {
                SetLastError(ERROR_SHARING_VIOLATION);
                return nullptr;
            }
            // Truncation happens only after the sharing check has passed.
            if (creation == CREATE_ALWAYS || creation == TRUNCATE_EXISTING) file.storage->Resize(0);
            ++file.opens;
            file.exclusive = exclusive;
            // Once any open lacks FILE_SHARE_DELETE, the flag stays false; nothing here sets it
            // back.
            file.deleteShared = file.deleteShared && (share & FILE_SHARE_DELETE) != 0;
            std::shared_ptr<FileObject> object = OpenMemFile(state_, letter, rest, file.storage);
            // ERROR_ALREADY_EXISTS reports that CREATE_ALWAYS replaced an existing file; every
            // other success clears the error, including OPEN_ALWAYS on an existing file.
            SetLastError(exists && creation == CREATE_ALWAYS ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
            return WithFaults(state_, path, object);
        }
        auto folder = state_->folders.find(letter);
        if (folder == state_->folders.end()) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return nullptr;
        }
        host = folder->second + "/" + rest;
    }
    // The lock is released before the host file system is touched.
    guard.unlock();
    auto file = posix::OpenRegularFile(host, access, share, creation);
    if (!file) return nullptr;
    // The open's own last error is saved and restored around WithFaults, so the caller sees the
    // open's result whatever the wrapping does.
    DWORD error = GetLastError();
    auto wrapped = WithFaults(state_, path, std::move(file));
    SetLastError(error);
    return wrapped;
}

// Bit 0 is A and bit 25 is Z. Letters outside that range are skipped, and a letter used by several
// sources sets its bit once. For example, C and E give 0x14.
DWORD SimWorld::GetLogicalDrives() {
    std::lock_guard<std::mutex> guard(state_->lock);
    DWORD mask = 0;
    auto add = [&](char letter) {
        if (letter >= 'A' && letter <= 'Z') mask |= 1u << (letter - 'A');
    };
    for (auto& [number, drive] : state_->drives)
        for (char letter : drive.spec.letters) add(letter);
    for (auto& [letter, folder] : state_->folders) add(letter);
    for (auto& [letter, volume] : state_->memory) add(letter);
    return mask;
}

// For a DOS path, a set free-space value comes first, then the memory volume's freeBytes, and both
// report a total equal to the free bytes. A mapped folder asks the host about its folder, and an
// unmapped letter fails with ERROR_PATH_NOT_FOUND. A root that does not parse as a DOS path is
// asked about directly on the host.
bool SimWorld::GetDiskFreeSpace(const std::string& root, ULONGLONG* callerFree, ULONGLONG* total,
                                ULONGLONG* totalFree) {
    std::unique_lock<std::mutex> guard(state_->lock);
    char letter = 0;
    std::string rest;
    if (ParseDosPath(root, &letter, &rest)) {
        auto set = state_->freeSpace.find(letter);
        auto mem = state_->memory.find(letter);
        if (set != state_->freeSpace.end() || mem != state_->memory.end()) {
            ULONGLONG bytes = set != state_->freeSpace.end() ? set->second : mem->second.freeBytes;
            *callerFree = *totalFree = bytes;
            *total = bytes;
            return true;
        }
        auto folder = state_->folders.find(letter);
        if (folder == state_->folders.end()) return fail(ERROR_PATH_NOT_FOUND);
        std::string host = folder->second;
        guard.unlock();
        return posix::FreeSpace(host, callerFree, total, totalFree);
    }
    guard.unlock();
    return posix::FreeSpace(root, callerFree, total, totalFree);
}

}  // namespace platform::sim
