// A stand-in for the desktop's notification service on a private bus (see
// PrivateBus in udisks_standin.h): it owns org.freedesktop.Notifications,
// answers Notify with an id and notes each call's application name,
// summary and body. It serves from a process of its own; the notes pass
// through a file.
//
// Holds: NotificationStandIn. The body is in notify_standin.cpp (library
// corvane_udisks_standin).
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>
#include <systemd/sd-bus.h>

namespace testsupport {

class NotificationStandIn {
public:
    // folder: where the notes are kept.
    NotificationStandIn(const std::string& address, const std::string& folder);
    ~NotificationStandIn();
    NotificationStandIn(const NotificationStandIn&) = delete;
    NotificationStandIn& operator=(const NotificationStandIn&) = delete;

    // Serves in a child process until Stop; true once the name is owned.
    bool Start();
    void Stop();

    // "app|summary|body", one a Notify call, in the order received.
    std::vector<std::string> Notes() const;

private:
    static int notify(sd_bus_message* m, void* userdata, sd_bus_error* error);

    std::string address_, notes_;
    pid_t pid_ = -1;
    unsigned lastId_ = 0;
};

}  // namespace testsupport
