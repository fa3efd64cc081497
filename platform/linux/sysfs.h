// The kernel's block folder in sysfs, and udev's database, read one way
// everywhere.
//
// Paths are relative to one root of LinuxRoots (sysBlock: "sdb/removable",
// "sdb/sdb1/start"; udevData: "b8:16"), so that a test can point the whole
// backend at a tree of its own. Each read writes its result only when it
// succeeds.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform::blockdev {

class Sysfs {
public:
    explicit Sysfs(std::string blockRoot) : root_(std::move(blockRoot)) {}

    // The absolute path of an entry.
    std::string Path(const std::string& relative) const { return root_ + "/" + relative; }
    bool Exists(const std::string& relative) const;
    // The first line, without its trailing white space.
    bool ReadLine(const std::string& relative, std::string* line) const;
    // Every line, without trailing white space.
    bool ReadLines(const std::string& relative, std::vector<std::string>* lines) const;
    // A decimal number alone on the line.
    bool ReadNumber(const std::string& relative, uint64_t* value) const;
    // The value of "key=value" on a line of its own: udev's database writes
    // a device's properties as "E:ID_PART_TABLE_UUID=...".
    bool ReadField(const std::string& relative, const std::string& key, std::string* value) const;
    // "major:minor", as "dev" gives it.
    bool ReadDev(const std::string& relative, dev_t* dev) const;
    // The entries of a folder, without "." and ".."; none when it is missing.
    std::vector<std::string> List(const std::string& relative) const;
    // Where a link leads: its real path, or the link's own text when it
    // leads nowhere on this machine (a captured tree).
    std::string LinkTarget(const std::string& relative) const;

private:
    std::string root_;
};

}  // namespace platform::blockdev
