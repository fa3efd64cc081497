// The end of a long job on the desktop: one Notify call to the
// freedesktop notification service on the session bus, through sd-bus.
#include "platform/desktop_notice.h"

#include <cstdlib>
#include <string>

#include <systemd/sd-bus.h>

namespace {

// A service started on demand by the bus gets this long to answer; the
// notice still reaches it when it comes up later.
constexpr uint64_t kNotifyTimeoutUsec = 1000 * 1000;

}  // namespace

BOOL ShowDesktopNoticeA(LPCSTR lpszTitle, LPCSTR lpszText) {
    // The session bus of DBUS_SESSION_BUS_ADDRESS, else of the user's
    // runtime folder; none is an answer at once.
    const char* given = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string address;
    if (given && *given)
        address = given;
    else if (runtime && *runtime)
        address = std::string("unix:path=") + runtime + "/bus";
    else
        return FALSE;
    // Made by hand rather than by sd_bus_open_user, so that the short wait
    // holds for the bus's own greeting too: a bus that never answers it
    // would otherwise keep the dialog for sd-bus's default 25 seconds.
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return FALSE;
    if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_set_method_call_timeout(bus, kNotifyTimeoutUsec) < 0 || sd_bus_start(bus) < 0) {
        sd_bus_flush_close_unref(bus);
        return FALSE;
    }
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout)
    int r = sd_bus_message_new_method_call(bus, &call, "org.freedesktop.Notifications",
                                           "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                           "Notify");
    if (r >= 0)
        r = sd_bus_message_append(call, "susss", "Corvane", 0u, "corvane", lpszTitle ? lpszTitle : "",
                                  lpszText ? lpszText : "");
    if (r >= 0) r = sd_bus_message_append(call, "as", 0);
    // The desktop file names the program and its icon where the service
    // looks them up.
    if (r >= 0) r = sd_bus_message_append(call, "a{sv}", 1, "desktop-entry", "s", "corvane");
    if (r >= 0) r = sd_bus_message_append(call, "i", -1);
    if (r >= 0) r = sd_bus_call(bus, call, kNotifyTimeoutUsec, &error, &reply);
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    sd_bus_flush_close_unref(bus);
    return r >= 0 ? TRUE : FALSE;
}
