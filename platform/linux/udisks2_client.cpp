/*
 * Wraps a few udisks2 and polkit method calls over one sd-bus connection that Connect opens
 * lazily. The other methods use bus_ as Connect left it and never connect by themselves, so
 * Connect comes first. Each method builds its request step by step, carrying the first negative
 * sd-bus result through the remaining steps. On failure it fills a ServiceFailure through failed,
 * taking the D-Bus error when the peer sent one and errno text otherwise. A Call holder releases
 * the request, the reply and the error on every return path.
 */
#include "platform/linux/udisks2_client.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace platform::blockdev {
namespace {

constexpr const char* kService = "org.freedesktop.UDisks2";
constexpr const char* kManager = "/org/freedesktop/UDisks2/Manager";
constexpr const char* kBlock = "org.freedesktop.UDisks2.Block";
constexpr const char* kDrive = "org.freedesktop.UDisks2.Drive";
constexpr const char* kFilesystem = "org.freedesktop.UDisks2.Filesystem";

// Always returns false, so callers can write "return failed(...)". r is a negative errno, hence
// strerror(-r).
bool failed(int r, const sd_bus_error& error, ServiceFailure* failure) {
    if (sd_bus_error_is_set(&error)) {
        failure->name = error.name;
        failure->message = error.message ? error.message : "";
    } else {
        failure->name.clear();
        failure->message = std::strerror(-r);
    }
    return false;
}

// Frees what sd-bus hands out, whatever path a call leaves by.
struct Call {
    sd_bus_message* request = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ~Call() {
        sd_bus_message_unref(request);
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
    }
};

}  // namespace

// Seconds become microseconds, with the count widened to 64 bits before the multiplication so it
// cannot wrap: 30 becomes 30000000.
UDisks2Client::UDisks2Client(std::string busAddress, unsigned timeoutSeconds)
    : address_(std::move(busAddress)), timeoutUsec_(uint64_t{timeoutSeconds} * 1000000u) {}

// Flushes any queued outgoing messages before dropping the connection.
UDisks2Client::~UDisks2Client() { sd_bus_flush_close_unref(bus_); }

bool UDisks2Client::Connect(ServiceFailure* failure) {
    // Once connected, later calls return at once.
    if (bus_) return true;
    int r = 0;
    if (address_.empty()) {
        r = sd_bus_open_system(&bus_);
    } else if ((r = sd_bus_new(&bus_)) >= 0) {
        // A bus of the test's own: spoken to as the system bus is.
        if ((r = sd_bus_set_address(bus_, address_.c_str())) >= 0 && (r = sd_bus_set_bus_client(bus_, 1)) >= 0 &&
            (r = sd_bus_negotiate_fds(bus_, 1)) >= 0)
            r = sd_bus_start(bus_);
    }
    // sd_bus_unref returns null, so bus_ is cleared and the next Connect starts over instead of
    // using a half-set-up bus.
    if (r < 0) {
        bus_ = sd_bus_unref(bus_);
        failure->name.clear();
        failure->message = std::string("no system bus: ") + std::strerror(-r);
        return false;
    }
    return true;
}

// The answer is an array of object paths, and only the first is kept. An empty array makes the
// read return 0, which is reported as an unknown node.
bool UDisks2Client::ResolveDevice(const std::string& node, std::string* object, ServiceFailure* failure) {
    Call c;
    int r = sd_bus_message_new_method_call(bus_, &c.request, kService, kManager, "org.freedesktop.UDisks2.Manager",
                                           "ResolveDevice");
    // The first argument: a dictionary with one entry, "path", holding the node as a string
    // variant.
    if (r >= 0) r = sd_bus_message_append(c.request, "a{sv}", 1, "path", "s", node.c_str());
    // The second argument: an empty options dictionary.
    if (r >= 0) r = sd_bus_message_append(c.request, "a{sv}", 0);
    if (r >= 0) r = sd_bus_call(bus_, c.request, timeoutUsec_, &c.error, &c.reply);
    if (r < 0) return failed(r, c.error, failure);
    if ((r = sd_bus_message_enter_container(c.reply, 'a', "o")) < 0) return failed(r, c.error, failure);
    const char* path = nullptr;
    if ((r = sd_bus_message_read(c.reply, "o", &path)) <= 0 || !path) {
        failure->name.clear();
        failure->message = "udisks2 knows no block device " + node;
        return false;
    }
    *object = path;
    return true;
}

bool UDisks2Client::DeviceNumber(const std::string& object, dev_t* dev, ServiceFailure* failure) {
    Call c;
    uint64_t value = 0;
    // The property is an unsigned 64-bit value ('t'), stored into dev_t as it comes.
    int r = sd_bus_get_property_trivial(bus_, kService, object.c_str(), kBlock, "DeviceNumber", &c.error, 't', &value);
    if (r < 0) return failed(r, c.error, failure);
    *dev = static_cast<dev_t>(value);
    return true;
}

bool UDisks2Client::OpenDevice(const std::string& object, const char* mode, int flags, int* fd,
                               ServiceFailure* failure) {
    Call c;
    int r = sd_bus_message_new_method_call(bus_, &c.request, kService, object.c_str(), kBlock, "OpenDevice");
    if (r >= 0) r = sd_bus_message_append(c.request, "s", mode);
    if (r >= 0) r = sd_bus_message_append(c.request, "a{sv}", 1, "flags", "i", flags);
    // polkit may ask the user: the service is told it may.
    if (r >= 0) r = sd_bus_message_set_allow_interactive_authorization(c.request, 1);
    if (r >= 0) r = sd_bus_call(bus_, c.request, timeoutUsec_, &c.error, &c.reply);
    if (r < 0) return failed(r, c.error, failure);
    int received = -1;
    if ((r = sd_bus_message_read(c.reply, "h", &received)) < 0) return failed(r, c.error, failure);
    // The message owns the descriptor it carried: keep a copy of our own.
    const int own = ::fcntl(received, F_DUPFD_CLOEXEC, 3);
    // errno is negated to fit failed's convention. c.error is unset here, so the message comes
    // from strerror.
    if (own < 0) return failed(-errno, c.error, failure);
    *fd = own;
    return true;
}

bool UDisks2Client::Rescan(const std::string& object, ServiceFailure* failure) {
    Call c;
    int r = sd_bus_message_new_method_call(bus_, &c.request, kService, object.c_str(), kBlock, "Rescan");
    if (r >= 0) r = sd_bus_message_append(c.request, "a{sv}", 0);
    if (r >= 0) r = sd_bus_message_set_allow_interactive_authorization(c.request, 1);
    if (r >= 0) r = sd_bus_call(bus_, c.request, timeoutUsec_, &c.error, &c.reply);
    // True on success. Otherwise failed fills failure and returns false.
    return r >= 0 || failed(r, c.error, failure);
}

bool UDisks2Client::Unmount(const std::string& object, ServiceFailure* failure) {
    Call c;
    int r = sd_bus_message_new_method_call(bus_, &c.request, kService, object.c_str(), kFilesystem, "Unmount");
    if (r >= 0) r = sd_bus_message_append(c.request, "a{sv}", 0);
    // polkit asks for a password when another user mounted it.
    if (r >= 0) r = sd_bus_message_set_allow_interactive_authorization(c.request, 1);
    if (r >= 0) r = sd_bus_call(bus_, c.request, timeoutUsec_, &c.error, &c.reply);
    return r >= 0 || failed(r, c.error, failure);
}

// Takes two round trips: it reads the block's Drive property, then calls Eject on that drive
// object. A path of "/" means the block belongs to no drive.
bool UDisks2Client::EjectDrive(const std::string& object, ServiceFailure* failure) {
    Call c;
    int r = sd_bus_get_property(bus_, kService, object.c_str(), kBlock, "Drive", &c.error, &c.reply, "o");
    const char* drive = nullptr;
    if (r >= 0) r = sd_bus_message_read(c.reply, "o", &drive);
    if (r < 0) return failed(r, c.error, failure);
    if (!drive || std::strcmp(drive, "/") == 0) {
        failure->name.clear();
        failure->message = "no drive behind " + object;
        return false;
    }
    // A second holder keeps the first reply alive, because drive points into c.reply's memory
    // until the function returns.
    Call e;
    r = sd_bus_message_new_method_call(bus_, &e.request, kService, drive, kDrive, "Eject");
    if (r >= 0) r = sd_bus_message_append(e.request, "a{sv}", 0);
    if (r >= 0) r = sd_bus_message_set_allow_interactive_authorization(e.request, 1);
    if (r >= 0) r = sd_bus_call(bus_, e.request, timeoutUsec_, &e.error, &e.reply);
    return r >= 0 || failed(r, e.error, failure);
}

// Chooses the polkit action from HintSystem, then asks CheckAuthorization about this process with
// flags 0, which means polkit does not prompt the user.
bool UDisks2Client::MayOpen(const std::string& object, int* answer, std::string* action, ServiceFailure* failure) {
    Call c;
    int hintSystem = 0;
    int r = sd_bus_get_property_trivial(bus_, kService, object.c_str(), kBlock, "HintSystem", &c.error, 'b',
                                        &hintSystem);
    if (r < 0) return failed(r, c.error, failure);
    *action = hintSystem ? "org.freedesktop.udisks2.open-device-system" : "org.freedesktop.udisks2.open-device";
    // This process, as polkit knows a subject: its pid and start time.
    uint64_t startTime = 0;
    {
        std::ifstream stat("/proc/self/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The command name in parentheses may hold spaces or ')', so parsing starts after the last
        // ')'; the +2 skips ") ". The state is field 3, so i names the field being read and field
        // 22, the start time in clock ticks since boot, is kept. For "41 (a b) S 1 …", fields
        // begins at "S".
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        for (int i = 3; i <= 22 && fields >> field; ++i)
            if (i == 22) startTime = std::stoull(field);
    }
    Call p;
    r = sd_bus_message_new_method_call(bus_, &p.request, "org.freedesktop.PolicyKit1",
                                       "/org/freedesktop/PolicyKit1/Authority", "org.freedesktop.PolicyKit1.Authority",
                                       "CheckAuthorization");
    if (r >= 0)
        r = sd_bus_message_append(p.request, "(sa{sv})sa{ss}us", "unix-process", 2, "pid", "u",
                                  static_cast<uint32_t>(::getpid()), "start-time", "t", startTime, action->c_str(), 0,
                                  0u, "");
    if (r >= 0) r = sd_bus_call(bus_, p.request, timeoutUsec_, &p.error, &p.reply);
    if (r < 0) return failed(r, p.error, failure);
    int authorized = 0, challenge = 0;
    // The reply is a struct of (authorized, challenge, details); the details are not read.
    if ((r = sd_bus_message_enter_container(p.reply, 'r', "bba{ss}")) < 0 ||
        (r = sd_bus_message_read(p.reply, "bb", &authorized, &challenge)) < 0)
        return failed(r, p.error, failure);
    *answer = authorized ? 1 : challenge ? 0 : -1;
    return true;
}

}  // namespace platform::blockdev
