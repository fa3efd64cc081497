// Machines made up for the Linux backend: a sysfs, /dev and mount table in a
// temporary folder, where plain files or loop devices pose as disks.
//
// Holds: byte helpers (writeText, readBytes, writeBytes, pattern, makeFile,
// mbr); the program's calls on a device (Handle, openDevice, drive, volume,
// geometry, signatureOf, control); the machine (PartSpec, DiskSpec,
// MachineFolder, FakeMachine); loop devices (loopDevicesUsable,
// SKIP_WITHOUT_LOOP_DEVICES, LoopDevice, AddLoopCard, Mounted). The bodies
// are in fake_machine.cpp (library corvane_test_support).
#pragma once

#include "platform/linux/linux_backend.h"

#include <gtest/gtest.h>

// More than the declarations need: the tests that include this file have
// always had the system's headers from it.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/blkpg.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

namespace testsupport {

namespace fs = std::filesystem;
namespace blockdev = platform::blockdev;
using platform::LinuxBackend;
using platform::LinuxRoots;

// ---- helpers ------------------------------------------------------------------

void writeText(const std::string& path, const std::string& text);
std::vector<unsigned char> readBytes(const std::string& path, uint64_t offset, size_t length);
void writeBytes(const std::string& path, uint64_t offset, const std::vector<unsigned char>& bytes);

// A byte pattern that differs from sector to sector and within each one.
std::vector<unsigned char> pattern(size_t length, unsigned seed);

// A file of the size whose head holds pattern(seed).
void makeFile(const std::string& path, uint64_t size, unsigned seed);

// An MBR with the given disk signature and, optionally, one partition.
std::vector<unsigned char> mbr(uint32_t signature, bool marked, uint32_t partStart = 0, uint32_t partSize = 0);

// A handle closed when it goes.
struct Handle {
    HANDLE h;
    explicit Handle(HANDLE handle) : h(handle) {}
    ~Handle();
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool ok() const { return h != INVALID_HANDLE_VALUE; }
};

// Read and write, shared both ways.
HANDLE openDevice(const std::string& path);

std::string drive(int n);         // "\\.\PhysicalDriveN"
std::string volume(char letter);  // "\\.\X:"

bool geometry(HANDLE h, DISK_GEOMETRY* g);
DWORD signatureOf(HANDLE h);
// A control code without input or output.
bool control(HANDLE h, DWORD code);

// ---- the fake machine -------------------------------------------------------------

struct PartSpec {
    unsigned number;
    uint64_t start512, size512;
};

struct DiskSpec {
    std::string name;
    uint64_t bytes = 1 << 20;
    bool removable = false;
    uint32_t blockSize = 512;
    bool device = true;  // has a "device" link, like real hardware
    std::vector<PartSpec> parts = {};
    std::string nodeTarget = {};  // the node is a symlink to this instead of a plain file
    dev_t dev = 0;           // sysfs "dev"; made up when 0
    std::vector<dev_t> partDevs = {};
    std::string mmcType = {};  // device/type of an mmcblk disk: "SD" or "MMC"
    bool diskseq = true;       // sysfs "diskseq", which kernels before 5.15 lack
    std::string cid = {};      // device/cid of an SD card
    std::string wwid = {};     // device/wwid: the reader's, whatever card is in it
};

// A temp folder standing for a machine's roots: removed, and the backend
// put on it uninstalled, when it goes.
class MachineFolder {
public:
    MachineFolder() = default;
    MachineFolder(const MachineFolder&) = delete;
    MachineFolder& operator=(const MachineFolder&) = delete;
    ~MachineFolder();

    // The Linux backend on these roots, for every call the program makes.
    std::shared_ptr<LinuxBackend> Install();

    std::string root;
    LinuxRoots roots;
};

class FakeMachine : public MachineFolder {
public:
    FakeMachine();

    // Every umount2 the backend made: the mount point and the flags.
    struct UnmountCall {
        std::string point;
        int flags;
        bool operator==(const UnmountCall&) const = default;
    };
    std::vector<UnmountCall> unmounts;
    // Mount points whose unmount fails with EBUSY: a program has a file open there.
    std::set<std::string> busy;
    // How many unmounts an automounter undoes at once, mounting the same again.
    int remounts = 0;

    // Partition n's name: sdb1, mmcblk0p1.
    static std::string PartName(const std::string& disk, unsigned n);
    std::string Node(const std::string& name) const { return roots.dev + "/" + name; }
    std::string Sys(const std::string& disk) const { return roots.sysBlock + "/" + disk; }
    // A folder under the machine's mnt/, made if missing.
    std::string Folder(const std::string& name) const;

    void AddDisk(const DiskSpec& spec);
    void Mount(const std::string& source, const std::string& mountPoint);
    void MountNode(const std::string& name, const std::string& mountPoint) { Mount(Node(name), mountPoint); }
    // The mount table's lines that mount something at the point.
    int MountsAt(const std::string& mountPoint) const;
    void Swap(const std::string& name);
    void Hold(const std::string& sysDir);
    // The disk pulled out: gone from sysfs and /dev.
    void RemoveDisk(const std::string& name);
    // What udev's probe found on a device, as its database keeps it
    // ("E:ID_PART_TABLE_UUID=0badcafe" in /run/udev/data/b8:16).
    void Udev(dev_t dev, const std::vector<std::pair<std::string, std::string>>& properties);
    void Udev(const std::string& sysName, const std::vector<std::pair<std::string, std::string>>& properties);
    // What the probe finds in an MBR sector: a "dos" table, with its id
    // where one is set, when the sector carries the boot marker.
    void UdevFromMbr(const std::string& sysName, const std::vector<unsigned char>& sector0);
    // Another card in the same reader: a new diskseq (where the kernel keeps
    // one) and new bytes.
    void NewMedium(const std::string& name, unsigned seed);
    // What udev's database says of a disk or partition node: "KEY=value" lines.
    void UdevLines(const std::string& name, const std::vector<std::string>& properties);

private:
    int unmountCall(const char* target, int flags);

    unsigned nextMinor_ = 1;
    unsigned nextSeq_ = 40;
};

// ---- loop devices -----------------------------------------------------------------

bool loopDevicesUsable(std::string* why);

#define SKIP_WITHOUT_LOOP_DEVICES()                                  \
    do {                                                             \
        std::string why_;                                            \
        if (!loopDevicesUsable(&why_)) GTEST_SKIP() << why_;         \
    } while (0)

// A loop device over a file, detached again when it goes, whatever happened.
class LoopDevice {
public:
    LoopDevice(const std::string& backing, bool partitions, bool directIo = false);
    ~LoopDevice();
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    std::string name() const { return "loop" + std::to_string(number_); }
    dev_t dev() const;
    // Partition n as the table in sector 0 gives it. A kernel without the
    // MBR parser reads no table: then the partition is added by hand.
    dev_t partition(unsigned n, uint64_t start512, uint64_t size512) const;

private:
    int fd_ = -1;
    int number_ = -1;
    std::string path_;
};

// A loop device posing as a removable card of the made-up machine, whose
// use the machine's real mount table tells (that is where a loop device's
// file systems are mounted).
void AddLoopCard(FakeMachine& m, const std::string& name, const LoopDevice& loop, uint64_t bytes);

// A file system mounted for the length of a test.
class Mounted {
public:
    Mounted(const std::string& source, const std::string& target);
    ~Mounted();
    Mounted(const Mounted&) = delete;
    Mounted& operator=(const Mounted&) = delete;
    bool ok() const { return ok_; }
    int error() const { return error_; }
    void Unmount();

private:
    std::string target_;
    bool ok_ = false;
    int error_ = 0;
};

}  // namespace testsupport
