// The end of a long job on the desktop: one Notify call to the
// freedesktop notification service on the session bus, through sd-bus.
#include "platform/desktop_notice.h"

#include <systemd/sd-bus.h>

namespace {

// A service started on demand by the bus gets this long to answer; the
// notice still reaches it when it comes up later.
constexpr uint64_t kNotifyTimeoutUsec = 1000 * 1000;

}  // namespace

BOOL ShowDesktopNoticeA(LPCSTR lpszTitle, LPCSTR lpszText) {
    sd_bus* bus = nullptr;
    // The session bus of DBUS_SESSION_BUS_ADDRESS, else of the user's
    // runtime folder; none is an answer at once.
    if (sd_bus_open_user(&bus) < 0) return FALSE;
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
