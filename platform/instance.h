// The single-instance channel behind a named mutex: the process that created
// the mutex first listens on its name, and a later process can send it a
// short request (to bring its window forward). A name is one user's in one
// graphical session: another user, or the same user on another display,
// has a mutex of that name of its own. Used by the UI backend, not by the
// program.
#pragma once

#include <functional>
#include <string>

namespace platform {

// Called on a background thread of the first instance with each request.
void SetActivateHandler(std::function<void(const std::string& request)> handler);

// Sends a request to this user's process holding the named mutex in this
// session; false when none holds it.
bool ActivateOtherInstance(const char* mutexName, const std::string& request);

// The graphical session this process shows on, as the environment names it:
// "wayland:<WAYLAND_DISPLAY>", else "x11:<host>:<display>" from DISPLAY
// (the screen number dropped), else "login:<XDG_SESSION_ID>"; empty when
// there is none of them.
std::string InstanceSession();

// The abstract socket name (without its leading NUL) that the named mutex
// takes for this user and session: candidate 0 first, the next ones when
// another user's process holds the ones before.
std::string InstanceSocketName(const char* mutexName, int candidate);

// While the thread that installed it waits without a time-out, the pump is
// called with Start once, with Pump every few milliseconds, and with End at
// the end: the UI thread keeps showing what a worker asks it to (its error
// box) while it waits for that worker.
enum class WaitPhase { Start, Pump, End };
void SetWaitPump(std::function<void(WaitPhase phase)> pump);

// The name of the last named mutex this process found held by another
// process; empty when none.
std::string ContestedMutexName();

}  // namespace platform
