// The notification stand-in of notify_standin.h.
#include "tests/support/notify_standin.h"

#include "tests/support/udisks_standin.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <unistd.h>

namespace testsupport {

NotificationStandIn::NotificationStandIn(const std::string& address, const std::string& folder)
    : address_(address), notes_(folder + "/notifications") {
    std::remove(notes_.c_str());
}

NotificationStandIn::~NotificationStandIn() { Stop(); }

// Runs in the child process: reads the first five arguments of Notify (application, replaced id,
// icon, summary, body) and leaves the actions, hints and timeout unread; each call opens, appends
// and closes the file, so its line is complete when the test process reads it.
int NotificationStandIn::notify(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<NotificationStandIn*>(userdata);
    const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    unsigned replaces = 0;
    int r = sd_bus_message_read(m, "susss", &app, &replaces, &icon, &summary, &body);
    if (r < 0) return r;
    std::ofstream(self->notes_, std::ios::app) << app << '|' << summary << '|' << body << '\n';
    // Ids count from 1 in the child's copy of lastId_: the first Notify is answered 1, the second
    // 2.
    return sd_bus_reply_method_return(m, "u", ++self->lastId_);
}

bool NotificationStandIn::Start() {
    static const sd_bus_vtable kNotificationsTable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", notify, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    return ServeInChild(&pid_, [this]() -> sd_bus* {
        sd_bus* bus = nullptr;
        sd_bus_slot* slot = nullptr;
        const bool up = sd_bus_new(&bus) >= 0 && sd_bus_set_address(bus, address_.c_str()) >= 0 &&
                        sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0 &&
                        sd_bus_add_object_vtable(bus, &slot, "/org/freedesktop/Notifications",
                                                 "org.freedesktop.Notifications", kNotificationsTable, this) >= 0 &&
                        sd_bus_request_name(bus, "org.freedesktop.Notifications", 0) >= 0;
        return up ? bus : nullptr;
    });
}

void NotificationStandIn::Stop() { StopServing(&pid_); }

// A missing file gives an empty list.
std::vector<std::string> NotificationStandIn::Notes() const {
    std::vector<std::string> notes;
    std::ifstream in(notes_);
    for (std::string line; std::getline(in, line);) notes.push_back(line);
    return notes;
}

}  // namespace testsupport
