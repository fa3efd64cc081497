// A view of a real machine, as tests/vm/capture-view.sh copied it from the
// machine tests' guest into tests/vm/captured/<view>, laid out in a temp
// folder so that the Linux backend can be pointed at it.
#pragma once

#include "platform/linux/linux_backend.h"
#include "tests/support/fake_machine.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace testsupport {

inline const fs::path kCaptured = fs::path(CORVANE_SOURCE_DIR) / "tests/vm/captured";

inline std::string Text(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A copy of one captured view the backend can be pointed at.
class CapturedMachine : public MachineFolder {
public:
    explicit CapturedMachine(const std::string& view) {
        const char* tmp = std::getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/corvane-captured-XXXXXX";
        root = ::mkdtemp(templ.data());
        const fs::path folder = root;
        fs::copy(kCaptured / view, folder, fs::copy_options::recursive);
        roots.sysBlock = (folder / "sys/block").string();
        roots.dev = (folder / "dev").string();
        roots.mountTable = (folder / "mounts").string();
        roots.swapTable = (folder / "swaps").string();
        roots.udevData = (folder / "udev").string();  // not captured: udev says nothing
        // The nodes: each disk and partition with a medium, as a file of
        // its size; the disk's sector 0 as captured.
        for (const auto& disk : fs::directory_iterator(folder / "sys/block")) {
            const std::string name = disk.path().filename().string();
            const fs::path sector0 = folder / "dev" / (name + ".sector0");
            if (!fs::exists(sector0)) continue;
            node(name, std::stoull(Text(disk.path() / "size")) * 512, Text(sector0));
            for (const auto& part : fs::directory_iterator(disk.path()))
                if (fs::exists(part.path() / "partition"))
                    node(part.path().filename().string(), std::stoull(Text(part.path() / "size")) * 512, "");
        }
        // The table names the guest's /dev.
        std::string mounts = Text(roots.mountTable), rewritten;
        std::stringstream lines(mounts);
        for (std::string line; std::getline(lines, line);)
            rewritten += (line.rfind("/dev/", 0) == 0 ? roots.dev + line.substr(4) : line) + "\n";
        std::ofstream(roots.mountTable, std::ios::trunc) << rewritten;
        // The table's mount points are the guest's: nothing here is ever
        // unmounted for real. Each unmount is noted and refused as busy.
        roots.unmount = [this](const char* target, int flags) {
            unmounts.push_back({target, flags});
            errno = EBUSY;
            return -1;
        };
    }

    // Every umount2 the backend asked for: the mount point and the flags.
    std::vector<std::pair<std::string, int>> unmounts;

private:
    void node(const std::string& name, uint64_t bytes, const std::string& head) {
        const fs::path path = fs::path(root) / "dev" / name;
        std::ofstream(path, std::ios::binary) << head;
        fs::resize_file(path, bytes);
    }
};

}  // namespace testsupport
