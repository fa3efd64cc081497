// Simulated cards, disks and volumes, with faults injected where a test asks.
//
// Physical drives are numbered as the test adds them. Each may carry volumes
// under drive letters. Letters can also be mapped to a host folder (DOS paths
// on that letter are files there) or to an in-memory volume whose files are
// sparse, so that images of many GiB cost only the bytes that are not zero.
// POSIX paths are host files. Every open is recorded.
#pragma once

#include "platform/backend.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::sim {

// Bytes of a card or of an in-memory file.
class Storage {
public:
    virtual ~Storage() = default;
    virtual ULONGLONG Size() const = 0;
    virtual void Resize(ULONGLONG size) = 0;
    // Returns false on a host failure.
    virtual bool Read(ULONGLONG offset, void* buffer, size_t length) const = 0;
    virtual bool Write(ULONGLONG offset, const void* buffer, size_t length) = 0;
};

// In memory, in 64 KiB pages; pages never written, or written with zeros
// only, take no memory.
std::shared_ptr<Storage> MemoryStorage(ULONGLONG size);
// A host file (sparse where the file system allows); created at that size
// when missing.
std::shared_ptr<Storage> FileStorage(const std::string& hostPath, ULONGLONG size);

enum class Op { Open, Read, Write, Seek, Flush, Lock, Control, Rename, Delete };

// The atCall-th call of op on target fails with error. target is the path as
// the program passes it ("\\.\PhysicalDrive1", "C:\Drive.bin", "/tmp/x.bin"),
// or "*" for any.
struct Fault {
    std::string target;
    Op op;
    int atCall;
    DWORD error = ERROR_GEN_FAILURE;
};

// The atCall-th read of target returns at most bytes.
struct ShortRead {
    std::string target;
    int atCall;
    DWORD bytes;
};

// The atCall-th write of target writes at most bytes and says so.
struct ShortWrite {
    std::string target;
    int atCall;
    DWORD bytes;
};

// The byte at offset reads back with mask xor-ed into it the nth time it is
// read (the stored byte is not changed).
struct FlipOnRead {
    std::string target;
    ULONGLONG offset;
    int nthRead = 1;
    BYTE mask = 0x01;
};

struct Geometry {
    LONGLONG cylinders;
    DWORD tracksPerCylinder;
    DWORD sectorsPerTrack;
    DWORD bytesPerSector;
};

// Where a volume lies on its card.
struct VolumeExtent {
    ULONGLONG offset;
    ULONGLONG length;
};

struct CardSpec {
    bool removable = true;
    bool medium = true;
    // Sizes come from the geometry when it is given, else from the storage,
    // with heads and sectors chosen so that the product is the whole medium.
    std::optional<Geometry> geometry;
    std::shared_ptr<Storage> storage;
    DWORD bytesPerSector = 512;
    std::vector<char> letters;  // its volumes
    bool inUse = false;         // the lock is refused
    // Where each of letters lies, in the same order; a volume without an
    // extent spans the whole card.
    std::vector<VolumeExtent> extents = {};
    // Volumes held open elsewhere: locking them is refused.
    std::vector<char> busyVolumes = {};
};

class SimWorld : public Backend {
public:
    SimWorld();
    ~SimWorld() override;

    // The card becomes \\.\PhysicalDrive<number>; added where a drive is
    // already, it is a new card in that reader. Handles opened on the old
    // card fail with ERROR_MEDIA_CHANGED.
    void AddDrive(int number, CardSpec spec);
    void RemoveDrive(int number);
    void SetMedium(int number, bool present);
    void SetInUse(int number, bool inUse);
    std::shared_ptr<Storage> DriveStorage(int number);
    bool DriveLocked(int number);

    // Windows' rules for raw disks from now on: a card's lettered volumes are
    // mounted; a write through the whole disk into a mounted volume's sectors
    // is refused unless that volume is locked or dismounted; every raw read
    // and write is whole sectors at a whole-sector position. The geometry
    // may count fewer bytes than the disk's length. A handle reaches the
    // reader's present medium, a card swapped in since included: only
    // IOCTL_STORAGE_CHECK_VERIFY(2) tells it by its changed count.
    void UseWindowsDiskRules();
    bool VolumeLocked(char letter);
    bool VolumeMounted(char letter);

    // DOS paths on letter are files in hostFolder; its free space is the
    // host's unless set.
    void MapFolder(char letter, const std::string& hostFolder);
    // DOS paths on letter are sparse in-memory files.
    void MapMemoryVolume(char letter, ULONGLONG freeBytes);
    void SetFreeSpace(char letter, ULONGLONG freeBytes);
    std::shared_ptr<Storage> MemoryFile(const std::string& dosPath);

    void AddFault(Fault fault);
    void AddShortRead(ShortRead shortRead);
    void AddShortWrite(ShortWrite shortWrite);
    // From now on, the nth call of any operation on any target fails with
    // error: the sweep that fails every call of a job in turn.
    void FailNthCallFromNow(int nth, DWORD error = ERROR_GEN_FAILURE);
    // Calls of any operation since FailNthCallFromNow.
    int CallsSinceArmed();
    // The call that FailNthCallFromNow failed ("<target> <op>"); empty
    // until it has.
    std::string NthCallFailed();
    // From now on, action runs during the nth call of any operation on any
    // target, before the call does its work (and before a fault of
    // FailNthCallFromNow for that call), outside the simulation's lock, on
    // the thread that makes the call. 0 disarms it.
    void ActAtNthCallFromNow(int nth, std::function<void()> action);
    void AddFlip(FlipOnRead flip);
    // The medium of drive number is gone from its atCall-th read or write on.
    void VanishAt(int number, Op op, int atCall);
    // Another card is in the reader from the atCall-th call of op on drive
    // number on: a new medium change count, the same bytes.
    void SwapAt(int number, Op op, int atCall);
    // The drive says from now on whether it is removable.
    void SetRemovable(int number, bool removable);

    // Time on the simulated machine: from now on every byte a card reads or
    // writes costs 1/bytesPerSecond of a second (0: nothing), and nothing
    // else takes any. Clock is that time in milliseconds, for a test's
    // GetTickCount64.
    void SetCardSpeed(ULONGLONG bytesPerSecond);
    ULONGLONG Clock();

    // Runs action during the atCall-th call of op on target, before the call
    // does its work (a test's way to act at an exact point of a job). It
    // runs outside the simulation's lock: other threads go on meanwhile.
    void AtCall(std::string target, Op op, int atCall, std::function<void()> action);

    // Every path passed to CreateFileA, in order.
    std::vector<std::string> Opens();
    int Calls(const std::string& target, Op op);

    // Backend
    std::shared_ptr<FileObject> CreateFile(const std::string& path, DWORD access, DWORD share, DWORD creation,
                                           DWORD flags) override;
    bool DeleteFile(const std::string& path) override;
    bool MoveFile(const std::string& from, const std::string& to, DWORD flags) override;
    bool GetFileAttributes(const std::string& path, WIN32_FILE_ATTRIBUTE_DATA* data) override;
    std::shared_ptr<FindObject> FindFirst(const std::string& pattern, WIN32_FIND_DATAA* data) override;
    DWORD GetLogicalDrives() override;
    bool GetDiskFreeSpace(const std::string& root, ULONGLONG* callerFree, ULONGLONG* total,
                          ULONGLONG* totalFree) override;

    struct State;  // shared with the open objects

private:
    std::shared_ptr<State> state_;
};

}  // namespace platform::sim
