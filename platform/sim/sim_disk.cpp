// The simulated disk: a physical drive or one of its volumes, opened, with
// the faults a test sets on it (failed calls, short reads and writes,
// flipped bytes, a medium that vanishes or is swapped).
#include "platform/sim/sim_state.h"

#include "platform/core/disk_layout.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace platform::sim {
namespace {

// An explicit geometry is returned as given. Otherwise the sector count is the storage size
// divided by bytesPerSector, and WholeMediumGeometry picks the heads and sectors; for example, 1
// GiB at 512 bytes gives 2,097,152 sectors. With no storage the count is zero. The media type
// passed here does not matter, since only the four sizes are kept.
Geometry geometryOf(const CardSpec& spec) {
    if (spec.geometry) return *spec.geometry;
    const ULONGLONG sectors = spec.storage ? spec.storage->Size() / spec.bytesPerSector : 0;
    const DISK_GEOMETRY g = WholeMediumGeometry(sectors, spec.bytesPerSector, RemovableMedia);
    return {g.Cylinders.QuadPart, g.TracksPerCylinder, g.SectorsPerTrack, g.BytesPerSector};
}

// The length comes from the storage, not the geometry. Reads, writes, Seek from the end and the
// length IOCTL can therefore reach bytes past the geometry's product.
ULONGLONG capacityOf(const CardSpec& spec) {
    if (!spec.storage) return 0;
    return spec.storage->Size();
}

// Always reads 512 bytes at offset 0, whatever bytesPerSector is. The result is 0 when there is no
// storage, the storage is shorter than 512 bytes, the host read fails, or MbrSignature finds no
// signature.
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
        // Records the reader's medium change count at open. drive() compares against it to tell
        // whether this handle still reaches that card.
        medium_ = state_->drives[number_].medium;
    }
    // Runs under the simulation's lock, which releaseVolume needs. The whole-disk claim is dropped
    // only if this handle took it, so closing one handle cannot free another handle's claim.
    ~SimDisk() override {
        std::lock_guard<std::mutex> guard(state_->lock);
        auto it = state_->drives.find(number_);
        if (holdsLock_ && it != state_->drives.end()) it->second.locked = false;
        releaseVolume();
    }

    // The programmed fault is checked first, so it fires even with no medium. CheckVanish comes
    // next, so a medium that vanishes at this call already fails the medium test that follows.
    bool Read(void* buffer, DWORD length, DWORD* done) override {
        std::lock_guard<std::mutex> guard(state_->lock);
        if (DWORD e = state_->Hit(target_, Op::Read)) return fail(e);
        state_->CheckVanish(number_, target_, Op::Read);
        Drive* d = drive();
        if (!d || !d->spec.medium) return fail(ERROR_NOT_READY);
        if (!wholeSectors(*d, length)) return fail(ERROR_INVALID_PARAMETER);
        ULONGLONG size = capacityOf(d->spec);
        // The read is clamped to the card. At or past the end it returns 0 bytes and succeeds. For
        // example, size 1000, position 900 and length 512 give n = 100.
        DWORD n = (DWORD)std::min<ULONGLONG>(length, position_ < size ? size - position_ : 0);
        n = state_->ShortLimit(target_, n);
        // A host read failure shows as ERROR_CRC. Flips then alter only the returned copy of the
        // bytes, and Spend charges the clock for the n bytes actually moved.
        if (n > 0 && !d->spec.storage->Read(position_, buffer, n)) return fail(ERROR_CRC);
        state_->ApplyFlips(target_, position_, static_cast<BYTE*>(buffer), n);
        state_->Spend(n);
        position_ += n;
        *done = n;
        return true;
    }
    // Follows the same order as Read, with one addition: the mounted-volume check. That check
    // refuses a whole-disk write that overlaps a mounted, unlocked volume.
    bool Write(const void* buffer, DWORD length, DWORD* done) override {
        std::lock_guard<std::mutex> guard(state_->lock);
        if (DWORD e = state_->Hit(target_, Op::Write)) return fail(e);
        state_->CheckVanish(number_, target_, Op::Write);
        Drive* d = drive();
        if (!d || !d->spec.medium) return fail(ERROR_NOT_READY);
        if (!wholeSectors(*d, length)) return fail(ERROR_INVALID_PARAMETER);
        if (!mayWrite(*d, length)) return fail(ERROR_ACCESS_DENIED);
        ULONGLONG size = capacityOf(d->spec);
        // Unlike Read, a write that starts at or past the end fails instead of returning 0. When
        // length is 0, the min below yields 0 even though size - position_ wraps.
        if (position_ >= size && length > 0) return fail(ERROR_SECTOR_NOT_FOUND);
        DWORD n = (DWORD)std::min<ULONGLONG>(length, size - position_);
        // A short write reports the shortened count in done, so the caller sees how much really
        // landed.
        n = state_->ShortWriteLimit(target_, n);
        if (n > 0 && !d->spec.storage->Write(position_, buffer, n)) return fail(ERROR_WRITE_FAULT);
        state_->Spend(n);
        position_ += n;
        *done = n;
        return true;
    }
    // Any method other than FILE_BEGIN or FILE_CURRENT takes the card's end as its base. An
    // unknown method is rejected only after that base is computed. Seeking past the end is
    // allowed: a later Read returns 0 and a later Write fails. Example: FILE_END with -512 on a 1
    // MiB card gives 1,048,064.
    bool Seek(LONGLONG distance, DWORD method, ULONGLONG* newPosition) override {
        std::lock_guard<std::mutex> guard(state_->lock);
        if (DWORD e = state_->Hit(target_, Op::Seek)) return fail(e);
        Drive* d = drive();
        if (!d || !d->spec.medium) return fail(ERROR_NOT_READY);
        LONGLONG base = method == FILE_BEGIN     ? 0
                        : method == FILE_CURRENT ? (LONGLONG)position_
                                                 : (LONGLONG)capacityOf(d->spec);
        if (method > FILE_END) return fail(ERROR_INVALID_PARAMETER);
        if (base + distance < 0) return fail(ERROR_NEGATIVE_SEEK);
        position_ = (ULONGLONG)(base + distance);
        *newPosition = position_;
        return true;
    }
    // Only a programmed fault can make Flush fail; the medium is not checked.
    bool Flush() override {
        std::lock_guard<std::mutex> guard(state_->lock);
        if (DWORD e = state_->Hit(target_, Op::Flush)) return fail(e);
        return true;
    }
    // No fault is counted here, so a test cannot make Size fail with Hit.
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
        // Only FSCTL_LOCK_VOLUME counts as Op::Lock. Unlock, dismount and every IOCTL count as
        // Op::Control.
        if (DWORD e = state_->Hit(target_, lockCall ? Op::Lock : Op::Control)) return fail(e);
        Drive* d = drive();
        // drive() sets ERROR_MEDIA_CHANGED when the handle has lost its card. That code is passed
        // on, and any other miss reports ERROR_NOT_READY.
        if (!d) return fail(GetLastError() == ERROR_MEDIA_CHANGED ? ERROR_MEDIA_CHANGED : ERROR_NOT_READY);
        switch (code) {
            case IOCTL_STORAGE_CHECK_VERIFY:
            case IOCTL_STORAGE_CHECK_VERIFY2: return checkVerify(*d, out, outSize, returned);
            case IOCTL_DISK_GET_DRIVE_GEOMETRY: return geometry(*d, out, outSize, returned);
            case IOCTL_DISK_GET_DRIVE_LAYOUT: return layout(*d, out, outSize, returned);
            case IOCTL_DISK_GET_LENGTH_INFO: return lengthInfo(*d, out, outSize, returned);
            case IOCTL_STORAGE_GET_DEVICE_NUMBER: return deviceNumber(out, outSize, returned);
            case IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS: return diskExtents(*d, out, outSize, returned);
            case FSCTL_LOCK_VOLUME: return lock(*d);
            case FSCTL_UNLOCK_VOLUME: return unlock(*d);
            case FSCTL_DISMOUNT_VOLUME: return dismount(*d);
            // Media removal and eject succeed without changing any state.
            case IOCTL_STORAGE_MEDIA_REMOVAL:
            case IOCTL_STORAGE_EJECT_MEDIA: return true;
            default: return fail(ERROR_INVALID_FUNCTION);
        }
    }

private:
    static constexpr DWORD ERROR_NOT_LOCKED_SIM = 158;  // ERROR_NOT_LOCKED

    // The medium change count of the card in the reader.
    bool checkVerify(const Drive& d, void* out, DWORD outSize, DWORD* returned) {
        if (!d.spec.medium) return fail(ERROR_NOT_READY);
        if (out && outSize >= sizeof(DWORD)) {
            std::memcpy(out, &d.medium, sizeof(DWORD));
            *returned = sizeof(DWORD);
        }
        return true;
    }

    bool geometry(const Drive& d, void* out, DWORD outSize, DWORD* returned) {
        if (!d.spec.medium) return fail(ERROR_NOT_READY);
        if (outSize < sizeof(DISK_GEOMETRY) || !out) return fail(ERROR_INSUFFICIENT_BUFFER);
        Geometry g = geometryOf(d.spec);
        DISK_GEOMETRY geometry{};
        geometry.Cylinders.QuadPart = g.cylinders;
        // The media type follows spec.removable, which SetRemovable can change after the card is
        // added.
        geometry.MediaType = d.spec.removable ? RemovableMedia : FixedMedia;
        geometry.TracksPerCylinder = g.tracksPerCylinder;
        geometry.SectorsPerTrack = g.sectorsPerTrack;
        geometry.BytesPerSector = g.bytesPerSector;
        std::memcpy(out, &geometry, sizeof geometry);
        *returned = sizeof geometry;
        return true;
    }

    bool layout(const Drive& d, void* out, DWORD outSize, DWORD* returned) {
        if (!d.spec.medium) return fail(ERROR_NOT_READY);
        // The buffer holds one PARTITION_INFORMATION per letter. With two letters it is the header
        // offset plus 2 * sizeof(PARTITION_INFORMATION).
        const DWORD needed = offsetof(DRIVE_LAYOUT_INFORMATION, PartitionEntry) +
                             (DWORD)d.spec.letters.size() * sizeof(PARTITION_INFORMATION);
        if (!out || outSize < needed) return fail(ERROR_INSUFFICIENT_BUFFER);
        std::memset(out, 0, needed);
        auto* layout = static_cast<DRIVE_LAYOUT_INFORMATION*>(out);
        layout->PartitionCount = (DWORD)d.spec.letters.size();
        layout->Signature = signatureOf(d.spec);
        // Partitions are numbered from 1 in letter order. Their offsets and lengths stay zero from
        // the memset.
        for (size_t i = 0; i < d.spec.letters.size(); ++i) {
            layout->PartitionEntry[i].PartitionNumber = (DWORD)i + 1;
            layout->PartitionEntry[i].RecognizedPartition = TRUE;
        }
        *returned = needed;
        return true;
    }

    bool lengthInfo(const Drive& d, void* out, DWORD outSize, DWORD* returned) {
        if (!d.spec.medium) return fail(ERROR_NOT_READY);
        if (!out || outSize < sizeof(GET_LENGTH_INFORMATION)) return fail(ERROR_INSUFFICIENT_BUFFER);
        GET_LENGTH_INFORMATION length{};
        length.Length.QuadPart = (LONGLONG)capacityOf(d.spec);
        std::memcpy(out, &length, sizeof length);
        *returned = sizeof length;
        return true;
    }

    bool deviceNumber(void* out, DWORD outSize, DWORD* returned) {
        if (!out || outSize < sizeof(STORAGE_DEVICE_NUMBER)) return fail(ERROR_INSUFFICIENT_BUFFER);
        // The partition number is 0, as for a whole disk, even on a volume handle. No medium is
        // needed.
        STORAGE_DEVICE_NUMBER device{FILE_DEVICE_DISK, (DWORD)number_, 0};
        std::memcpy(out, &device, sizeof device);
        *returned = sizeof device;
        return true;
    }

    // Where this handle's volume lies; a whole disk is no volume.
    bool diskExtents(Drive& d, void* out, DWORD outSize, DWORD* returned) {
        // For a whole-disk handle, volume() searches for letter 0. The reply always carries
        // exactly one extent, the volume's own.
        SimVolume* v = volume(d);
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

    // A volume's lock, or the whole disk's claim.
    bool lock(Drive& d) {
        // A volume lock leaves d.locked alone, so the whole-disk claim and the volume locks are
        // independent. The same handle may lock again and succeed. It is refused when the volume
        // is busy or another handle holds the lock.
        if (letter_) {
            SimVolume* v = volume(d);
            if (!v || v->busy || (v->locked && !holdsVolumeLock_)) return fail(ERROR_ACCESS_DENIED);
            v->locked = holdsVolumeLock_ = true;
            return true;
        }
        // The whole-disk claim is refused while the card is marked in use or another handle holds
        // the claim.
        if (d.spec.inUse || (d.locked && !holdsLock_)) return fail(ERROR_ACCESS_DENIED);
        d.locked = holdsLock_ = true;
        return true;
    }

    bool unlock(Drive& d) {
        if (letter_) {
            // Unlocking a volume also remounts it through releaseVolume.
            if (!holdsVolumeLock_) return fail(ERROR_NOT_LOCKED_SIM);
            releaseVolume();
            return true;
        }
        if (!holdsLock_) return fail(ERROR_NOT_LOCKED_SIM);
        d.locked = holdsLock_ = false;
        return true;
    }

    bool dismount(Drive& d) {
        // Only a volume handle dismounts; on a whole-disk handle this succeeds and does nothing.
        // The volume stays unmounted until releaseVolume runs, which happens only for a handle
        // that holds the volume lock.
        if (SimVolume* v = letter_ ? volume(d) : nullptr) v->mounted = false;
        return true;
    }

    SimVolume* volume(Drive& d) {
        for (SimVolume& v : d.volumes)
            if (v.letter == letter_) return &v;
        return nullptr;
    }
    // Unlocked, a volume the system dismounted is mounted again at its next use.
    void releaseVolume() {
        if (!holdsVolumeLock_) return;
        // The volume is looked up by letter through the state rather than through drive(). This
        // lets it be released even after the card changed or the drive was removed. The caller
        // must hold the simulation's lock.
        if (SimVolume* v = state_->VolumeOf(letter_)) {
            v->locked = false;
            v->mounted = true;
        }
        holdsVolumeLock_ = false;
    }
    // Both checks pass unless UseWindowsDiskRules was called.
    bool wholeSectors(const Drive& d, DWORD length) const { return WholeSectors(*state_, d, position_, length); }
    bool mayWrite(const Drive& d, DWORD length) const {
        return MayWriteThroughDisk(*state_, d, letter_, position_, length);
    }

    // The drive, while this handle still reaches the medium it was opened
    // on.
    Drive* drive() {
        auto it = state_->drives.find(number_);
        if (it == state_->drives.end()) return nullptr;
        // Also covers a drive replaced by AddDrive. Control reads the error set here.
        if (!ReachesMedium(*state_, it->second, medium_)) {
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
    // True only for the handle that took the whole-disk claim.
    bool holdsLock_ = false;
    // True only for the handle that took this volume's lock.
    bool holdsVolumeLock_ = false;
    // The medium change count at open, which is compared with the drive's current count.
    DWORD medium_ = 0;
};

}  // namespace

std::shared_ptr<FileObject> OpenSimDisk(std::shared_ptr<State> state, int number, std::string target, char letter) {
    return std::make_shared<SimDisk>(std::move(state), number, std::move(target), letter);
}

}  // namespace platform::sim
