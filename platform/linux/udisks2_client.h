// The few calls Corvane makes on udisks2, the system's disk service, over
// D-Bus (sd-bus). Each call says what went wrong in D-Bus terms; the
// opener turns that into a job's error.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

typedef struct sd_bus sd_bus;

namespace platform::blockdev {

struct ServiceFailure {
    std::string name;     // the D-Bus error name; empty when there was no answer at all
    std::string message;  // its text, or why there was no answer
};

class UDisks2Client {
public:
    // busAddress empty: the system bus. Nothing is connected until Connect.
    UDisks2Client(std::string busAddress, unsigned timeoutSeconds);
    ~UDisks2Client();
    UDisks2Client(const UDisks2Client&) = delete;
    UDisks2Client& operator=(const UDisks2Client&) = delete;

    bool Connect(ServiceFailure* failure);
    // Manager.ResolveDevice({"path": node}): the block object of the node.
    bool ResolveDevice(const std::string& node, std::string* object, ServiceFailure* failure);
    // The block object's DeviceNumber property.
    bool DeviceNumber(const std::string& object, dev_t* dev, ServiceFailure* failure);
    // Block.OpenDevice(mode, {"flags": flags}): a descriptor this process owns.
    bool OpenDevice(const std::string& object, const char* mode, int flags, int* fd, ServiceFailure* failure);
    // Block.Rescan({}).
    bool Rescan(const std::string& object, ServiceFailure* failure);
    // Filesystem.Unmount({}) on the block object: no "force", ever, so a
    // busy file system refuses (org.freedesktop.UDisks2.Error.DeviceBusy).
    bool Unmount(const std::string& object, ServiceFailure* failure);
    // Drive.Eject({}) on the drive the block object belongs to.
    bool EjectDrive(const std::string& object, ServiceFailure* failure);
    // What polkit would answer this process for the open of the block
    // object, asked without user interaction: 1 allowed, 0 allowed after a
    // password, -1 refused; false when polkit could not be asked.
    bool MayOpen(const std::string& object, int* answer, std::string* action, ServiceFailure* failure);

private:
    std::string address_;
    uint64_t timeoutUsec_;
    sd_bus* bus_ = nullptr;
};

}  // namespace platform::blockdev
