// What the simulation's pieces share: the world's state behind one lock
// (its drives, letters, folders, memory volumes, faults and the count of
// every call), and the objects a CreateFile hands out. Private to
// platform/sim; tests include sim_backend.h.
#pragma once

#include "platform/sim/sim_backend.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::sim {

inline bool fail(DWORD error) {
    SetLastError(error);
    return false;
}

struct Action {
    std::string target;
    Op op;
    int atCall;
    std::function<void()> action;
};

struct Vanish {
    int number;
    Op op;
    int atCall;
    bool swap = false;  // another card takes its place instead
};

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
    std::map<std::pair<std::string, Op>, int> calls;
    DWORD mediaSeen = 0;
    bool windowsRules = false;
    // The simulated time, in nanoseconds, that the cards' bytes have taken
    // at their speed in bytes a second (0: no time at all).
    ULONGLONG cardSpeed = 0;
    ULONGLONG clockNs = 0;
    void Spend(DWORD bytes) {
        if (cardSpeed) clockNs += (ULONGLONG)bytes * 1000000000ull / cardSpeed;
    }

    SimVolume* VolumeOf(char letter);

    // Counts a call and tells the error of a fault set for it (0 for none).
    // The caller holds the lock; a test's action runs without it, so one
    // that holds a thread there does not hold every other thread's calls.
    DWORD Hit(const std::string& target, Op op);
    void runUnlocked(const std::vector<std::function<void()>>& due);
    int Count(const std::string& target, Op op);
    DWORD ShortWriteLimit(const std::string& target, DWORD length);
    DWORD ShortLimit(const std::string& target, DWORD length);
    void ApplyFlips(const std::string& target, ULONGLONG offset, BYTE* buffer, DWORD length);
    // The medium of drive number goes away, or another card takes its
    // place, at this call.
    void CheckVanish(int number, const std::string& target, Op op);
};

using State = SimWorld::State;

// A physical drive (letter 0) or one of its volumes, opened (sim_disk.cpp).
std::shared_ptr<FileObject> OpenSimDisk(std::shared_ptr<State> state, int number, std::string target,
                                        char letter = 0);
// A sparse in-memory file of a memory volume; an open that is not counted
// only asks which file this is (sim_files.cpp).
std::shared_ptr<FileObject> OpenMemFile(std::shared_ptr<State> state, char letter, std::string key,
                                        std::shared_ptr<Storage> storage, bool counted = true);
// Faults, short reads and flips on an image file (sim_files.cpp).
std::shared_ptr<FileObject> WithFaults(std::shared_ptr<State> state, std::string target,
                                       std::shared_ptr<FileObject> inner);
// What a search of a memory volume found, handed out in order.
std::shared_ptr<FindObject> MemorySearch(std::vector<WIN32_FIND_DATAA> found);

// Windows' rules for raw disks, once SimWorld::UseWindowsDiskRules is called
// (sim_disk_rules.cpp).
// Raw reads and writes are whole sectors at a whole-sector position.
bool WholeSectors(const State& state, const Drive& drive, ULONGLONG position, DWORD length);
// Through the whole disk (letter 0), a mounted volume's sectors are out of
// reach unless that volume is locked.
bool MayWriteThroughDisk(const State& state, const Drive& drive, char letter, ULONGLONG position, DWORD length);
// Whether a handle opened on the medium counted openedOn still reaches the
// drive: under Windows' rules a raw disk's handle reaches whatever medium
// the reader holds now; otherwise never a card put in later.
bool ReachesMedium(const State& state, const Drive& drive, DWORD openedOn);

}  // namespace platform::sim
