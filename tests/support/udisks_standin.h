// A stand-in for udisks2 on a private D-Bus of its own: a dbus-daemon
// started for the test, and on it the service's name with the few objects
// and methods Corvane calls. It notes every call it receives, and answers
// each OpenDevice with a descriptor of the node (opened as the test's own
// user, root) or with the error the test chose; each Filesystem.Unmount by
// taking the device's last mount out of the test's mount table, or with
// the error the test chose. It runs in a process of its
// own, so that the test process forks its unprivileged children with one
// thread only; the notes and the test's choices pass through files.
//
// Holds: PrivateBus, UDisks2StandIn. The bodies are in udisks_standin.cpp
// (library corvane_udisks_standin).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>
#include <systemd/sd-bus.h>

namespace testsupport {

// A dbus-daemon for the test alone, which any user may connect to (the
// job's side of a test runs as nobody).
class PrivateBus {
public:
    explicit PrivateBus(const std::string& folder);
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool ok() const { return !address_.empty(); }
    const std::string& address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::string address_;
};

// A stand-in service in a child process of the test: setUp, there,
// connects and registers and gives the bus it serves (null when it could
// not); the child answers calls until the test process ends or StopServing.
// Returns whether the service came up; *pid is the child's either way.
bool ServeInChild(pid_t* pid, const std::function<sd_bus*()>& setUp);
void StopServing(pid_t* pid);

class UDisks2StandIn {
public:
    struct Device {
        std::string node;      // "/dev/sdb" as the test's machine has it
        uint64_t number = 0;   // DeviceNumber
        std::string object;    // filled in: /org/freedesktop/UDisks2/block_devices/<name>
        std::string drive;     // filled in: /org/freedesktop/UDisks2/drives/<name>
        UDisks2StandIn* owner = nullptr;
    };

    // folder: where the notes and the test's choices are kept.
    UDisks2StandIn(const std::string& address, const std::string& folder);
    ~UDisks2StandIn();
    UDisks2StandIn(const UDisks2StandIn&) = delete;
    UDisks2StandIn& operator=(const UDisks2StandIn&) = delete;

    // Before Start.
    void Add(const std::string& name, const std::string& node, dev_t number);
    // OpenDevice answers this error instead of a descriptor.
    void FailOpenWith(const std::string& name, const std::string& message);

    // Filesystem.Unmount answers this error instead of unmounting: for
    // the device of that node only, or for every device when it is empty.
    void FailUnmountWith(const std::string& name, const std::string& message, const std::string& node = "");
    // Before Start: the mount table Filesystem.Unmount takes mounts out of.
    void SetMountTable(const std::string& path) { mountTable_ = path; }

    // What the polkit stand-in answers CheckAuthorization: 1 yes, 0 after a
    // password, -1 no.
    void PolkitAnswers(int answer);

    // Serves in a child process until Stop; true once the names are owned.
    bool Start();
    void Stop();

    // "Method object-or-argument detail", in the order received.
    std::vector<std::string> Calls();

    // Open flags as the notes write them: "O_DIRECT|O_EXCL|O_CLOEXEC".
    static std::string FlagsText(int flags);

private:
    bool serve();

    void writeChoice();
    // The test's choices as they are now (the test process writes them).
    void readChoice();

    void note(const std::string& call);

    // Skips an a{sv} of options, reading "flags" when asked for.
    static int readOptions(sd_bus_message* m, int* flags);

    // The methods and properties served, in the serving process.
    static int resolveDevice(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int openDevice(sd_bus_message* m, void* userdata, sd_bus_error* error);
    // Filesystem.Unmount: noted with the names of its options ("{}" for none).
    static int unmount(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int rescan(sd_bus_message* m, void* userdata, sd_bus_error*);
    static int driveCall(sd_bus_message* m, void* userdata, sd_bus_error*);
    static int driveProperty(sd_bus* bus, const char* path, const char* interface, const char* property,
                             sd_bus_message* reply, void* userdata, sd_bus_error* error);
    static int hintSystem(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                          sd_bus_error*);
    static int numberProperty(sd_bus* bus, const char* path, const char* interface, const char* property,
                              sd_bus_message* reply, void* userdata, sd_bus_error* error);
    static int checkAuthorization(sd_bus_message* m, void* userdata, sd_bus_error*);

    static const sd_bus_vtable* polkitTable();
    static const sd_bus_vtable* managerTable();
    static const sd_bus_vtable* blockTable();
    static const sd_bus_vtable* filesystemTable();
    static const sd_bus_vtable* driveTable();

    std::string address_, notes_, choice_;
    std::vector<Device> devices_;
    sd_bus* bus_ = nullptr;  // the serving process's
    pid_t pid_ = -1;
    std::string errorName_, errorMessage_;
    std::string unmountErrorName_, unmountErrorMessage_, unmountErrorNode_;
    std::string mountTable_;
    int polkitAnswer_ = 0;
};

}  // namespace testsupport
