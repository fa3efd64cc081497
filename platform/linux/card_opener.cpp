/*
 * Opens a card's node for one job, first with open(2) and, when the kernel refuses with EACCES or
 * EPERM, through udisks2 on D-Bus; either way it checks that the descriptor really is the
 * requested device. The same service also rescans, ejects and unmounts, and Reach predicts which
 * route an open would take without claiming anything. A refused open sets a Win32 error with
 * SetLastError and leaves a per-thread reason that LastOpenerReason returns, while ServiceError
 * turns D-Bus error names into those Win32 codes. Each method builds its own UDisks2Client, so no
 * connection outlives a call.
 */
#include "platform/linux/card_opener.h"

#include "platform/linux/direct_disk.h"
#include "platform/linux/udisks2_client.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform::blockdev {
namespace {

// Per thread, so concurrent jobs on different threads do not overwrite each other's reason; Open
// clears it on entry, and Unmount sets it too.
thread_local std::string t_reason;

int refuse(DWORD code, std::string reason) {
    t_reason = std::move(reason);
    SetLastError(code);
    return -1;
}

// Only text is lowered, so word must already be lowercase: "Device or resource Busy" matches
// "busy".
bool contains(const std::string& text, const char* word) {
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower.find(word) != std::string::npos;
}

// Major and minor joined by a colon, e.g. major 8, minor 16 gives "8:16".
std::string devText(dev_t dev) { return std::to_string(major(dev)) + ":" + std::to_string(minor(dev)); }

// The descriptor must be the node's: the device sysfs named for a block
// device, the very file for a stand-in. Closes it otherwise.
bool isTheNode(int fd, const CardRequest& request) {
    // A block device matches on st_rdev, and any block device is accepted when request.dev is 0. A
    // regular file matches only if path and descriptor share device and inode. Any other file type
    // never matches.
    struct stat got, node;
    bool same = false;
    if (::fstat(fd, &got) == 0) {
        if (S_ISBLK(got.st_mode))
            same = request.dev == 0 || got.st_rdev == request.dev;
        else if (S_ISREG(got.st_mode))
            same = ::stat(request.node.c_str(), &node) == 0 && node.st_dev == got.st_dev && node.st_ino == got.st_ino;
    }
    // On a mismatch the descriptor is closed here, so the caller gets fd -1 and never has to close
    // it.
    if (!same) {
        ::close(fd);
        refuse(ERROR_FILE_NOT_FOUND, "the descriptor is not " + request.node + "'s device");
    }
    return same;
}

class SystemCardOpener : public CardOpener {
public:
    // Tests replace openNode; without one, the plain ::open is used.
    explicit SystemCardOpener(OpenerSeams seams) : seams_(std::move(seams)) {
        if (!seams_.openNode) seams_.openNode = [](const char* path, int flags) { return ::open(path, flags); };
    }

    OpenedCard Open(const CardRequest& request) override {
        t_reason.clear();
        // The same flags go to the service's OpenDevice, so both routes yield an equally exclusive
        // descriptor.
        const int flags = O_DIRECT | O_EXCL | O_CLOEXEC;
        int fd = seams_.openNode(request.node.c_str(), flags | O_NOCTTY | (request.write ? O_RDWR : O_RDONLY));
        // A file system without direct I/O can only hold a stand-in file.
        if (fd < 0 && errno == EINVAL)
            fd = seams_.openNode(request.node.c_str(), O_EXCL | O_CLOEXEC | O_NOCTTY | (request.write ? O_RDWR : O_RDONLY));
        // A fallback descriptor, opened without O_DIRECT, is still reported as Direct.
        if (fd >= 0) return isTheNode(fd, request) ? OpenedCard{fd, CardRoute::Direct} : OpenedCard{};
        // errno is saved before refuse and strerror run.
        const int error = errno;
        // Only a permission refusal goes on to the service; any other error, such as ENOENT or
        // EBUSY, is final, and for EBUSY ERROR_SHARING_VIOLATION replaces the code DiskError gave.
        if (error != EACCES && error != EPERM) {
            refuse(DiskError(error), request.node + ": " + std::strerror(error));
            if (error == EBUSY) SetLastError(ERROR_SHARING_VIOLATION);
            return {};
        }
        // Not ours to open: the disk service may open it for us.
        UDisks2Client client(seams_.busAddress, seams_.timeoutSeconds);
        // The first failing step fills failure, and the chain stops there.
        ServiceFailure failure;
        std::string object;
        dev_t dev = 0;
        if (!client.Connect(&failure) || !client.ResolveDevice(request.node, &object, &failure) ||
            !client.DeviceNumber(object, &dev, &failure))
            return serviceRefused(failure);
        if (request.dev != 0 && dev != request.dev) {
            refuse(ERROR_FILE_NOT_FOUND, "udisks2's " + object + " is device " + devText(dev) + ", not " +
                                             request.node + "'s " + devText(request.dev));
            return {};
        }
        if (!client.OpenDevice(object, request.write ? "rw" : "r", flags, &fd, &failure)) return serviceRefused(failure);
        return isTheNode(fd, request) ? OpenedCard{fd, CardRoute::Service} : OpenedCard{};
    }

    // Only true or false: unlike Open and Unmount, Rescan and Eject leave no reason or last error.
    bool Rescan(const CardRequest& card) override {
        UDisks2Client client(seams_.busAddress, seams_.timeoutSeconds);
        ServiceFailure failure;
        std::string object;
        return client.Connect(&failure) && client.ResolveDevice(card.node, &object, &failure) &&
               client.Rescan(object, &failure);
    }

    bool Eject(const CardRequest& card) override {
        UDisks2Client client(seams_.busAddress, seams_.timeoutSeconds);
        ServiceFailure failure;
        std::string object;
        return client.Connect(&failure) && client.ResolveDevice(card.node, &object, &failure) &&
               client.EjectDrive(object, &failure);
    }

    // A device-number mismatch returns ERROR_FILE_NOT_FOUND without a reason. A failed connect or
    // lookup falls through to the NotMounted check below and then to ServiceError.
    DWORD Unmount(const CardRequest& fileSystem) override {
        UDisks2Client client(seams_.busAddress, seams_.timeoutSeconds);
        ServiceFailure failure;
        std::string object;
        dev_t dev = 0;
        if (client.Connect(&failure) && client.ResolveDevice(fileSystem.node, &object, &failure) &&
            client.DeviceNumber(object, &dev, &failure)) {
            if (fileSystem.dev != 0 && dev != fileSystem.dev) return ERROR_FILE_NOT_FOUND;
            if (client.Unmount(object, &failure)) return ERROR_SUCCESS;
        }
        // Unmounted meanwhile by someone else: what was asked is done.
        if (failure.name == "org.freedesktop.UDisks2.Error.NotMounted") return ERROR_SUCCESS;
        // The reason is set here, but the code is returned, not passed to SetLastError.
        t_reason = "udisks2: " + (failure.name.empty() ? failure.message : failure.name + ": " + failure.message);
        return ServiceError(failure.name, failure.message);
    }

    // Reach answers Direct when this user may open the node and None on any other kernel error.
    // Failed service lookups or a device mismatch also give None. If polkit cannot be asked, the
    // answer is still Service; otherwise polkit's answer decides: below 0 is None, 0 needs a
    // password, and above 0 is allowed, both Service.
    CardRoute Reach(const CardRequest& request, std::string* why) override {
        // The kernel's answer for this user, without opening the node.
        if (::faccessat(AT_FDCWD, request.node.c_str(), R_OK | (request.write ? W_OK : 0), AT_EACCESS) == 0) {
            *why = "this user may open " + request.node;
            return CardRoute::Direct;
        }
        if (errno != EACCES && errno != EPERM) {
            *why = request.node + ": " + std::strerror(errno);
            return CardRoute::None;
        }
        UDisks2Client client(seams_.busAddress, seams_.timeoutSeconds);
        ServiceFailure failure;
        std::string object, action;
        dev_t dev = 0;
        int answer = 0;
        if (!client.Connect(&failure) || !client.ResolveDevice(request.node, &object, &failure) ||
            !client.DeviceNumber(object, &dev, &failure)) {
            // ERROR_NOT_SUPPORTED from ServiceError means no service or no bus, hence the "not
            // running" wording.
            const DWORD code = ServiceError(failure.name, failure.message);
            *why = (code == ERROR_NOT_SUPPORTED ? "udisks2 is not running (" : "udisks2: (") +
                   (failure.name.empty() ? failure.message : failure.name + ": " + failure.message) + ")";
            return CardRoute::None;
        }
        if (request.dev != 0 && dev != request.dev) {
            *why = "udisks2's " + object + " is another device (" + devText(dev) + ")";
            return CardRoute::None;
        }
        if (!client.MayOpen(object, &answer, &action, &failure)) {
            *why = "polkit could not be asked (" + (failure.name.empty() ? failure.message : failure.name) +
                   "); a job will ask udisks2";
            return CardRoute::Service;
        }
        if (answer < 0) {
            *why = "polkit refuses " + action + " to this user";
            return CardRoute::None;
        }
        *why = answer > 0 ? "polkit allows " + action : "polkit will ask for a password for " + action;
        return CardRoute::Service;
    }

private:
    // The reason reads "name: message", or the message alone when the service gave no name.
    static OpenedCard serviceRefused(const ServiceFailure& failure) {
        refuse(ServiceError(failure.name, failure.message),
               "udisks2: " + (failure.name.empty() ? failure.message : failure.name + ": " + failure.message));
        return {};
    }

    OpenerSeams seams_;
};

}  // namespace

// The checks run in order and the first match wins. For example, an empty name with the message
// "udisks2 knows no block device ..." gives ERROR_FILE_NOT_FOUND. An empty name with a busy
// message still gives ERROR_NOT_SUPPORTED, because the empty-name test comes before the busy test.
DWORD ServiceError(const std::string& name, const std::string& message) {
    static const char* const kRefusals[] = {
        "org.freedesktop.UDisks2.Error.NotAuthorized",
        "org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain",
        "org.freedesktop.UDisks2.Error.NotAuthorizedDismissed",
        "org.freedesktop.DBus.Error.AccessDenied",
        "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired",
    };
    for (const char* refusal : kRefusals)
        if (name == refusal) return ERROR_ACCESS_DENIED;
    if (name.empty() || name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
        name == "org.freedesktop.DBus.Error.NameHasNoOwner" || name == "org.freedesktop.DBus.Error.UnknownObject" ||
        name == "org.freedesktop.DBus.Error.UnknownMethod" || name.rfind("org.freedesktop.DBus.Error.Spawn.", 0) == 0)
        return message.rfind("udisks2 knows no block device", 0) == 0 ? ERROR_FILE_NOT_FOUND : ERROR_NOT_SUPPORTED;
    // udisks2 passes open(2)'s own words on: EBUSY is someone else's claim.
    if (name == "org.freedesktop.UDisks2.Error.DeviceBusy" || contains(message, "busy"))
        return ERROR_SHARING_VIOLATION;
    // A call that got no reply in time, or was cancelled, is reported as a refusal rather than a
    // general failure.
    if (name == "org.freedesktop.DBus.Error.NoReply" || name == "org.freedesktop.DBus.Error.Timeout" ||
        name == "org.freedesktop.UDisks2.Error.Cancelled")
        return ERROR_ACCESS_DENIED;
    return ERROR_GEN_FAILURE;
}

// Returns a copy of the calling thread's reason, which is empty if Open succeeded.
std::string LastOpenerReason() { return t_reason; }

std::shared_ptr<CardOpener> MakeSystemCardOpener(OpenerSeams seams) {
    return std::make_shared<SystemCardOpener>(std::move(seams));
}

}  // namespace platform::blockdev
