// The udisks2 stand-in of udisks_standin.h: the private dbus-daemon, and
// the stand-in's objects, methods and properties as it serves them from a
// process of its own.
#include "tests/support/udisks_standin.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

// Writes a bus configuration that listens on a socket in the folder and lets any user connect, own
// any name and send anywhere, then starts dbus-daemon on it, in the foreground, as a child
// process.
PrivateBus::PrivateBus(const std::string& folder) {
    const std::string socket = folder + "/bus";
    const std::string config = folder + "/bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig>\n"
                             "  <listen>unix:path=" << socket << "</listen>\n"
                             "  <auth>EXTERNAL</auth>\n"
                             "  <policy context=\"default\">\n"
                             "    <allow user=\"*\"/>\n"
                             "    <allow own=\"*\"/>\n"
                             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                             "    <allow eavesdrop=\"true\"/>\n"
                             "  </policy>\n"
                             "</busconfig>\n";
    pid_ = ::fork();
    if (pid_ == 0) {
        ::execlp("dbus-daemon", "dbus-daemon", ("--config-file=" + config).c_str(), "--nofork", "--nopidfile",
                 "--nosyslog", static_cast<char*>(nullptr));
        // Reached only when exec fails; _Exit leaves the forked copy without running the test
        // process's exit handlers.
        std::_Exit(127);
    }
    // Ready once the socket is there.
    for (int i = 0; i < 500 && ::access(socket.c_str(), F_OK) != 0; ++i) ::usleep(10000);
    ::chmod(socket.c_str(), 0777);
    // After up to 500 waits of 10 ms, 5 seconds in all, for the socket (which the chmod opens to
    // every user), the address is set only if the socket exists; otherwise address_ is left as it
    // was.
    if (::access(socket.c_str(), F_OK) == 0) address_ = "unix:path=" + socket;
}

// Stops the daemon with SIGTERM and reaps it, so no zombie or stray bus outlives the test.
PrivateBus::~PrivateBus() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

// Clears the call notes of an earlier run and writes the choice file with no open error, no
// unmount error and polkit answer 0, so the child reads defined choices from its first call.
UDisks2StandIn::UDisks2StandIn(const std::string& address, const std::string& folder)
    : address_(address), notes_(folder + "/standin-calls"), choice_(folder + "/standin-choice") {
    std::remove(notes_.c_str());
    FailOpenWith("", "");
}

UDisks2StandIn::~UDisks2StandIn() { Stop(); }

void UDisks2StandIn::Add(const std::string& name, const std::string& node, dev_t number) {
    devices_.push_back({node, static_cast<uint64_t>(number), "/org/freedesktop/UDisks2/block_devices/" + name,
                        "/org/freedesktop/UDisks2/drives/" + name, this});
}

// An empty name means OpenDevice succeeds. Like the other setters, this rewrites the choice file,
// because the serving child has its own copy of these members and learns of changes only by
// rereading the file.
void UDisks2StandIn::FailOpenWith(const std::string& name, const std::string& message) {
    errorName_ = name;
    errorMessage_ = message;
    writeChoice();
}

// An empty node makes every Unmount fail with the error; a node limits the failure to that
// device's Unmount.
void UDisks2StandIn::FailUnmountWith(const std::string& name, const std::string& message, const std::string& node) {
    unmountErrorName_ = name;
    unmountErrorMessage_ = message;
    unmountErrorNode_ = node;
    writeChoice();
}

// Greater than 0 authorizes, 0 answers with a challenge, below 0 neither; see checkAuthorization.
void UDisks2StandIn::PolkitAnswers(int answer) {
    polkitAnswer_ = answer;
    writeChoice();
}

// Forks a child that runs setUp and serves the bus it returns; a pipe carries one byte back, 1
// when setUp gave a bus, so the caller gets true only once the child's objects and names are in
// place. If the child dies before writing, the read sees end of file and the result is false.
bool ServeInChild(pid_t* pid, const std::function<sd_bus*()>& setUp) {
    int ready[2];
    if (::pipe(ready) != 0) return false;
    *pid = ::fork();
    if (*pid == 0) {
        ::close(ready[0]);
        sd_bus* bus = setUp();
        char answer = bus ? 1 : 0;
        (void)!::write(ready[1], &answer, 1);
        ::close(ready[1]);
        // _Exit skips the exit handlers and static destructors the child inherited from the test
        // process.
        if (!bus) std::_Exit(1);
        // Serves until getppid reads 1, which is what the child sees once the test process has
        // gone and init has adopted it; the 100 ms wait bounds how late it notices.
        while (::getppid() != 1) {
            // A positive result means a message was handled and more may be queued, so only a
            // result of 0 waits.
            int r = sd_bus_process(bus, nullptr);
            if (r < 0) break;
            if (r == 0) sd_bus_wait(bus, 100000);
        }
        std::_Exit(0);
    }
    ::close(ready[1]);
    char answer = 0;
    // Blocks until the child answers; a failed fork leaves *pid negative and the result false.
    const bool up = *pid > 0 && ::read(ready[0], &answer, 1) == 1 && answer == 1;
    ::close(ready[0]);
    return up;
}

// Sets *pid to -1 afterwards, so a second call, such as the destructor after Stop, does nothing.
void StopServing(pid_t* pid) {
    if (*pid > 0) {
        ::kill(*pid, SIGTERM);
        ::waitpid(*pid, nullptr, 0);
    }
    *pid = -1;
}

bool UDisks2StandIn::Start() {
    // bus_ is set in the child only; the parent's copy is left as it was.
    return ServeInChild(&pid_, [this] { return serve() ? bus_ : nullptr; });
}

void UDisks2StandIn::Stop() { StopServing(&pid_); }

// One line per noted call, in the order the child received them; a missing file gives an empty
// list.
std::vector<std::string> UDisks2StandIn::Calls() {
    std::vector<std::string> calls;
    std::ifstream in(notes_);
    for (std::string line; std::getline(in, line);) calls.push_back(line);
    return calls;
}

// Passing file descriptors is negotiated because OpenDevice answers with one. Every device's
// objects are registered with the Device itself as userdata, and both names are requested only
// after all objects exist.
bool UDisks2StandIn::serve() {
    if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address_.c_str()) < 0 ||
        sd_bus_set_bus_client(bus_, 1) < 0 || sd_bus_negotiate_fds(bus_, 1) < 0 || sd_bus_start(bus_) < 0)
        return false;
    if (sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/UDisks2/Manager",
                                 "org.freedesktop.UDisks2.Manager", managerTable(), this) < 0)
        return false;
    for (Device& device : devices_) {
        if (sd_bus_add_object_vtable(bus_, nullptr, device.object.c_str(), "org.freedesktop.UDisks2.Block",
                                     blockTable(), &device) < 0 ||
            sd_bus_add_object_vtable(bus_, nullptr, device.object.c_str(), "org.freedesktop.UDisks2.Filesystem",
                                     filesystemTable(), &device) < 0 ||
            sd_bus_add_object_vtable(bus_, nullptr, device.drive.c_str(), "org.freedesktop.UDisks2.Drive",
                                     driveTable(), &device) < 0)
            return false;
    }
    if (sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/PolicyKit1/Authority",
                                 "org.freedesktop.PolicyKit1.Authority", polkitTable(), this) < 0)
        return false;
    return sd_bus_request_name(bus_, "org.freedesktop.UDisks2", 0) >= 0 &&
           sd_bus_request_name(bus_, "org.freedesktop.PolicyKit1", 0) >= 0;
}

// Six lines in a fixed order that readChoice reads back in the same order, so none of the strings
// may hold a newline.
void UDisks2StandIn::writeChoice() {
    std::ofstream(choice_) << polkitAnswer_ << "\n" << errorName_ << "\n" << errorMessage_ << "\n"
                           << unmountErrorName_ << "\n" << unmountErrorMessage_ << "\n" << unmountErrorNode_ << "\n";
}

void UDisks2StandIn::readChoice() {
    std::ifstream in(choice_);
    std::string answer;
    std::getline(in, answer);
    std::getline(in, errorName_);
    std::getline(in, errorMessage_);
    std::getline(in, unmountErrorName_);
    std::getline(in, unmountErrorMessage_);
    std::getline(in, unmountErrorNode_);
    // An empty or missing first line counts as answer 0.
    polkitAnswer_ = answer.empty() ? 0 : std::stoi(answer);
}

// Names each known flag whose bits are all set and clears those bits, then appends what remains as
// a decimal number; for example O_EXCL|O_CLOEXEC gives "O_EXCL|O_CLOEXEC" and 0 gives "0".
std::string UDisks2StandIn::FlagsText(int flags) {
    std::string text;
    const struct {
        int bit;
        const char* name;
    } known[] = {{O_DIRECT, "O_DIRECT"}, {O_EXCL, "O_EXCL"}, {O_CLOEXEC, "O_CLOEXEC"}, {O_SYNC, "O_SYNC"},
                 {O_NONBLOCK, "O_NONBLOCK"}};
    // One piece at a time: GCC 12 at -O3 takes ("" or "|") + string for an
    // overlapping copy (-Wrestrict) once this is a function of its own.
    const auto add = [&text](const std::string& piece) {
        if (!text.empty()) text += '|';
        text += piece;
    };
    for (const auto& k : known)
        if ((flags & k.bit) == k.bit) {
            add(k.name);
            // Clearing the bits keeps a named flag from showing up again in the leftover number.
            flags &= ~k.bit;
        }
    if (flags) add(std::to_string(flags));
    return text.empty() ? "0" : text;
}

// Opened and closed per call, so each line is on disk before the handler's reply goes out.
void UDisks2StandIn::note(const std::string& call) { std::ofstream(notes_, std::ios::app) << call << "\n"; }

// Walks an a{sv} dictionary, storing an int "flags" entry when flags is given and skipping every
// other value; returns the negative code of the first failure, else the result of leaving the
// array.
int UDisks2StandIn::readOptions(sd_bus_message* m, int* flags) {
    int r = sd_bus_message_enter_container(m, 'a', "{sv}");
    if (r < 0) return r;
    // Entering an entry returns 0 once the array is exhausted, which ends the loop.
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* key = nullptr;
        if ((r = sd_bus_message_read(m, "s", &key)) < 0) return r;
        if (flags && std::strcmp(key, "flags") == 0) {
            if ((r = sd_bus_message_read(m, "v", "i", flags)) < 0) return r;
        } else if ((r = sd_bus_message_skip(m, "v")) < 0) {
            return r;
        }
        if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    }
    if (r < 0) return r;
    return sd_bus_message_exit_container(m);
}

// Takes the device's "path" from the first dictionary, ignores the options, and answers with the
// objects whose node equals it: an empty array when none matches, several if several devices share
// the node.
int UDisks2StandIn::resolveDevice(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<UDisks2StandIn*>(userdata);
    std::string path;
    int r = sd_bus_message_enter_container(m, 'a', "{sv}");
    if (r < 0) return r;
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* key = nullptr;
        if ((r = sd_bus_message_read(m, "s", &key)) < 0) return r;
        const char* value = nullptr;
        if (std::strcmp(key, "path") == 0) {
            if ((r = sd_bus_message_read(m, "v", "s", &value)) < 0) return r;
            path = value;
        } else if ((r = sd_bus_message_skip(m, "v")) < 0) {
            return r;
        }
        sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
    if ((r = readOptions(m, nullptr)) < 0) return r;
    self->note("ResolveDevice " + path);
    sd_bus_message* reply = nullptr;
    if ((r = sd_bus_message_new_method_return(m, &reply)) < 0) return r;
    sd_bus_message_open_container(reply, 'a', "o");
    for (const Device& device : self->devices_)
        if (device.node == path) sd_bus_message_append(reply, "o", device.object.c_str());
    sd_bus_message_close_container(reply);
    r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    (void)error;
    return r;
}

// Runs in the child with the Device as userdata. The call is noted before the choice is read, so a
// failing OpenDevice still shows up in Calls().
int UDisks2StandIn::openDevice(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* device = static_cast<Device*>(userdata);
    UDisks2StandIn* self = device->owner;
    const char* mode = nullptr;
    int flags = 0;
    int r = sd_bus_message_read(m, "s", &mode);
    if (r < 0 || (r = readOptions(m, &flags)) < 0) return r;
    self->note("OpenDevice " + device->object + " " + mode + " " + FlagsText(flags));
    self->readChoice();
    const std::string name = self->errorName_, message = self->errorMessage_;
    if (!name.empty()) return sd_bus_error_set(error, name.c_str(), message.c_str());
    // "rw" opens read-write, "w" write-only, anything else read-only; the flags from the options
    // are added unchanged.
    const int access = std::strcmp(mode, "rw") == 0 ? O_RDWR : std::strcmp(mode, "w") == 0 ? O_WRONLY : O_RDONLY;
    const int fd = ::open(device->node.c_str(), access | flags);
    if (fd < 0) return sd_bus_error_setf(error, "org.freedesktop.UDisks2.Error.Failed",
                                         "Error opening device %s: %s", device->node.c_str(), std::strerror(errno));
    r = sd_bus_reply_method_return(m, "h", fd);
    ::close(fd);
    return r;
}

// Notes the option keys only, joined by commas with their values skipped, e.g. "{a,b}", then
// applies the chosen error before touching the mount table.
int UDisks2StandIn::unmount(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* device = static_cast<Device*>(userdata);
    UDisks2StandIn* self = device->owner;
    std::string keys;
    int r = sd_bus_message_enter_container(m, 'a', "{sv}");
    if (r < 0) return r;
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* key = nullptr;
        if ((r = sd_bus_message_read(m, "s", &key)) < 0 || (r = sd_bus_message_skip(m, "v")) < 0) return r;
        if (!keys.empty()) keys += ',';
        keys += key;
        sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
    self->note("Unmount " + device->object + " {" + keys + "}");
    self->readChoice();
    // The chosen unmount error applies to every device when no node was chosen, otherwise only to
    // that node.
    if (!self->unmountErrorName_.empty() &&
        (self->unmountErrorNode_.empty() || self->unmountErrorNode_ == device->node))
        return sd_bus_error_set(error, self->unmountErrorName_.c_str(), self->unmountErrorMessage_.c_str());
    std::vector<std::string> lines;
    {
        std::ifstream in(self->mountTable_);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    // Searches from the end and removes only the last line whose source is this node; the trailing
    // space keeps /dev/sdb from matching /dev/sdb1. Without such a line the call fails with
    // NotMounted.
    for (size_t i = lines.size(); i-- > 0;) {
        if (lines[i].rfind(device->node + " ", 0) != 0) continue;
        lines.erase(lines.begin() + (long)i);
        // The table is whole on disk before the caller hears back, as the
        // kernel's is when umount returns.
        {
            std::ofstream out(self->mountTable_, std::ios::trunc);
            for (const std::string& line : lines) out << line << "\n";
        }
        return sd_bus_reply_method_return(m, "");
    }
    return sd_bus_error_setf(error, "org.freedesktop.UDisks2.Error.NotMounted", "Device %s is not mounted",
                             device->node.c_str());
}

int UDisks2StandIn::rescan(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* device = static_cast<Device*>(userdata);
    int r = readOptions(m, nullptr);
    if (r < 0) return r;
    device->owner->note("Rescan " + device->object);
    return sd_bus_reply_method_return(m, "");
}

// Shared by Eject and PowerOff: the member name tells which, giving notes such as "Eject
// /org/freedesktop/UDisks2/drives/sdb".
int UDisks2StandIn::driveCall(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* device = static_cast<Device*>(userdata);
    int r = readOptions(m, nullptr);
    if (r < 0) return r;
    device->owner->note(std::string(sd_bus_message_get_member(m)) + " " + device->drive);
    return sd_bus_reply_method_return(m, "");
}

int UDisks2StandIn::driveProperty(sd_bus* bus, const char* path, const char* interface, const char* property,
                                  sd_bus_message* reply, void* userdata, sd_bus_error* error) {
    (void)bus, (void)path, (void)interface, (void)property, (void)error;
    return sd_bus_message_append(reply, "o", static_cast<Device*>(userdata)->drive.c_str());
}

// Every device reports HintSystem false.
int UDisks2StandIn::hintSystem(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                               sd_bus_error*) {
    return sd_bus_message_append(reply, "b", 0);
}

// The dev_t number widened to 64 bits, as the "t" signature needs.
int UDisks2StandIn::numberProperty(sd_bus* bus, const char* path, const char* interface, const char* property,
                                   sd_bus_message* reply, void* userdata, sd_bus_error* error) {
    (void)bus, (void)path, (void)interface, (void)property, (void)error;
    return sd_bus_message_append(reply, "t", static_cast<Device*>(userdata)->number);
}

// Reads the subject's kind and the action id, skipping the subject's details and leaving the
// trailing arguments unread.
int UDisks2StandIn::checkAuthorization(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<UDisks2StandIn*>(userdata);
    const char* kind = nullptr;
    const char* action = nullptr;
    int r = sd_bus_message_enter_container(m, 'r', "sa{sv}");
    if (r < 0 || (r = sd_bus_message_read(m, "s", &kind)) < 0 || (r = sd_bus_message_skip(m, "a{sv}")) < 0 ||
        (r = sd_bus_message_exit_container(m)) < 0 || (r = sd_bus_message_read(m, "s", &action)) < 0)
        return r;
    self->note(std::string("CheckAuthorization ") + kind + " " + action);
    self->readChoice();
    const int answer = self->polkitAnswer_;
    // The reply is (authorized, challenge, details): answer 1 gives (true, false), 0 gives (false,
    // true), -1 gives (false, false), with empty details.
    return sd_bus_reply_method_return(m, "(bba{ss})", answer > 0, answer == 0, 0);
}

// Static tables live for the whole process, as sd-bus needs of a vtable it serves.
const sd_bus_vtable* UDisks2StandIn::polkitTable() {
    static const sd_bus_vtable table[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("CheckAuthorization", "(sa{sv})sa{ss}us", "(bba{ss})", checkAuthorization,
                      SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END};
    return table;
}

const sd_bus_vtable* UDisks2StandIn::managerTable() {
    static const sd_bus_vtable table[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("ResolveDevice", "a{sv}a{sv}", "ao", resolveDevice, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END};
    return table;
}

// One table serves every device; the handlers tell devices apart by their Device userdata.
const sd_bus_vtable* UDisks2StandIn::blockTable() {
    static const sd_bus_vtable table[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("DeviceNumber", "t", numberProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("Drive", "o", driveProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("HintSystem", "b", hintSystem, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_METHOD("OpenDevice", "sa{sv}", "h", openDevice, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("Rescan", "a{sv}", "", rescan, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END};
    return table;
}

const sd_bus_vtable* UDisks2StandIn::filesystemTable() {
    static const sd_bus_vtable table[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Unmount", "a{sv}", "", unmount, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END};
    return table;
}

const sd_bus_vtable* UDisks2StandIn::driveTable() {
    static const sd_bus_vtable table[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Eject", "a{sv}", "", driveCall, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("PowerOff", "a{sv}", "", driveCall, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END};
    return table;
}

}  // namespace testsupport
