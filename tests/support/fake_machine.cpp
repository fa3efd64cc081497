// The made-up machines of fake_machine.h: the byte helpers, the program's
// calls on a device, FakeMachine's sysfs, /dev, udev database and mount
// table, and the loop devices and mounts of the tests that run as root.
#include "tests/support/fake_machine.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <linux/blkpg.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace testsupport {

// ---- helpers ------------------------------------------------------------------

void writeText(const std::string& path, const std::string& text) {
    // Parent folders are created first, so a nested sysfs file such as queue/logical_block_size
    // takes one call. The ofstream truncates any existing file.
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
}

// Reads up to length bytes at offset. A short read near the end shrinks the result, and a failed
// read gives an empty vector. A failed open also fails the test and returns empty.
std::vector<unsigned char> readBytes(const std::string& path, uint64_t offset, size_t length) {
    std::vector<unsigned char> bytes(length);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    if (fd < 0) return {};
    ssize_t n = ::pread(fd, bytes.data(), length, static_cast<off_t>(offset));
    ::close(fd);
    bytes.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return bytes;
}

void writeBytes(const std::string& path, uint64_t offset, const std::vector<unsigned char>& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    // A short write fails the test. fsync makes the bytes reach the file or device, which may be a
    // loop node, before the descriptor closes.
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)), (ssize_t)bytes.size());
    ::fsync(fd);
    ::close(fd);
}

std::vector<unsigned char> pattern(size_t length, unsigned seed) {
    std::vector<unsigned char> bytes(length);
    // Byte i is (7i + 31·seed + i/512) mod 256, so different seeds give different heads and the
    // sector term shifts each 512-byte block. With seed 1, byte 0 is 31 and byte 512 is
    // (3584+31+1) mod 256 = 32.
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<unsigned char>((i * 7 + seed * 31 + i / 512) & 0xFF);
    return bytes;
}

void makeFile(const std::string& path, uint64_t size, unsigned seed) {
    fs::create_directories(fs::path(path).parent_path());
    {
        std::ofstream create(path, std::ios::binary);
    }
    // The empty file must exist before truncate can size it. truncate extends it with zeros, so a
    // large disk costs only its 64 KiB head.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
    // Only the head is filled: enough to tell the disks apart, cheap for big ones.
    size_t head = static_cast<size_t>(std::min<uint64_t>(size, 64 * 1024));
    if (head) writeBytes(path, 0, pattern(head, seed));
}

std::vector<unsigned char> mbr(uint32_t signature, bool marked, uint32_t partStart, uint32_t partSize) {
    // Uses the standard MBR layout: the 32-bit disk signature little-endian at byte 440, the first
    // partition entry at 446, and the boot signature at 510.
    std::vector<unsigned char> sector(512, 0);
    for (int i = 0; i < 4; ++i) sector[440 + i] = static_cast<unsigned char>(signature >> (8 * i));
    // A partSize of 0 leaves the partition table empty. Otherwise the one entry gets 0x80 and type
    // 0x83, with its start sector at entry offset 8 and sector count at 12, both little-endian.
    if (partSize) {
        unsigned char* slot = &sector[446];
        slot[0] = 0x80;
        slot[4] = 0x83;
        for (int i = 0; i < 4; ++i) {
            slot[8 + i] = static_cast<unsigned char>(partStart >> (8 * i));
            slot[12 + i] = static_cast<unsigned char>(partSize >> (8 * i));
        }
    }
    // Without marked, the sector lacks the 0x55 0xAA mark, so UdevFromMbr treats it as having no
    // table.
    if (marked) {
        sector[510] = 0x55;
        sector[511] = 0xAA;
    }
    return sector;
}

Handle::~Handle() {
    // Only a handle that opened is closed; a failed CreateFileA leaves INVALID_HANDLE_VALUE.
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

HANDLE openDevice(const std::string& path) {
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

// Win32 device names: drive(0) gives \\.\PhysicalDrive0 and volume('E') gives \\.\E:.
std::string drive(int n) { return "\\\\.\\PhysicalDrive" + std::to_string(n); }
std::string volume(char letter) { return std::string("\\\\.\\") + letter + ":"; }

bool geometry(HANDLE h, DISK_GEOMETRY* g) {
    DWORD returned = 0;
    std::memset(g, 0, sizeof *g);
    // g is zeroed first so a failed call leaves no stale values. The result is true only when the
    // call succeeds and fills the whole structure.
    return DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, g, sizeof *g, &returned, nullptr) &&
           returned == sizeof *g;
}

DWORD signatureOf(HANDLE h) {
    std::vector<unsigned char> buffer(680, 0);
    DRIVE_LAYOUT_INFORMATION layout;
    // Signature is preset to 0xFFFFFFFF and copied into the buffer, so if the ioctl writes nothing
    // that value comes back. Only the first 8 bytes move each way: PartitionCount and Signature.
    layout.Signature = 0xFFFFFFFF;
    std::memcpy(buffer.data(), &layout, 8);
    DWORD returned = 0;
    DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_LAYOUT, nullptr, 0, buffer.data(), 680, &returned, nullptr);
    std::memcpy(&layout, buffer.data(), 8);
    return layout.Signature;
}

bool control(HANDLE h, DWORD code) {
    DWORD returned = 0;
    // For ioctls that pass no data either way; true when DeviceIoControl succeeds.
    return DeviceIoControl(h, code, nullptr, 0, nullptr, 0, &returned, nullptr) != FALSE;
}

// ---- the fake machine -------------------------------------------------------------

MachineFolder::~MachineFolder() {
    // The backend is detached before the folder it points at is deleted. Removal errors go to an
    // error_code, so the destructor does not throw.
    platform::SetBackend(nullptr);
    std::error_code ignored;
    if (!root.empty()) fs::remove_all(root, ignored);
}

std::shared_ptr<LinuxBackend> MachineFolder::Install() {
    // Builds a backend on this folder's roots and makes it the one platform calls reach; the test
    // gets it back as well.
    auto backend = std::make_shared<LinuxBackend>(roots);
    platform::SetBackend(backend);
    return backend;
}

FakeMachine::FakeMachine() {
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp needs a writable, NUL-terminated template ending in XXXXXX, hence the char vector.
    // TMPDIR is used only when set and non-empty.
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/corvane-linux-XXXXXX";
    std::vector<char> buffer(templ.begin(), templ.end());
    buffer.push_back(0);
    root = ::mkdtemp(buffer.data());
    roots.sysBlock = root + "/sys/block";
    roots.dev = root + "/dev";
    roots.mountTable = root + "/mounts";
    roots.swapTable = root + "/swaps";
    roots.udevData = root + "/run/udev/data";
    fs::create_directories(roots.sysBlock);
    fs::create_directories(roots.udevData);
    fs::create_directories(roots.dev);
    // The mount table starts with one unrelated line and the swap table with only its header, so
    // parsers see the real format with no disk in use.
    writeText(roots.mountTable, "proc /proc proc rw 0 0\n");
    writeText(roots.swapTable, "Filename\tType\tSize\tUsed\tPriority\n");
    // Every unmount the backend makes goes through unmountCall, which records it and edits the
    // made-up mount table.
    roots.unmount = [this](const char* target, int flags) { return unmountCall(target, flags); };
}

std::string FakeMachine::PartName(const std::string& disk, unsigned n) {
    // Follows kernel naming: a disk ending in a digit takes "p" before the number, so sda gives
    // sda1 and mmcblk0 gives mmcblk0p1.
    return disk + (std::isdigit(static_cast<unsigned char>(disk.back())) ? "p" : "") + std::to_string(n);
}

std::string FakeMachine::Folder(const std::string& name) const {
    std::string path = root + "/mnt/" + name;
    fs::create_directories(path);
    return path;
}

void FakeMachine::AddDisk(const DiskSpec& spec) {
    std::string sys = Sys(spec.name);
    // A disk without a fixed dev gets major 4000 and the next minor. Partitions draw from the same
    // counter, so made-up numbers never repeat.
    dev_t dev = spec.dev ? spec.dev : makedev(4000, nextMinor_++);
    writeText(sys + "/dev", std::to_string(major(dev)) + ":" + std::to_string(minor(dev)) + "\n");
    writeText(sys + "/removable", spec.removable ? "1\n" : "0\n");
    // sysfs size counts 512-byte sectors whatever the logical block size.
    writeText(sys + "/size", std::to_string(spec.bytes / 512) + "\n");
    writeText(sys + "/queue/logical_block_size", std::to_string(spec.blockSize) + "\n");
    // nextSeq_ advances for every disk, with or without a diskseq file, so each disk and each new
    // medium gets a fresh number.
    if (spec.diskseq) writeText(sys + "/diskseq", std::to_string(nextSeq_) + "\n");
    ++nextSeq_;
    fs::create_directories(sys + "/holders");
    if (spec.device) {
        // As in sysfs, the link leads to the device the disk hangs on: a
        // disk plugged in again hangs on a new one.
        std::string device = root + "/sys/devices/" + spec.name + "-" + std::to_string(nextSeq_);
        fs::create_directories(device);
        fs::create_directory_symlink(device, sys + "/device");
        if (!spec.mmcType.empty()) writeText(device + "/type", spec.mmcType + "\n");
        if (!spec.cid.empty()) writeText(device + "/cid", spec.cid + "\n");
        if (!spec.wwid.empty()) writeText(device + "/wwid", spec.wwid + "\n");
    }
    // Without nodeTarget the node is a plain file of the disk's size, seeded by the minor counter
    // so heads differ. With one, it is a symlink to a real device, and its partitions link to
    // <target>p<n>.
    if (spec.nodeTarget.empty())
        makeFile(Node(spec.name), spec.bytes, nextMinor_);
    else
        fs::create_symlink(spec.nodeTarget, Node(spec.name));
    for (size_t i = 0; i < spec.parts.size(); ++i) {
        const PartSpec& part = spec.parts[i];
        std::string name = PartName(spec.name, part.number);
        std::string partSys = sys + "/" + name;
        // partDevs fixes the numbers of the first partitions in order; the rest draw from the
        // counter.
        dev_t partDev = i < spec.partDevs.size() ? spec.partDevs[i] : makedev(4000, nextMinor_++);
        writeText(partSys + "/dev", std::to_string(major(partDev)) + ":" + std::to_string(minor(partDev)) + "\n");
        writeText(partSys + "/partition", std::to_string(part.number) + "\n");
        writeText(partSys + "/start", std::to_string(part.start512) + "\n");
        writeText(partSys + "/size", std::to_string(part.size512) + "\n");
        fs::create_directories(partSys + "/holders");
        if (spec.nodeTarget.empty())
            makeFile(Node(name), part.size512 * 512, nextMinor_++);
        else
            fs::create_symlink(spec.nodeTarget + "p" + std::to_string(part.number), Node(name));
    }
}

void FakeMachine::Mount(const std::string& source, const std::string& mountPoint) {
    // Appends in /proc/mounts field order, so the newest mount at a point is its last line, which
    // unmountCall removes first.
    std::ofstream(roots.mountTable, std::ios::app) << source << " " << mountPoint << " ext4 rw 0 0\n";
}

int FakeMachine::MountsAt(const std::string& mountPoint) const {
    std::ifstream in(roots.mountTable);
    int count = 0;
    // Reads source and mount point, discards the rest of the line, and counts every mount stacked
    // at that point.
    for (std::string source, point, rest; in >> source >> point && std::getline(in, rest);)
        count += point == mountPoint;
    return count;
}

void FakeMachine::Swap(const std::string& name) {
    // Appends a line in /proc/swaps format naming the node's path.
    std::ofstream(roots.swapTable, std::ios::app) << Node(name) << "\tpartition\t1024\t0\t-2\n";
}

// A file in holders is what sysfs shows when another block device is stacked on this one.
void FakeMachine::Hold(const std::string& sysDir) { writeText(sysDir + "/holders/dm-0", ""); }

void FakeMachine::RemoveDisk(const std::string& name) {
    for (const auto& entry : fs::directory_iterator(roots.dev)) {
        const std::string node = entry.path().filename().string();
        // Removes the disk's node and each node that starts with its name and also has a folder
        // under the disk's sysfs entry. So sda1 goes with sda, but sdab stays.
        if (node == name || (node.rfind(name, 0) == 0 && fs::exists(Sys(name) + "/" + node))) fs::remove(entry.path());
    }
    fs::remove_all(Sys(name));
}

void FakeMachine::Udev(dev_t dev, const std::vector<std::pair<std::string, std::string>>& properties) {
    std::string text;
    for (const auto& [key, value] : properties) text += "E:" + key + "=" + value + "\n";
    // Writes the udev database file, named b<major>:<minor>, with one E:KEY=VALUE line per
    // property.
    writeText(roots.udevData + "/b" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev)), text);
}

void FakeMachine::Udev(const std::string& sysName, const std::vector<std::pair<std::string, std::string>>& properties) {
    dev_t dev = 0;
    // Takes the dev number from sysfs. If the read fails, dev stays 0 and the file is named b0:0.
    blockdev::Sysfs(roots.sysBlock).ReadDev(sysName + "/dev", &dev);
    Udev(dev, properties);
}

void FakeMachine::UdevFromMbr(const std::string& sysName, const std::vector<unsigned char>& sector0) {
    // Only a 512-byte sector with the 0x55 0xAA mark gets properties; otherwise udev stays silent
    // about the table.
    if (sector0.size() < 512 || sector0[510] != 0x55 || sector0[511] != 0xAA) return;
    const uint32_t id = uint32_t{sector0[440]} | uint32_t{sector0[441]} << 8 | uint32_t{sector0[442]} << 16 |
                        uint32_t{sector0[443]} << 24;
    char text[16];
    // Formats the disk signature as 8 lowercase hex digits, so 0x1234abcd gives "1234abcd". A zero
    // signature adds no UUID.
    std::snprintf(text, sizeof text, "%08x", id);
    std::vector<std::pair<std::string, std::string>> properties = {{"ID_PART_TABLE_TYPE", "dos"}};
    if (id != 0) properties.push_back({"ID_PART_TABLE_UUID", text});
    Udev(sysName, properties);
}

void FakeMachine::NewMedium(const std::string& name, unsigned seed) {
    // Bumps diskseq when the disk has one and rewrites the head with a new pattern, so both differ
    // from the previous medium.
    if (fs::exists(Sys(name) + "/diskseq")) writeText(Sys(name) + "/diskseq", std::to_string(nextSeq_) + "\n");
    ++nextSeq_;
    writeBytes(Node(name), 0, pattern(64 * 1024, seed));
}

void FakeMachine::UdevLines(const std::string& name, const std::vector<std::string>& properties) {
    std::string dev;
    // Finds the first sysfs folder of that name, disk or partition, and uses its major:minor text
    // as is to name the udev file.
    for (const auto& entry : fs::recursive_directory_iterator(roots.sysBlock)) {
        if (entry.path().filename() != name) continue;
        std::ifstream(entry.path() / "dev") >> dev;
        break;
    }
    ASSERT_FALSE(dev.empty()) << name;
    std::string text;
    for (const std::string& property : properties) text += "E:" + property + "\n";
    writeText(roots.udevData + "/b" + dev, text);
}

// umount2 on the made-up table: the last mount at the point leaves it.
// On the machine's real table (loop devices), the kernel's own.
int FakeMachine::unmountCall(const char* target, int flags) {
    unmounts.push_back({target, flags});
    // A target in busy is recorded, then fails with EBUSY whichever table is in use.
    if (busy.count(target)) {
        errno = EBUSY;
        return -1;
    }
    // When the mount table points elsewhere, as AddLoopCard sets it, the call goes to the real
    // umount2.
    if (roots.mountTable != root + "/mounts") return ::umount2(target, flags);
    std::vector<std::string> lines;
    {
        std::ifstream in(roots.mountTable);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    // Searching from the end makes the most recent of the mounts stacked at target the one
    // removed.
    auto top = std::find_if(lines.rbegin(), lines.rend(), [&](const std::string& line) {
        std::istringstream fields(line);
        std::string source, point;
        return fields >> source >> point && point == target;
    });
    // No mount at target fails with EINVAL, as umount2 does for a path that is not a mount point.
    if (top == lines.rend()) {
        errno = EINVAL;
        return -1;
    }
    const std::string gone = *top;
    // std::next(top).base() turns the reverse iterator into the forward one at the same line.
    lines.erase(std::next(top).base());
    // While remounts is above 0, each unmount puts the line back at the end, as if it were mounted
    // again at once. With remounts 1, the first unmount leaves the mount in place and the second
    // removes it.
    if (remounts > 0) {
        --remounts;
        lines.push_back(gone);
    }
    std::ofstream out(roots.mountTable, std::ios::trunc);
    for (const std::string& line : lines) out << line << "\n";
    return 0;
}

// ---- loop devices -----------------------------------------------------------------

bool loopDevicesUsable(std::string* why) {
    // Needs both root and read-write access to /dev/loop-control; why receives the reason for
    // skipping.
    if (::geteuid() != 0) {
        *why = "loop-device tests need root";
        return false;
    }
    if (::access("/dev/loop-control", R_OK | W_OK) != 0) {
        *why = "loop-device tests need /dev/loop-control";
        return false;
    }
    return true;
}

LoopDevice::LoopDevice(const std::string& backing, bool partitions, bool directIo) {
    int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    int file = ::open(backing.c_str(), O_RDWR | O_CLOEXEC);
    // Tries up to 20 times, because another process can take the free device between
    // LOOP_CTL_GET_FREE and LOOP_CONFIGURE. The loop stops at the first success, which sets fd_,
    // or when control or the backing file failed to open.
    for (int attempt = 0; attempt < 20 && control >= 0 && file >= 0 && fd_ < 0; ++attempt) {
        int n = ::ioctl(control, LOOP_CTL_GET_FREE);
        if (n < 0) break;
        std::string path = "/dev/loop" + std::to_string(n);
        int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) continue;
        loop_config config;
        std::memset(&config, 0, sizeof config);
        // LOOP_CONFIGURE attaches the backing file and sets the flags in a single ioctl.
        config.fd = static_cast<__u32>(file);
        // Autoclear: should the test die, the last close detaches it.
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR | (partitions ? LO_FLAGS_PARTSCAN : 0) |
                                (directIo ? LO_FLAGS_DIRECT_IO : 0);
        if (::ioctl(fd, LOOP_CONFIGURE, &config) == 0) {
            fd_ = fd;
            number_ = n;
            path_ = path;
        } else {
            ::close(fd);  // taken by someone else meanwhile: ask again
        }
    }
    // The attached loop device keeps its own reference to the backing file, so this descriptor can
    // go.
    if (file >= 0) ::close(file);
    if (control >= 0) ::close(control);
}

LoopDevice::~LoopDevice() {
    // Detaches explicitly instead of waiting for autoclear on the last close.
    if (fd_ >= 0) {
        ::ioctl(fd_, LOOP_CLR_FD, 0);
        ::close(fd_);
    }
}

dev_t LoopDevice::dev() const {
    struct stat st;
    // Returns the block device number from the node, or 0 when the node cannot be stat'ed.
    return ::stat(path_.c_str(), &st) == 0 ? st.st_rdev : 0;
}

dev_t LoopDevice::partition(unsigned n, uint64_t start512, uint64_t size512) const {
    // The partition's folder sits under the loop's sysfs entry, for example
    // /sys/block/loop3/loop3p1. When partscan has not created it, the partition is added with
    // BLKPG.
    std::string sys = "/sys/block/" + name() + "/" + name() + "p" + std::to_string(n);
    if (::access(sys.c_str(), F_OK) != 0) {
        blkpg_partition part;
        std::memset(&part, 0, sizeof part);
        // BLKPG takes byte offsets and lengths, hence the factor of 512.
        part.start = static_cast<long long>(start512 * 512);
        part.length = static_cast<long long>(size512 * 512);
        part.pno = static_cast<int>(n);
        blkpg_ioctl_arg arg;
        std::memset(&arg, 0, sizeof arg);
        arg.op = BLKPG_ADD_PARTITION;
        arg.datalen = sizeof part;
        arg.data = &part;
        if (::ioctl(fd_, BLKPG, &arg) != 0) return 0;
    }
    // devtmpfs makes the node a moment later.
    std::string node = path_ + "p" + std::to_string(n);
    // Polls up to 200 times at 10 ms, about two seconds, for a block device node; gives 0 if none
    // appears.
    for (int i = 0; i < 200; ++i) {
        struct stat st;
        if (::stat(node.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) return st.st_rdev;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

void AddLoopCard(FakeMachine& m, const std::string& name, const LoopDevice& loop, uint64_t bytes) {
    // Points the backend at the kernel's mount table, which also makes unmountCall use the real
    // umount2.
    m.roots.mountTable = "/proc/self/mounts";
    // The disk's node links to the loop device and carries its real dev number, so the made-up
    // sysfs matches the kernel's node.
    m.AddDisk({.name = name, .bytes = bytes, .removable = true, .nodeTarget = loop.path(), .dev = loop.dev()});
}

Mounted::Mounted(const std::string& source, const std::string& target) : target_(target) {
    // errno is saved at once, before anything else can change it; after a success it holds
    // whatever was there before.
    ok_ = ::mount(source.c_str(), target.c_str(), "ext4", 0, nullptr) == 0;
    error_ = errno;
}

Mounted::~Mounted() { Unmount(); }

void Mounted::Unmount() {
    // MNT_DETACH lets a busy mount still leave. Clearing ok_ makes a second call, such as the
    // destructor after an explicit Unmount, do nothing.
    if (ok_) ::umount2(target_.c_str(), MNT_DETACH);
    ok_ = false;
}

}  // namespace testsupport
