/*
 * Simulates a machine's disks, volumes and files behind the backend interface. SimWorld owns one
 * State guarded by a single mutex. Each handle it returns (SimDisk for drives and volumes,
 * SimMemFile for files on memory volumes, FaultyFile wrapping those and host files) keeps a
 * shared_ptr to that State, so the state outlives the world while handles remain. Most handle
 * calls pass through State::Hit, which counts calls per target and operation and returns any armed
 * fault. Tests arm faults, short reads and writes, bit flips, vanishing media and callbacks
 * through SimWorld's methods. Paths are routed by letter to drives, memory volumes or mapped host
 * folders; host paths reach the posix functions with the lock released.
 */
#include "platform/sim/sim_backend.h"

#include "platform/core/disk_layout.h"
#include "platform/core/paths.h"
#include "platform/linux/posix_files.h"

#include <algorithm>
#include <cstring>
#include <fnmatch.h>
#include <unordered_map>

#include <fcntl.h>
#include <unistd.h>

namespace platform::sim {
namespace {

// Indexed by Op's value, so the order of these names must match Op's enumerators.
const char* OpName(Op op) {
    static const char* const names[] = {"open", "read", "write", "seek", "flush", "lock", "control", "rename", "delete"};
    return names[(int)op];
}

// Memory storage is kept in 64 KiB pages.
constexpr ULONGLONG kPage = 64 * 1024;
// Windows' ERROR_NOT_SAME_DEVICE: a rename cannot cross volumes.
constexpr DWORD ERROR_NOT_SAME_DEVICE_SIM = 17;

// Sparse: a page that was never written, or written only with zeros, is not stored and reads as
// zero. size_ is kept apart from the pages, and reads and writes do not compare offsets with it.
class MemoryStorageImpl : public Storage {
public:
    explicit MemoryStorageImpl(ULONGLONG size) : size_(size) {}
    ULONGLONG Size() const override { return size_; }
    void Resize(ULONGLONG size) override {
        // Bytes beyond a new end read as zero if the storage grows again.
        for (auto it = pages_.begin(); it != pages_.end();) {
            // Pages wholly past the new end are dropped, and the page the end falls in is zeroed
            // from the end on. Shrinking to 100000 bytes keeps page 0 whole, keeps 100000 − 65536
            // = 34464 bytes of page 1 and zeroes its rest, and erases page 2 onward.
            if (it->first * kPage >= size) {
                it = pages_.erase(it);
            } else {
                if ((it->first + 1) * kPage > size) {
                    size_t keep = (size_t)(size - it->first * kPage);
                    std::memset(it->second.get() + keep, 0, kPage - keep);
                }
                ++it;
            }
        }
        size_ = size;
    }
    bool Read(ULONGLONG offset, void* buffer, size_t length) const override {
        auto* out = static_cast<BYTE*>(buffer);
        while (length > 0) {
            ULONGLONG page = offset / kPage;
            // Each pass stays within one page. Offset 65530 with length 20 copies 6 bytes from
            // page 0, then 14 bytes from page 1 starting at 0.
            size_t at = (size_t)(offset % kPage), n = std::min<size_t>(length, kPage - at);
            auto it = pages_.find(page);
            if (it == pages_.end())
                std::memset(out, 0, n);
            else
                std::memcpy(out, it->second.get() + at, n);
            out += n, offset += n, length -= n;
        }
        return true;
    }
    bool Write(ULONGLONG offset, const void* buffer, size_t length) override {
        const auto* in = static_cast<const BYTE*>(buffer);
        while (length > 0) {
            ULONGLONG page = offset / kPage;
            size_t at = (size_t)(offset % kPage), n = std::min<size_t>(length, kPage - at);
            auto it = pages_.find(page);
            if (it == pages_.end()) {
                // A run of zeros bound for a missing page is skipped, since the page would read as
                // zero anyway. This keeps a mostly blank card small.
                if (std::all_of(in, in + n, [](BYTE b) { return b == 0; })) {
                    in += n, offset += n, length -= n;
                    continue;
                }
                it = pages_.emplace(page, std::make_unique<BYTE[]>(kPage)).first;
                std::memset(it->second.get(), 0, kPage);
            }
            std::memcpy(it->second.get() + at, in, n);
            in += n, offset += n, length -= n;
        }
        return true;
    }

private:
    ULONGLONG size_;
    std::unordered_map<ULONGLONG, std::unique_ptr<BYTE[]>> pages_;
};

// Owns fd and closes it on destruction. size_ is the size FileStorage asked for, not the host
// file's length.
class FileStorageImpl : public Storage {
public:
    FileStorageImpl(int fd, ULONGLONG size) : fd_(fd), size_(size) {}
    ~FileStorageImpl() override { ::close(fd_); }
    ULONGLONG Size() const override { return size_; }
    void Resize(ULONGLONG size) override {
        // size_ changes only when ftruncate succeeds.
        if (::ftruncate(fd_, (off_t)size) == 0) size_ = size;
    }
    bool Read(ULONGLONG offset, void* buffer, size_t length) const override {
        auto* out = static_cast<char*>(buffer);
        while (length > 0) {
            // pread may return fewer bytes than asked, so the loop continues from where it
            // stopped.
            ssize_t n = ::pread(fd_, out, length, (off_t)offset);
            if (n < 0) return false;
            if (n == 0) {  // past the host file's end: zeros, like a fresh card
                std::memset(out, 0, length);
                return true;
            }
            out += n, offset += (ULONGLONG)n, length -= (size_t)n;
        }
        return true;
    }
    bool Write(ULONGLONG offset, const void* buffer, size_t length) override {
        const auto* in = static_cast<const char*>(buffer);
        while (length > 0) {
            ssize_t n = ::pwrite(fd_, in, length, (off_t)offset);
            // A write of 0 bytes counts as failure, so a stuck pwrite cannot loop forever.
            if (n <= 0) return false;
            in += n, offset += (ULONGLONG)n, length -= (size_t)n;
        }
        return true;
    }

private:
    int fd_;
    ULONGLONG size_;
};

// Sets the thread's last error and returns false, so methods can fail in one statement.
bool fail(DWORD error) {
    SetLastError(error);
    return false;
}

}  // namespace

std::shared_ptr<Storage> MemoryStorage(ULONGLONG size) { return std::make_shared<MemoryStorageImpl>(size); }

// Opens or creates the host file and grows it to size when it is shorter, but never shrinks a
// longer one. The storage still reports size. A new 64 MiB card becomes a 67108864-byte file
// holding zeros.
std::shared_ptr<Storage> FileStorage(const std::string& hostPath, ULONGLONG size) {
    int fd = ::open(hostPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    off_t end = ::lseek(fd, 0, SEEK_END);
    if ((ULONGLONG)end < size && ::ftruncate(fd, (off_t)size) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::make_shared<FileStorageImpl>(fd, size);
}

// A callback that runs on the atCall-th call of op on target, where a target of "*" matches every
// target.
struct Action {
    std::string target;
    Op op;
    int atCall;
    std::function<void()> action;
};

// Arms CheckVanish: the card in drive number goes away, or is swapped, on the atCall-th call of
// op.
struct Vanish {
    int number;
    Op op;
    int atCall;
    bool swap = false;  // another card takes its place instead
};

// opens counts the live handles. exclusive is set while a handle opened without read or write
// sharing is the holder.
struct MemFile {
    std::shared_ptr<Storage> storage;
    int opens = 0;
    bool exclusive = false;
    // Every open lets others delete or rename it (FILE_SHARE_DELETE).
    bool deleteShared = true;
};

struct MemVolume {
    ULONGLONG freeBytes = 0;
    std::map<std::string, MemFile> files;
};

// extent is the volume's byte range on its drive, which mayWrite and the disk-extents query use.
struct SimVolume {
    char letter;
    VolumeExtent extent;
    bool mounted = true;
    bool locked = false;
    bool busy = false;  // held open elsewhere
};

struct Drive {
    CardSpec spec;
    bool locked = false;
    DWORD medium = 0;  // the medium change count: new with every card put in
    std::vector<SimVolume> volumes = {};
};

// Everything the simulation knows, guarded by lock. Every SimWorld method and handle call takes
// lock before touching anything else here.
struct SimWorld::State {
    std::mutex lock;
    std::map<int, Drive> drives;
    std::map<char, std::string> folders;
    std::map<char, MemVolume> memory;
    std::map<char, ULONGLONG> freeSpace;
    std::vector<Fault> faults;
    std::vector<ShortRead> shortReads;
    std::vector<ShortWrite> shortWrites;
    int nthCall = 0;  // 0: no sweep
    int callsSinceArmed = 0;
    DWORD nthError = 0;
    std::string nthFailed;  // the call the sweep failed, once it has
    int actCall = 0;        // 0: no action at a call of any kind
    int actCallsSinceArmed = 0;
    std::function<void()> actAction;
    std::vector<FlipOnRead> flips;
    std::vector<int> flipCounts;
    std::vector<Vanish> vanishes;
    std::vector<Action> actions;
    std::vector<std::string> opens;
    // Per (target, op) counts. Hit increments the count before anything is compared, so the first
    // call is number 1, and Count gives 0 before any call.
    std::map<std::pair<std::string, Op>, int> calls;
    // The last medium number handed out. AddDrive, SetMedium and swaps each take the next one, so
    // every card put in gets a new number.
    DWORD mediaSeen = 0;
    // Set by UseWindowsDiskRules. It turns on the sector-alignment and mounted-volume write checks
    // and lets disk handles survive a medium change.
    bool windowsRules = false;

    // Compares letters exactly, so callers pass uppercase, as AddDrive stores them.
    SimVolume* VolumeOf(char letter) {
        for (auto& [number, drive] : drives)
            for (SimVolume& v : drive.volumes)
                if (v.letter == letter) return &v;
        return nullptr;
    }

    // Counts a call and tells the error of a fault set for it (0 for none).
    // The caller holds the lock; a test's action runs without it, so one
    // that holds a thread there does not hold every other thread's calls.
    DWORD Hit(const std::string& target, Op op) {
        int n = ++calls[{target, op}];
        std::vector<std::function<void()>> due;
        // The ActAtNthCallFromNow callback counts calls of every target and op since it was armed.
        if (actCall > 0 && ++actCallsSinceArmed == actCall) due.push_back(actAction);
        // When the sweep's call comes, per-target actions and faults are not consulted for it.
        // nthCall stays set, but callsSinceArmed only rises past it, so the sweep fails a single
        // call.
        if (nthCall > 0 && ++callsSinceArmed == nthCall) {
            nthFailed = target + " " + OpName(op);
            runUnlocked(due);
            return nthError;
        }
        // Actions run before faults are looked up, and while they run the lock is released and
        // other threads may change the state. Callers therefore look up drives and files only
        // after Hit returns.
        for (const Action& a : actions)
            if ((a.target == target || a.target == "*") && a.op == op && a.atCall == n) due.push_back(a.action);
        runUnlocked(due);
        // The first matching fault in the order added wins.
        for (const Fault& f : faults)
            if ((f.target == target || f.target == "*") && f.op == op && f.atCall == n) return f.error;
        return 0;
    }
    // The caller must hold lock. The mutex is unlocked and locked again directly, so the caller's
    // lock_guard or unique_lock still owns it at scope exit.
    void runUnlocked(const std::vector<std::function<void()>>& due) {
        if (due.empty()) return;
        lock.unlock();
        for (const auto& action : due) action();
        lock.lock();
    }
    int Count(const std::string& target, Op op) {
        auto it = calls.find({target, op});
        return it == calls.end() ? 0 : it->second;
    }
    // Uses the count Hit has just raised, so atCall numbers writes the same way faults do. A
    // ShortWrite at call 2 for 512 bytes turns the second 4096-byte write into 512 bytes.
    DWORD ShortWriteLimit(const std::string& target, DWORD length) {
        int n = Count(target, Op::Write);
        for (const ShortWrite& s : shortWrites)
            if ((s.target == target || s.target == "*") && s.atCall == n) return std::min(length, s.bytes);
        return length;
    }
    DWORD ShortLimit(const std::string& target, DWORD length) {
        int n = Count(target, Op::Read);
        for (const ShortRead& s : shortReads)
            if ((s.target == target || s.target == "*") && s.atCall == n) return std::min(length, s.bytes);
        return length;
    }
    // Matches targets exactly, without "*". Each flip counts the reads that covered its offset and
    // toggles the mask bits only on the nthRead-th such read. With a flip at offset 1000 and
    // nthRead 2, the second read of 1024 bytes from 512 XORs buffer[488].
    void ApplyFlips(const std::string& target, ULONGLONG offset, BYTE* buffer, DWORD length) {
        for (size_t i = 0; i < flips.size(); ++i) {
            const FlipOnRead& f = flips[i];
            if (f.target != target || f.offset < offset || f.offset >= offset + length) continue;
            if (++flipCounts[i] == f.nthRead) buffer[f.offset - offset] ^= f.mask;
        }
    }
    // The medium of drive number goes away, or another card takes its
    // place, at this call.
    void CheckVanish(int number, const std::string& target, Op op) {
        // Runs after Hit has raised the count, so atCall numbers calls as faults do. A swap gives
        // the drive a new medium number, which older handles see as a change unless Windows rules
        // are on. A vanish clears the medium, so the current call fails as not ready.
        for (const Vanish& v : vanishes) {
            if (v.number != number || v.op != op || Count(target, op) != v.atCall) continue;
            if (v.swap)
                drives[number].medium = ++mediaSeen;
            else
                drives[number].spec.medium = false;
        }
    }
};

namespace {

using State = SimWorld::State;

// An explicit geometry wins. Otherwise one is derived from the storage's sector count.
Geometry geometryOf(const CardSpec& spec) {
    if (spec.geometry) return *spec.geometry;
    const ULONGLONG sectors = spec.storage ? spec.storage->Size() / spec.bytesPerSector : 0;
    const DISK_GEOMETRY g = WholeMediumGeometry(sectors, spec.bytesPerSector, RemovableMedia);
    return {g.Cylinders.QuadPart, g.TracksPerCylinder, g.SectorsPerTrack, g.BytesPerSector};
}

ULONGLONG capacityOf(const CardSpec& spec) {
    if (!spec.storage) return 0;
    return spec.storage->Size();
}

// Zero when there is no storage, it is shorter than one sector, it cannot be read, or MbrSignature
// rejects sector 0.
DWORD signatureOf(const CardSpec& spec) {
    BYTE sector[512] = {};
    DWORD signature = 0;
    if (!spec.storage || spec.storage->Size() < 512 || !spec.storage->Read(0, sector, 512)) return 0;
    return MbrSignature(sector, &signature) ? signature : 0;
}

// A physical drive or one of its volumes, opened.
class SimDisk : public FileObject {
public:
    // letter: the volume this handle opened; 0 for the whole disk.
    SimDisk(std::shared_ptr<State> state, int number, std::string target, char letter = 0)
        : state_(std::move(state)), number_(number), target_(std::move(target)), letter_(letter) {
        // Records which card was in at open time, so drive() can tell a later swap.
        medium_ = state_->drives[number_].medium;
    }
    ~SimDisk() override {
        // Gives up only the locks this handle took, under the world's lock.
        std::lock_guard<std::mutex> guard(state_->lock);
        auto it = state_->drives.find(number_);
        if (holdsLock_ && it != state_->drives.end()) it->second.locked = false;
        releaseVolume();
    }

    bool Read(void* buffer, DWORD length, DWORD* done) override {
        std::lock_guard<std::mutex> guard(state_->lock);
        // Hit comes first, so an armed fault fails the call before the medium is checked.
        // CheckVanish can then take the medium away at this very call.
        if (DWORD e = state_->Hit(target_, Op::Read)) return fail(e);
        state_->CheckVanish(number_, target_, Op::Read);
        Drive* d = drive();
        if (!d || !d->spec.medium) return fail(ERROR_NOT_READY);
        if (!wholeSectors(*d, length)) return fail(ERROR_INVALID_PARAMETER);
        ULONGLONG size = capacityOf(d->spec);
        // Clipped to the capacity, so a read at or past the end returns 0 bytes with success. From
        // 512 bytes before the end, a read of 4096 returns 512.
        DWORD n = (DWORD)std::min<ULONGLONG>(length, position_ < size ? size - position_ : 0);
        // The short-read limit applies after clipping.
        n = state_->ShortLimit(target_, n);
        // ERROR_CRC reports a failed storage read.
        if (n > 0 && !d->spec.storage->Read(position_, buffer, n)) return fail(ERROR_CRC);
        state_->ApplyFlips(target_, position_, static_cast<BYTE*>(buffer), n);
        position_ += n;
        *done = n;
        return true;
    }
    bool Write(const void* buffer, DWORD length, DWORD* done) override {
        std::lock_guard<std::mutex> guard(state_->lock);
        if (DWORD e = state_->Hit(target_, Op::Write)) return fail(e);
        state_->CheckVanish(number_, target_, Op::Write);
        Drive* d = drive();
        if (!d || !d->spec.medium) return fail(ERROR_NOT_READY);
        if (!wholeSectors(*d, length)) return fail(ERROR_INVALID_PARAMETER);
        if (!mayWrite(*d, length)) return fail(ERROR_ACCESS_DENIED);
        ULONGLONG size = capacityOf(d->spec);
        // Writing at or past the end fails, but a zero-length write there succeeds with 0 bytes.
        if (position_ >= size && length > 0) return fail(ERROR_SECTOR_NOT_FOUND);
        // A write that crosses the end is cut short at it.
        DWORD n = (DWORD)std::min<ULONGLONG>(length, size - position_);
        n = state_->ShortWriteLimit(target_, n);
        if (n > 0 && !d->spec.storage->Write(position_, buffer, n)) return fail(ERROR_WRITE_FAULT);
        position_ += n;
        *done = n;
        return true;
    }
    bool Seek(LONGLONG distance, DWORD method, ULONGLONG* newPosition) override {
        std::lock_guard<std::mutex> guard(state_->lock);
        if (DWORD e = state_->Hit(target_, Op::Seek)) return fail(e);
        Drive* d = drive();
        if (!d || !d->spec.medium) return fail(ERROR_NOT_READY);
        LONGLONG base = method == FILE_BEGIN     ? 0
                        : method == FILE_CURRENT ? (LONGLONG)position_
                                                 : (LONGLONG)capacityOf(d->spec);
        // An unknown method is refused before the base computed for it is used.
        if (method > FILE_END) return fail(ERROR_INVALID_PARAMETER);
        // A seek past the end is allowed: the next read returns 0 bytes and the next write fails.
        if (base + distance < 0) return fail(ERROR_NEGATIVE_SEEK);
        position_ = (ULONGLONG)(base + distance);
        *newPosition = position_;
        return true;
    }
    bool Flush() override {
        std::lock_guard<std::mutex> guard(state_->lock);
        if (DWORD e = state_->Hit(target_, Op::Flush)) return fail(e);
        return true;
    }
    // Not counted by Hit, so size queries cannot be faulted.
    bool Size(ULONGLONG* size) override {
        std::lock_guard<std::mutex> guard(state_->lock);
        Drive* d = drive();
        if (!d || !d->spec.medium) return fail(ERROR_NOT_READY);
        *size = capacityOf(d->spec);
        return true;
    }
    bool Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) override {
        (void)in, (void)inSize;
        std::lock_guard<std::mutex> guard(state_->lock);
        const bool lockCall = code == FSCTL_LOCK_VOLUME;
        // Lock requests count as Op::Lock and every other control code as Op::Control, so a test
        // can fault locking on its own.
        if (DWORD e = state_->Hit(target_, lockCall ? Op::Lock : Op::Control)) return fail(e);
        Drive* d = drive();
        // drive() sets ERROR_MEDIA_CHANGED when it refuses a swapped card. Any other null means
        // the drive was removed.
        if (!d) return fail(GetLastError() == ERROR_MEDIA_CHANGED ? ERROR_MEDIA_CHANGED : ERROR_NOT_READY);
        switch (code) {
            case IOCTL_STORAGE_CHECK_VERIFY:
            case IOCTL_STORAGE_CHECK_VERIFY2:
                if (!d->spec.medium) return fail(ERROR_NOT_READY);
                // Hands back the medium change count so a caller can spot a new card. With no room
                // for it, the check still succeeds without output.
                if (out && outSize >= sizeof(DWORD)) {
                    std::memcpy(out, &d->medium, sizeof(DWORD));
                    *returned = sizeof(DWORD);
                }
                return true;
            case IOCTL_DISK_GET_DRIVE_GEOMETRY: {
                if (!d->spec.medium) return fail(ERROR_NOT_READY);
                if (outSize < sizeof(DISK_GEOMETRY) || !out) return fail(ERROR_INSUFFICIENT_BUFFER);
                Geometry g = geometryOf(d->spec);
                DISK_GEOMETRY geometry{};
                geometry.Cylinders.QuadPart = g.cylinders;
                geometry.MediaType = d->spec.removable ? RemovableMedia : FixedMedia;
                geometry.TracksPerCylinder = g.tracksPerCylinder;
                geometry.SectorsPerTrack = g.sectorsPerTrack;
                geometry.BytesPerSector = g.bytesPerSector;
                std::memcpy(out, &geometry, sizeof geometry);
                *returned = sizeof geometry;
                return true;
            }
            case IOCTL_DISK_GET_DRIVE_LAYOUT: {
                if (!d->spec.medium) return fail(ERROR_NOT_READY);
                // A header plus one entry per volume letter; two letters need offsetof plus twice
                // sizeof(PARTITION_INFORMATION). Only the number and the recognized flag are
                // filled in, and offsets stay zero.
                const DWORD needed = offsetof(DRIVE_LAYOUT_INFORMATION, PartitionEntry) +
                                     (DWORD)d->spec.letters.size() * sizeof(PARTITION_INFORMATION);
                if (!out || outSize < needed) return fail(ERROR_INSUFFICIENT_BUFFER);
                std::memset(out, 0, needed);
                auto* layout = static_cast<DRIVE_LAYOUT_INFORMATION*>(out);
                layout->PartitionCount = (DWORD)d->spec.letters.size();
                layout->Signature = signatureOf(d->spec);
                for (size_t i = 0; i < d->spec.letters.size(); ++i) {
                    layout->PartitionEntry[i].PartitionNumber = (DWORD)i + 1;
                    layout->PartitionEntry[i].RecognizedPartition = TRUE;
                }
                *returned = needed;
                return true;
            }
            case IOCTL_DISK_GET_LENGTH_INFO: {
                if (!d->spec.medium) return fail(ERROR_NOT_READY);
                if (!out || outSize < sizeof(GET_LENGTH_INFORMATION)) return fail(ERROR_INSUFFICIENT_BUFFER);
                GET_LENGTH_INFORMATION length{};
                length.Length.QuadPart = (LONGLONG)capacityOf(d->spec);
                std::memcpy(out, &length, sizeof length);
                *returned = sizeof length;
                return true;
            }
            // Answers even with no medium in.
            case IOCTL_STORAGE_GET_DEVICE_NUMBER: {
                if (!out || outSize < sizeof(STORAGE_DEVICE_NUMBER)) return fail(ERROR_INSUFFICIENT_BUFFER);
                STORAGE_DEVICE_NUMBER device{FILE_DEVICE_DISK, (DWORD)number_, 0};
                std::memcpy(out, &device, sizeof device);
                *returned = sizeof device;
                return true;
            }
            case IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS: {
                // Only a volume handle has extents; a whole-disk handle gets
                // ERROR_INVALID_FUNCTION.
                SimVolume* v = volume(*d);
                if (!v) return fail(ERROR_INVALID_FUNCTION);
                if (!out || outSize < sizeof(VOLUME_DISK_EXTENTS)) return fail(ERROR_INSUFFICIENT_BUFFER);
                VOLUME_DISK_EXTENTS extents{};
                extents.NumberOfDiskExtents = 1;
                extents.Extents[0].DiskNumber = (DWORD)number_;
                extents.Extents[0].StartingOffset.QuadPart = (LONGLONG)v->extent.offset;
                extents.Extents[0].ExtentLength.QuadPart = (LONGLONG)v->extent.length;
                std::memcpy(out, &extents, sizeof extents);
                *returned = sizeof extents;
                return true;
            }
            case FSCTL_LOCK_VOLUME:
                // A volume handle locks its own volume. It is refused while the volume is busy or
                // locked by another handle, and a second lock by the holder succeeds.
                if (letter_) {
                    SimVolume* v = volume(*d);
                    if (!v || v->busy || (v->locked && !holdsVolumeLock_)) return fail(ERROR_ACCESS_DENIED);
                    v->locked = holdsVolumeLock_ = true;
                    return true;
                }
                // A disk handle locks the whole drive, refused while the drive is in use or locked
                // by another handle.
                if (d->spec.inUse || (d->locked && !holdsLock_)) return fail(ERROR_ACCESS_DENIED);
                d->locked = holdsLock_ = true;
                return true;
            case FSCTL_UNLOCK_VOLUME:
                if (letter_) {
                    if (!holdsVolumeLock_) return fail(ERROR_NOT_LOCKED_SIM);
                    releaseVolume();
                    return true;
                }
                if (!holdsLock_) return fail(ERROR_NOT_LOCKED_SIM);
                d->locked = holdsLock_ = false;
                return true;
            case FSCTL_DISMOUNT_VOLUME:
                // Only a volume handle dismounts, and unlocking mounts the volume again. On a disk
                // handle this succeeds and does nothing.
                if (SimVolume* v = letter_ ? volume(*d) : nullptr) v->mounted = false;
                return true;
            case IOCTL_STORAGE_MEDIA_REMOVAL:
            // Accepted and ignored.
            case IOCTL_STORAGE_EJECT_MEDIA: return true;
            default: return fail(ERROR_INVALID_FUNCTION);
        }
    }

private:
    static constexpr DWORD ERROR_NOT_LOCKED_SIM = 158;  // ERROR_NOT_LOCKED

    SimVolume* volume(Drive& d) {
        for (SimVolume& v : d.volumes)
            if (v.letter == letter_) return &v;
        return nullptr;
    }
    // Unlocked, a volume the system dismounted is mounted again at its next use.
    void releaseVolume() {
        // Runs with the lock held. It finds the volume through VolumeOf, not drive(), so it still
        // works after the medium changed.
        if (!holdsVolumeLock_) return;
        if (SimVolume* v = state_->VolumeOf(letter_)) {
            v->locked = false;
            v->mounted = true;
        }
        holdsVolumeLock_ = false;
    }
    bool wholeSectors(const Drive& d, DWORD length) const {
        // A sector size of 0 falls back to 512. At position 512, a length of 1024 passes and a
        // length of 1000 fails.
        const DWORD sector = d.spec.bytesPerSector ? d.spec.bytesPerSector : 512;
        return !state_->windowsRules || (position_ % sector == 0 && length % sector == 0);
    }
    // Through the whole disk, a mounted volume's sectors are out of reach
    // unless that volume is locked.
    bool mayWrite(const Drive& d, DWORD length) const {
        // Ranges are half-open. With a volume at 1 MiB, a 512-byte write at 0 passes, but 1024
        // bytes written from 512 bytes before 1 MiB overlap it and are refused.
        if (!state_->windowsRules || letter_) return true;
        for (const SimVolume& v : d.volumes)
            if (v.mounted && !v.locked && position_ < v.extent.offset + v.extent.length &&
                v.extent.offset < position_ + length)
                return false;
        return true;
    }

    // The drive, while it holds the medium this handle was opened on: like
    // the system, a handle never carries over to a card put in later.
    Drive* drive() {
        auto it = state_->drives.find(number_);
        if (it == state_->drives.end()) return nullptr;
        // Windows lets a raw disk's handle reach whatever medium the reader
        // holds now; only the medium check tells a new card.
        if (it->second.medium != medium_ && !state_->windowsRules) {
            SetLastError(ERROR_MEDIA_CHANGED);
            return nullptr;
        }
        return &it->second;
    }

    std::shared_ptr<State> state_;
    int number_;
    std::string target_;
    char letter_;
    ULONGLONG position_ = 0;
    bool holdsLock_ = false;
    bool holdsVolumeLock_ = false;
    DWORD medium_ = 0;
};

// A sparse in-memory file of a memory volume.
class SimMemFile : public FileObject {
public:
    // key_ is kept, but the destructor finds the entry by its storage, not by key_.
    SimMemFile(std::shared_ptr<State> state, char letter, std::string key, std::shared_ptr<Storage> storage)
        : state_(std::move(state)), letter_(letter), key_(std::move(key)), storage_(std::move(storage)) {}
    ~SimMemFile() override {
        std::lock_guard<std::mutex> guard(state_->lock);
        // Found by its bytes: it may have been renamed while open.
        for (auto& [name, file] : state_->memory[letter_].files)
            if (file.storage == storage_) {
                // When the last handle closes, delete sharing is restored. exclusive is cleared on
                // any close, since an exclusive holder is the only open.
                if (--file.opens <= 0) file.deleteShared = true;
                file.exclusive = false;
            }
    }
    bool Read(void* buffer, DWORD length, DWORD* done) override {
        std::lock_guard<std::mutex> guard(state_->lock);
        ULONGLONG size = storage_->Size();
        // Reads are clipped at the file's size. The storage's result is not checked, because
        // memory storage always succeeds.
        DWORD n = (DWORD)std::min<ULONGLONG>(length, position_ < size ? size - position_ : 0);
        storage_->Read(position_, buffer, n);
        position_ += n;
        *done = n;
        return true;
    }
    bool Write(const void* buffer, DWORD length, DWORD* done) override {
        std::lock_guard<std::mutex> guard(state_->lock);
        // A write past the end grows the file first, and any gap reads as zeros.
        if (position_ + length > storage_->Size()) storage_->Resize(position_ + length);
        storage_->Write(position_, buffer, length);
        position_ += length;
        *done = length;
        return true;
    }
    bool Seek(LONGLONG distance, DWORD method, ULONGLONG* newPosition) override {
        std::lock_guard<std::mutex> guard(state_->lock);
        LONGLONG base = method == FILE_BEGIN     ? 0
                        : method == FILE_CURRENT ? (LONGLONG)position_
                                                 : (LONGLONG)storage_->Size();
        if (base + distance < 0) return fail(ERROR_NEGATIVE_SEEK);
        position_ = (ULONGLONG)(base + distance);
        *newPosition = position_;
        return true;
    }
    bool Flush() override { return true; }
    bool Size(ULONGLONG* size) override {
        std::lock_guard<std::mutex> guard(state_->lock);
        *size = storage_->Size();
        return true;
    }
    bool SetEnd() override {
        std::lock_guard<std::mutex> guard(state_->lock);
        // Truncates or extends the file to the current position.
        storage_->Resize(position_);
        return true;
    }

private:
    std::shared_ptr<State> state_;
    char letter_;
    std::string key_;
    std::shared_ptr<Storage> storage_;
    ULONGLONG position_ = 0;
};

// Faults, short reads and flips on an image file.
class FaultyFile : public FileObject {
public:
    FaultyFile(std::shared_ptr<State> state, std::string target, std::shared_ptr<FileObject> inner)
        : state_(std::move(state)), target_(std::move(target)), inner_(std::move(inner)) {}

    // The lock is held only around the counting and again around the flips. The inner read runs
    // unlocked, so host I/O does not stall other simulated calls.
    bool Read(void* buffer, DWORD length, DWORD* done) override {
        DWORD limit = length;
        {
            std::lock_guard<std::mutex> guard(state_->lock);
            if (DWORD e = state_->Hit(target_, Op::Read)) return fail(e);
            limit = state_->ShortLimit(target_, length);
        }
        ULONGLONG at = 0;
        // The position is taken before reading, so flips are matched by absolute file offset.
        inner_->Seek(0, FILE_CURRENT, &at);
        if (!inner_->Read(buffer, limit, done)) return false;
        std::lock_guard<std::mutex> guard(state_->lock);
        state_->ApplyFlips(target_, at, static_cast<BYTE*>(buffer), *done);
        return true;
    }
    bool Write(const void* buffer, DWORD length, DWORD* done) override {
        DWORD limit = length;
        {
            std::lock_guard<std::mutex> guard(state_->lock);
            if (DWORD e = state_->Hit(target_, Op::Write)) return fail(e);
            limit = state_->ShortWriteLimit(target_, length);
        }
        // The inner write gets the shortened length, so done reports fewer bytes than asked.
        return inner_->Write(buffer, limit, done);
    }
    bool Seek(LONGLONG distance, DWORD method, ULONGLONG* newPosition) override {
        if (DWORD e = hit(Op::Seek)) return fail(e);
        return inner_->Seek(distance, method, newPosition);
    }
    bool Flush() override {
        if (DWORD e = hit(Op::Flush)) return fail(e);
        return inner_->Flush();
    }
    // Neither counted nor faulted.
    bool Size(ULONGLONG* size) override { return inner_->Size(size); }
    // Setting the end writes the file's length: it fails as a write does.
    bool SetEnd() override {
        if (DWORD e = hit(Op::Write)) return fail(e);
        return inner_->SetEnd();
    }
    // A drive letter's path as the program named it: on Windows it comes back
    // with its letter, and the letters of the simulation never move. A host
    // path as the host resolves it, links in its folders and all.
    bool FinalPath(std::string* path) override {
        char letter = 0;
        std::string rest;
        // Host paths do not parse as DOS paths and go to the inner object.
        if (!ParseDosPath(target_, &letter, &rest)) return inner_->FinalPath(path);
        *path = target_;
        return true;
    }

private:
    DWORD hit(Op op) {
        std::lock_guard<std::mutex> guard(state_->lock);
        return state_->Hit(target_, op);
    }

    std::shared_ptr<State> state_;
    std::string target_;
    std::shared_ptr<FileObject> inner_;
};

class MemSearch : public FindObject {
public:
    // Holds every match found by FindFirst. Next hands them out in order, then fails with
    // ERROR_NO_MORE_FILES.
    explicit MemSearch(std::vector<WIN32_FIND_DATAA> found) : found_(std::move(found)) {}
    bool Next(WIN32_FIND_DATAA* data) override {
        if (next_ >= found_.size()) return fail(ERROR_NO_MORE_FILES);
        *data = found_[next_++];
        return true;
    }

private:
    std::vector<WIN32_FIND_DATAA> found_;
    size_t next_ = 0;
};

}  // namespace

SimWorld::SimWorld() : state_(std::make_shared<State>()) {}
SimWorld::~SimWorld() = default;

// Replaces any drive already at number. Without storage, a memory storage is made from the
// geometry, or one of size 0. A geometry of 1000×2×32×512 gives 32768000 bytes.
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
    // A fresh medium number, unlocked.
    Drive drive{std::move(spec), false, ++state_->mediaSeen};
    for (size_t i = 0; i < drive.spec.letters.size(); ++i) {
        const char letter = drive.spec.letters[i];
        // A letter with no extent of its own spans the whole storage.
        VolumeExtent extent = i < drive.spec.extents.size() ? drive.spec.extents[i]
                                                            : VolumeExtent{0, drive.spec.storage->Size()};
        const bool busy = std::find(drive.spec.busyVolumes.begin(), drive.spec.busyVolumes.end(), letter) !=
                          drive.spec.busyVolumes.end();
        drive.volumes.push_back(SimVolume{letter, extent, true, false, busy});
    }
    state_->drives[number] = std::move(drive);
}

void SimWorld::UseWindowsDiskRules() {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->windowsRules = true;
}

bool SimWorld::VolumeLocked(char letter) {
    std::lock_guard<std::mutex> guard(state_->lock);
    SimVolume* v = state_->VolumeOf((char)std::toupper((unsigned char)letter));
    return v && v->locked;
}

bool SimWorld::VolumeMounted(char letter) {
    std::lock_guard<std::mutex> guard(state_->lock);
    SimVolume* v = state_->VolumeOf((char)std::toupper((unsigned char)letter));
    return v && v->mounted;
}

void SimWorld::RemoveDrive(int number) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->drives.erase(number);
}

void SimWorld::SetMedium(int number, bool present) {
    std::lock_guard<std::mutex> guard(state_->lock);
    Drive& drive = state_->drives[number];
    // A new number is given only when a card goes in where none was, so marking a present card
    // present again keeps its number.
    if (present && !drive.spec.medium) drive.medium = ++state_->mediaSeen;
    drive.spec.medium = present;
}

void SimWorld::SetInUse(int number, bool inUse) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->drives[number].spec.inUse = inUse;
}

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

void SimWorld::SetFreeSpace(char letter, ULONGLONG freeBytes) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->freeSpace[(char)std::toupper((unsigned char)letter)] = freeBytes;
}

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
    state_->flipCounts.push_back(0);
}

void SimWorld::AddShortWrite(ShortWrite shortWrite) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->shortWrites.push_back(std::move(shortWrite));
}

// Restarts the count and clears the last record. An nth of 0 disarms the sweep.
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

// An nth of 0 disarms the action.
void SimWorld::ActAtNthCallFromNow(int nth, std::function<void()> action) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->actCall = nth;
    state_->actCallsSinceArmed = 0;
    state_->actAction = std::move(action);
}

int SimWorld::CallsSinceArmed() {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->callsSinceArmed;
}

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

void SimWorld::AtCall(std::string target, Op op, int atCall, std::function<void()> action) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->actions.push_back({std::move(target), op, atCall, std::move(action)});
}

std::vector<std::string> SimWorld::Opens() {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->opens;
}

int SimWorld::Calls(const std::string& target, Op op) {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->Count(target, op);
}

// Records every open, failed ones too. It counts Op::Open on the exact path, then routes to a
// physical drive, a volume, a memory volume, a mapped folder, or the host path as given.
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
        // Access and sharing flags are not checked for disks.
        return std::make_shared<SimDisk>(state_, device.number, path);
    }
    if (device.kind == DevicePath::Volume) {
        for (auto& [number, drive] : state_->drives)
            for (char letter : drive.spec.letters)
                if (letter == device.letter) return std::make_shared<SimDisk>(state_, number, path, letter);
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
            // OPEN_EXISTING and TRUNCATE_EXISTING need the file, CREATE_NEW needs it absent, and
            // other modes take either.
            if (!exists && (creation == OPEN_EXISTING || creation == TRUNCATE_EXISTING)) {
                SetLastError(ERROR_FILE_NOT_FOUND);
                return nullptr;
            }
            if (exists && creation == CREATE_NEW) {
                SetLastError(ERROR_FILE_EXISTS);
                return nullptr;
            }
            if (!exists) it = files.emplace(rest, MemFile{MemoryStorage(0), 0, false}).first;
            MemFile& file = it->second;
            // Exclusive means neither read nor write sharing; delete sharing is kept apart.
            const bool exclusive = (share & (FILE_SHARE_READ | FILE_SHARE_WRITE)) == 0;
            // With one open sharing reads, a second open sharing reads succeeds and one with share
            // 0 is refused.
            if (file.exclusive || (exclusive && file.opens > 0)) {
                SetLastError(ERROR_SHARING_VIOLATION);
                return nullptr;
            }
            // Truncation comes after the sharing check, so a refused open leaves the data as it
            // was.
            if (creation == CREATE_ALWAYS || creation == TRUNCATE_EXISTING) file.storage->Resize(0);
            ++file.opens;
            file.exclusive = exclusive;
            // Delete sharing stays only while every open since the file was last fully closed
            // asked for it.
            file.deleteShared = file.deleteShared && (share & FILE_SHARE_DELETE) != 0;
            std::shared_ptr<FileObject> object = std::make_shared<SimMemFile>(state_, letter, rest, file.storage);
            // OPEN_ALWAYS on an existing file reports success here; only CREATE_ALWAYS reports
            // ERROR_ALREADY_EXISTS.
            SetLastError(exists && creation == CREATE_ALWAYS ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
            return std::make_shared<FaultyFile>(state_, path, object);
        }
        auto folder = state_->folders.find(letter);
        if (folder == state_->folders.end()) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return nullptr;
        }
        host = folder->second + "/" + rest;
    }
    // Host files carry no simulated bookkeeping, so the lock is released before host I/O.
    guard.unlock();
    auto file = posix::OpenRegularFile(host, access, share, creation);
    if (!file) return nullptr;
    // The open's own last error is kept around the wrapping so the caller sees it.
    DWORD error = GetLastError();
    auto wrapped = std::make_shared<FaultyFile>(state_, path, std::move(file));
    SetLastError(error);
    return wrapped;
}

namespace {

// Where a DOS or POSIX path lives: a host path, or a memory volume entry.
struct Place {
    enum { Host, Memory, Nowhere } kind = Nowhere;
    std::string host;
    char letter = 0;
    std::string key;
};

// A path that is not a DOS path is a host path as it stands. A memory volume wins over a folder
// mapped to the same letter, and an unknown letter is Nowhere.
Place placeOf(State& state, const std::string& path) {
    Place place;
    char letter = 0;
    std::string rest;
    if (!ParseDosPath(path, &letter, &rest)) {
        place.kind = Place::Host;
        place.host = path;
        return place;
    }
    if (state.memory.count(letter)) {
        place.kind = Place::Memory;
        place.letter = letter;
        place.key = rest;
        return place;
    }
    auto folder = state.folders.find(letter);
    if (folder != state.folders.end()) {
        place.kind = Place::Host;
        place.host = folder->second + "/" + rest;
    }
    return place;
}

// The name is the key after its last '/', cut to MAX_PATH − 1 characters; zero-initialization
// supplies the terminator. Times stay zero.
WIN32_FIND_DATAA describeMem(const std::string& key, const MemFile& file) {
    WIN32_FIND_DATAA data{};
    data.dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
    ULONGLONG size = file.storage->Size();
    data.nFileSizeHigh = (DWORD)(size >> 32);
    data.nFileSizeLow = (DWORD)size;
    std::string name = key.substr(key.find_last_of('/') == std::string::npos ? 0 : key.find_last_of('/') + 1);
    std::strncpy(data.cFileName, name.c_str(), MAX_PATH - 1);
    return data;
}

}  // namespace

bool SimWorld::DeleteFile(const std::string& path) {
    std::unique_lock<std::mutex> guard(state_->lock);
    if (DWORD e = state_->Hit(path, Op::Delete)) return fail(e);
    Place place = placeOf(*state_, path);
    if (place.kind == Place::Memory) {
        // Erasing the entry leaves open handles their storage. Their destructors then find no
        // matching entry.
        auto& files = state_->memory[place.letter].files;
        auto it = files.find(place.key);
        if (it == files.end()) return fail(ERROR_FILE_NOT_FOUND);
        if (it->second.opens > 0 && !it->second.deleteShared) return fail(ERROR_SHARING_VIOLATION);
        files.erase(it);
        return true;
    }
    if (place.kind == Place::Nowhere) return fail(ERROR_PATH_NOT_FOUND);
    guard.unlock();
    return posix::DeleteRegularFile(place.host);
}

bool SimWorld::MoveFile(const std::string& from, const std::string& to, DWORD flags) {
    std::unique_lock<std::mutex> guard(state_->lock);
    // Only the source path is counted.
    if (DWORD e = state_->Hit(from, Op::Rename)) return fail(e);
    Place source = placeOf(*state_, from), target = placeOf(*state_, to);
    if (source.kind == Place::Nowhere || target.kind == Place::Nowhere) return fail(ERROR_PATH_NOT_FOUND);
    // Host to memory, or one memory letter to another, fails like a rename across volumes.
    if (source.kind != target.kind || (source.kind == Place::Memory && source.letter != target.letter))
        return fail(ERROR_NOT_SAME_DEVICE_SIM);
    if (source.kind == Place::Memory) {
        auto& files = state_->memory[source.letter].files;
        auto it = files.find(source.key);
        if (it == files.end()) return fail(ERROR_FILE_NOT_FOUND);
        if (it->second.opens > 0 && !it->second.deleteShared) return fail(ERROR_SHARING_VIOLATION);
        auto old = files.find(target.key);
        if (old != files.end()) {
            // Replacing needs the flag and a target nobody has open.
            if (!(flags & MOVEFILE_REPLACE_EXISTING)) return fail(ERROR_ALREADY_EXISTS);
            if (old->second.opens > 0) return fail(ERROR_SHARING_VIOLATION);
        }
        // The entry moves with its open count and sharing, so handles still open count against the
        // new name.
        MemFile moved = it->second;
        files.erase(it);
        files[target.key] = moved;
        return true;
    }
    guard.unlock();
    return posix::MoveRegularFile(source.host, target.host, flags);
}

// Not counted by Hit.
bool SimWorld::GetFileAttributes(const std::string& path, WIN32_FILE_ATTRIBUTE_DATA* data) {
    std::unique_lock<std::mutex> guard(state_->lock);
    Place place = placeOf(*state_, path);
    if (place.kind == Place::Memory) {
        auto& files = state_->memory[place.letter].files;
        auto it = files.find(place.key);
        if (it == files.end()) return fail(ERROR_FILE_NOT_FOUND);
        WIN32_FIND_DATAA found = describeMem(place.key, it->second);
        std::memset(data, 0, sizeof *data);
        data->dwFileAttributes = found.dwFileAttributes;
        data->nFileSizeHigh = found.nFileSizeHigh;
        data->nFileSizeLow = found.nFileSizeLow;
        return true;
    }
    if (place.kind == Place::Nowhere) return fail(ERROR_PATH_NOT_FOUND);
    guard.unlock();
    return posix::Attributes(place.host, data);
}

std::shared_ptr<FindObject> SimWorld::FindFirst(const std::string& pattern, WIN32_FIND_DATAA* data) {
    std::unique_lock<std::mutex> guard(state_->lock);
    Place place = placeOf(*state_, pattern);
    if (place.kind == Place::Memory) {
        std::vector<WIN32_FIND_DATAA> found;
        for (auto& [key, file] : state_->memory[place.letter].files)
            if (::fnmatch(place.key.c_str(), key.c_str(), FNM_PATHNAME) == 0) found.push_back(describeMem(key, file));
        if (found.empty()) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
        auto search = std::make_shared<MemSearch>(std::move(found));
        // The first match goes to data, and Next continues from the second.
        search->Next(data);
        return search;
    }
    if (place.kind == Place::Nowhere) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return nullptr;
    }
    guard.unlock();
    return posix::FindFirst(place.host, data);
}

DWORD SimWorld::GetLogicalDrives() {
    std::lock_guard<std::mutex> guard(state_->lock);
    DWORD mask = 0;
    auto add = [&](char letter) {
        // Bit 0 is A, so C and E give 0x14.
        if (letter >= 'A' && letter <= 'Z') mask |= 1u << (letter - 'A');
    };
    for (auto& [number, drive] : state_->drives)
        for (char letter : drive.spec.letters) add(letter);
    for (auto& [letter, folder] : state_->folders) add(letter);
    for (auto& [letter, volume] : state_->memory) add(letter);
    return mask;
}

bool SimWorld::GetDiskFreeSpace(const std::string& root, ULONGLONG* callerFree, ULONGLONG* total,
                                ULONGLONG* totalFree) {
    std::unique_lock<std::mutex> guard(state_->lock);
    char letter = 0;
    std::string rest;
    if (ParseDosPath(root, &letter, &rest)) {
        auto set = state_->freeSpace.find(letter);
        auto mem = state_->memory.find(letter);
        // A SetFreeSpace value overrides a memory volume's own, and the total is reported equal to
        // the free bytes.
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
    // A root that is not a DOS path is asked of the host directly.
    return posix::FreeSpace(root, callerFree, total, totalFree);
}

}  // namespace platform::sim
