// "Open this card for this job": the one door through which a job reaches
// its card, whoever the program runs as.
//
// The descriptor comes from open(2) where the kernel lets this process open
// the node (root, the disk group), otherwise from the system's disk service
// (udisks2), which asks polkit, and polkit may ask the user for a password.
// Either way it is opened O_DIRECT|O_EXCL|O_CLOEXEC: it is the job's card
// handle and its claim at once. Whether it came from open(2) or from the
// service is the opener's business; the handle only learns what the
// descriptor may not do (BLKFLSBUF, BLKRRPART, SG_IO on a read-only one)
// and asks the opener for the service's way instead.
//
// The opener never decides what a card is: the backend asks it only for a
// disk that counts as removable, so a fixed disk, the system's disk or an
// eMMC never reaches the service, whatever polkit would allow.
#pragma once

#include "platform/winapi.h"

#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>

namespace platform::blockdev {

struct CardRequest {
    std::string node;    // "/dev/sdb"
    dev_t dev = 0;       // the device number sysfs gives for it; 0 for a stand-in file
    bool write = false;  // a restore: "rw"; a backup: "r"
};

// How the descriptor was had, for the handle's later steps and for the probe.
enum class CardRoute { None, Direct, Service };

struct OpenedCard {
    int fd = -1;  // -1: refused, with the reason in GetLastError()
    CardRoute route = CardRoute::None;
};

class CardOpener {
public:
    virtual ~CardOpener() = default;
    // One descriptor for one job. The caller owns it.
    virtual OpenedCard Open(const CardRequest& request) = 0;
    // After a job whose descriptor came from the service: have the kernel
    // read the card's partition table anew (the descriptor may not).
    virtual bool Rescan(const CardRequest& card) = 0;
    // Eject the medium through the service (the drive, never powered off).
    virtual bool Eject(const CardRequest& card) = 0;
    // Unmount the file system on a node of the card through the service,
    // never forced: ERROR_SUCCESS, or why not as ServiceError says (a busy
    // file system is ERROR_SHARING_VIOLATION, polkit's no
    // ERROR_ACCESS_DENIED). One call takes one mount.
    virtual DWORD Unmount(const CardRequest& fileSystem) = 0;
    // How a job's open would go, found without asking for a password and
    // without a claim: Direct, Service, or None; why says it in words.
    virtual CardRoute Reach(const CardRequest& request, std::string* why) = 0;
};

// How the opener reaches the system; a test points each piece elsewhere.
struct OpenerSeams {
    // The D-Bus address of the bus the disk service is on; empty: the
    // system bus (DBUS_SYSTEM_BUS_ADDRESS, else the standard socket).
    std::string busAddress;
    // The direct open(2) of the node; a test makes it refuse as the
    // kernel refuses an ordinary user.
    std::function<int(const char* path, int flags)> openNode;
    // How long a call may wait: polkit may be waiting for a person to type
    // a password.
    unsigned timeoutSeconds = 300;
};

// The direct open first; on EACCES or EPERM, udisks2 on the bus.
std::shared_ptr<CardOpener> MakeSystemCardOpener(OpenerSeams seams = OpenerSeams());

// What the service answered, as a Win32 error a failed job reports:
// refused, dismissed or no agent to ask is ERROR_ACCESS_DENIED; the card
// held by someone else ERROR_SHARING_VIOLATION; no service on the bus, or
// no bus, ERROR_NOT_SUPPORTED; anything else ERROR_GEN_FAILURE.
DWORD ServiceError(const std::string& name, const std::string& message);

// Why the last refused open was refused, in words (for corvane-probe):
// set by Open on the calling thread.
std::string LastOpenerReason();

}  // namespace platform::blockdev
