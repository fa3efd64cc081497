#include "platform/linux/card_unmount.h"

#include <cerrno>
#include <cstring>

#include <sys/mount.h>

namespace platform::blockdev {
namespace {

int kernelUnmount(const LinuxRoots& roots, const std::string& point) {
    // Flags 0: neither MNT_DETACH nor MNT_FORCE, which hide a busy file
    // system instead of refusing and lose what is still being written.
    return roots.unmount ? roots.unmount(point.c_str(), 0) : ::umount2(point.c_str(), 0);
}

DWORD inUse(std::string* why, std::string text) {
    if (why) *why = std::move(text);
    return ERROR_ACCESS_DENIED;
}

}  // namespace

DWORD UnmountNode(const LinuxRoots& roots, const BlockView& view, const Node& node, bool direct,
                  CardOpener& opener, std::string* why) {
    const std::vector<std::string> points = view.MountPointsOf(node);
    bool service = !direct;
    for (auto point = points.rbegin(); point != points.rend(); ++point) {
        if (!service) {
            if (kernelUnmount(roots, *point) == 0) continue;
            const int error = errno;
            if (error == EBUSY) return inUse(why, *point + " is busy: a program has a file open there");
            // Gone already, or stacked under one that went with it.
            if (error == EINVAL || error == ENOENT) continue;
            if (error != EPERM && error != EACCES)
                return inUse(why, *point + " could not be unmounted: " + std::strerror(error));
            // The disk group may open the card but not unmount: the service may.
            service = true;
        }
        const DWORD answer = opener.Unmount({view.NodePath(node), node.dev, false});
        if (answer == ERROR_SUCCESS) continue;
        if (answer == ERROR_SHARING_VIOLATION)
            return inUse(why, *point + " is busy: a program has a file open there");
        if (answer == ERROR_ACCESS_DENIED)
            return inUse(why, *point + " may not be unmounted by this user (" + LastOpenerReason() + ")");
        return inUse(why, *point + " could not be unmounted (" + LastOpenerReason() + ")");
    }
    return ERROR_SUCCESS;
}

DWORD UnmountDisk(const LinuxRoots& roots, const BlockView& view, const Disk& disk, bool direct, CardOpener& opener,
                  std::string* why) {
    DWORD result = UnmountNode(roots, view, disk.node, direct, opener, why);
    for (const Node& part : disk.partitions) {
        if (result != ERROR_SUCCESS) break;
        result = UnmountNode(roots, view, part, direct, opener, why);
    }
    return result;
}

}  // namespace platform::blockdev
