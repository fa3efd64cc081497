// The rig for tests on a real kernel: Debian's kernel in QEMU with the
// disks a case asks for (a USB card reader, a USB hard disk, a virtio disk),
// the host's own root shared read-only into the guest (tests/vm/guest/init),
// a script run there as root, and QEMU's monitor (QMP) to pull a device out
// or ask what QEMU makes of a drive.
//
// A run lives in a folder of its own: results/ is the share the guest
// writes (its script sits in results/.vm/run.sh), console.log is the guest's
// serial console, disks are wherever the case keeps them.
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <poll.h>
#include <random>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>


namespace vmrig {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// ---- files --------------------------------------------------------------------------

std::optional<std::string> ReadFile(const fs::path& path);

void WriteFile(const fs::path& path, const std::string& bytes);

// Empty when the two files hold the same bytes; else what differs.
std::string Difference(const fs::path& a, const fs::path& b);

// A disk image of random bytes whose sector 0 is an MBR with the given
// signature and one partition from sector 2048 to the end, of the type
// given (0x0C: FAT32, what cards carry).
void MakeDiskImage(const fs::path& path, uint64_t bytes, uint32_t signature, uint64_t seed,
                          unsigned char type = 0x0C);

// ---- programs -----------------------------------------------------------------------

std::optional<std::string> FindProgram(const std::string& name);

// Runs a program to its end, its output into outFile (or nowhere); the wait
// status, or nothing when it had to be killed at the limit.
std::optional<int> RunProgram(const std::vector<std::string>& argv, const std::string& outFile,
                                     Clock::duration limit);

// ---- where things are ------------------------------------------------------------------

struct Paths {
    fs::path source;  // the source tree
    fs::path guest;   // vmlinuz, initramfs.gz, accel: tests/vm/build-guest.sh's folder
    fs::path runs;    // one folder per run
};

// What the guest needs from the host, and why it cannot run when it cannot.
std::string WhyNoMachine();

// The guest: built into paths.guest by tests/vm/build-guest.sh; its log in
// paths.guest/build.log. Empty when it is there, else why not.
std::string BuildGuest(const Paths& paths);

// ---- one machine ---------------------------------------------------------------------

struct Disk {
    enum Kind { UsbRemovable, UsbFixed, Virtio };
    std::string id;  // QEMU's drive id; its device is "dev-<id>"
    fs::path file;   // raw image on the host
    Kind kind = UsbRemovable;
    int port = 0;                 // USB port on the controller (1..)
    uint64_t bytesPerSecond = 0;  // reads and writes together, 0: as fast as it goes
    uint64_t requestsPerSecond = 0;  // what a reader charges per request: reads and writes together, 0: no charge
    int64_t badSector = -1;       // a 512-byte sector that cannot be read
};

struct Qmp {
    bool ok = false;
    std::string reply;  // the {"return": ...} or {"error": ...} line
};

class Machine {
public:
    Machine(Paths paths, std::string name);
    ~Machine() { Stop(); }
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    const fs::path& Folder() const { return folder_; }
    fs::path Results() const { return folder_ / "results"; }
    fs::path Console() const { return folder_ / "console.log"; }

    // "kvm" where it really boots this guest (the setup probe wrote so in
    // paths.guest/accel), "tcg" everywhere else.
    std::string Accel() const;

    // Boots with the disks, to run script (sh) as root in the guest, in
    // /results. False when QEMU would not start.
    bool Start(const std::vector<Disk>& disks, const std::string& script, int memoryMiB = 1024,
               const std::string& accel = "");

    bool Running();

    std::string ConsoleText() const { return ReadFile(Console()).value_or(""); }

    // Waits for the console to show text; false at the limit or when the
    // machine is gone.
    bool AwaitConsole(const std::string& text, Clock::duration limit);

    // The guest script's exit status once the guest has powered off; nothing
    // when it did not within the limit.
    std::optional<int> AwaitExit(Clock::duration limit);

    // One QMP command, e.g. Command("query-block") or
    // Command("device_del", R"({"id": "dev-card"})").
    Qmp Command(const std::string& name, const std::string& arguments = "");

    // The events QEMU has sent so far, one JSON object a line.
    const std::string& Events();

    // Ends QEMU: asked over QMP, then killed.
    void Stop();

    // The files the guest wrote into /results, by name, without the rig's own.
    std::vector<std::string> ResultFiles() const;

    // The guest's report: key=value lines written by tests/vm/guest/lib.sh.
    std::map<std::string, std::string> Report() const;

private:
    bool connect(const std::string& socket);

    bool readLine(std::string* line, Clock::time_point end);

    Paths paths_;
    std::string name_;
    fs::path folder_;
    std::string socketDir_;
    pid_t pid_ = -1;
    int qmp_ = -1;
    std::string buffer_, events_;
};

// The top-level objects of a JSON list, as text: split where the brace
// depth returns to zero (QEMU's replies hold no braces inside strings that
// matter here).
std::vector<std::string> ListObjects(const std::string& list);

// QEMU's view of one drive (query-block): whether it holds a medium, whether
// its tray is open and whether the guest has locked it. Nothing when QEMU no
// longer has the drive (its device was pulled out).
struct DriveState {
    bool inserted = false;
    bool trayOpen = false;
    bool locked = false;
};
std::optional<DriveState> QueryDrive(Machine& machine, const std::string& id);

}  // namespace vmrig
