// The named mutex and the single-instance channel behind it: an abstract
// local socket, gone with its process, whose name belongs to one user and
// one graphical session, as a session-local name does on Windows:
//
//   @corvane.CORVANE_EXECUTE_MUTEX_.1000.x11::0        (user 1000 on X display :0)
//   @corvane.CORVANE_EXECUTE_MUTEX_.1000.x11::0#1      (the same, when a stranger took the first)
//
// Abstract names have no owner and no permissions: any local process can
// take any name first. So a name's holder counts only when its credentials
// (SO_PEERCRED) are this user's: a name held by anyone else is passed over
// for the next one, and a request is sent to, and taken from, this user's
// own processes only (the name carries the real user id; a peer's
// credentials give its effective one, compared with ours). Another user can
// neither keep Corvane from starting nor stand in for its running instance.
#include "platform/backend.h"
#include "platform/core/handles.h"
#include "platform/instance.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {
namespace {

// How many names one mutex may take in turn; strangers holding them all
// leave the program running without a name rather than stopped.
constexpr int kCandidates = 8;

class NamedMutex : public KernelObject {
public:
    explicit NamedMutex(int fd) : fd_(fd) {}
    ~NamedMutex() override {
        if (fd_ < 0) return;
        // Wake the listener and wait for it: the name is free only once no
        // call holds the socket any more.
        ::shutdown(fd_, SHUT_RDWR);
        if (server_.joinable()) server_.join();
        ::close(fd_);
    }
    void Serve(std::thread server) { server_ = std::move(server); }

private:
    int fd_;
    std::thread server_;
};

std::mutex g_instanceLock;
std::function<void(const std::string&)> g_activateHandler;
std::string g_contestedMutex;

bool set(const char* value) { return value && *value; }

// An X display name without its screen: "host:display.screen" and
// "unix:display" name the same display as "host:display" and ":display".
std::string xDisplay(const std::string& name) {
    const size_t colon = name.rfind(':');
    if (colon == std::string::npos) return name;
    std::string host = name.substr(0, colon);
    if (host == "unix") host.clear();
    const std::string number = name.substr(colon + 1);
    return host + ":" + number.substr(0, number.find('.'));
}

// 64-bit FNV-1a: a short, stable stand-in for a name too long to use whole.
std::string fingerprint(const std::string& text) {
    unsigned long long hash = 14695981039346656037ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", hash);
    return hex;
}

bool fillAddress(const std::string& name, sockaddr_un* address, socklen_t* length) {
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    // sun_path[0] stays 0: the abstract namespace.
    if (name.size() > sizeof(address->sun_path) - 1) return false;
    std::memcpy(address->sun_path + 1, name.data(), name.size());
    *length = (socklen_t)(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return true;
}

enum class Holder { Nobody, Ours, Stranger };

// Connects to whoever holds the address; the connection (to be closed by
// the caller) only when the holder runs as this user. bound: the name is
// known to be taken, so a refusal may come from a holder that has yet to
// listen, and is tried again for a moment.
int connectToOurs(const sockaddr_un& address, socklen_t length, bool bound, Holder* holder) {
    for (int attempt = 0;; ++attempt) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            *holder = Holder::Nobody;
            return -1;
        }
        // A local connect completes at once or fails at once; a holder whose
        // queue is full does not keep the caller waiting.
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
            ucred peer{};
            socklen_t size = sizeof peer;
            if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid()) {
                *holder = Holder::Ours;
                return fd;
            }
            ::close(fd);
            *holder = Holder::Stranger;
            return -1;
        }
        const int error = errno;
        ::close(fd);
        // Refused: nobody holds the name, or its holder has bound it and is
        // about to listen (or never will); a full queue: a busy holder.
        if ((error != ECONNREFUSED && error != EAGAIN) || !bound || attempt == 4) {
            *holder = error == ECONNREFUSED ? Holder::Nobody : Holder::Stranger;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The first instance listens on its name; this user's processes that
// connect ask it to come to the front.
std::thread serveActivations(int listenFd) {
    return std::thread([listenFd] {
        for (;;) {
            int client = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                if (errno == EINTR) continue;
                return;  // the mutex was closed
            }
            ucred peer{};
            socklen_t size = sizeof peer;
            if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) {
                ::close(client);  // another user's process: not heard
                continue;
            }
            // One short line; a client that sends nothing is not waited for long.
            timeval wait{2, 0};
            ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            std::string request;
            char buffer[256];
            ssize_t n;
            while (request.size() < 1024 && (n = ::recv(client, buffer, sizeof buffer, 0)) > 0) {
                request.append(buffer, (size_t)n);
                if (request.find('\n') != std::string::npos) break;
            }
            ::close(client);
            if (size_t end = request.find('\n'); end != std::string::npos) {
                request.resize(end);
                std::function<void(const std::string&)> handler;
                {
                    std::lock_guard<std::mutex> guard(g_instanceLock);
                    handler = g_activateHandler;
                }
                if (handler) handler(request);
            }
        }
    });
}

}  // namespace

std::string InstanceSession() {
    if (const char* wayland = std::getenv("WAYLAND_DISPLAY"); set(wayland)) return std::string("wayland:") + wayland;
    if (const char* x = std::getenv("DISPLAY"); set(x)) return "x11:" + xDisplay(x);
    if (const char* login = std::getenv("XDG_SESSION_ID"); set(login)) return std::string("login:") + login;
    return "";
}

std::string InstanceSocketName(const char* mutexName, int candidate) {
    std::string name = "corvane.";
    name.append(mutexName).append(".").append(std::to_string(::getuid())).append(".").append(InstanceSession());
    // Room for "#n" within the 107 bytes an abstract name may have.
    if (name.size() > 100) name = std::string("corvane.#").append(fingerprint(name));
    if (candidate > 0) name.append("#").append(std::to_string(candidate));
    return name;
}

void SetActivateHandler(std::function<void(const std::string&)> handler) {
    std::lock_guard<std::mutex> guard(g_instanceLock);
    g_activateHandler = std::move(handler);
}

std::string ContestedMutexName() {
    std::lock_guard<std::mutex> guard(g_instanceLock);
    return g_contestedMutex;
}

bool ActivateOtherInstance(const char* mutexName, const std::string& request) {
    const std::string line = request + "\n";
    for (int candidate = 0; candidate < kCandidates; ++candidate) {
        sockaddr_un address;
        socklen_t length = 0;
        if (!fillAddress(InstanceSocketName(mutexName, candidate), &address, &length)) return false;
        Holder holder = Holder::Nobody;
        const int fd = connectToOurs(address, length, false, &holder);
        if (fd < 0) continue;
        const bool sent = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == (ssize_t)line.size();
        ::close(fd);
        return sent;
    }
    return false;
}

}  // namespace platform

using namespace platform;

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL, LPCSTR lpName) {
    if (!lpName || !*lpName) {
        SetLastError(ERROR_SUCCESS);
        return AddHandle(std::make_shared<NamedMutex>(-1));
    }
    for (int candidate = 0; candidate < kCandidates; ++candidate) {
        sockaddr_un address;
        socklen_t length = 0;
        if (!fillAddress(InstanceSocketName(lpName, candidate), &address, &length)) break;
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0) {
            ::listen(fd, 16);
            auto mutex = std::make_shared<NamedMutex>(fd);
            mutex->Serve(serveActivations(fd));
            HANDLE handle = AddHandle(mutex);
            SetLastError(ERROR_SUCCESS);
            return handle;
        }
        const int error = errno;
        ::close(fd);
        if (error != EADDRINUSE) {
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        Holder holder = Holder::Nobody;
        const int peer = connectToOurs(address, length, true, &holder);
        if (peer >= 0) {
            ::close(peer);
            // This user's other process holds it: a handle all the same, as
            // Windows gives.
            {
                std::lock_guard<std::mutex> guard(g_instanceLock);
                g_contestedMutex = lpName;
            }
            HANDLE handle = AddHandle(std::make_shared<NamedMutex>(-1));
            SetLastError(ERROR_ALREADY_EXISTS);
            return handle;
        }
        // Held by another user's process (or one that never listens): not
        // ours to defer to; the next name.
    }
    // Every name taken by strangers: the program runs, unnamed.
    SetLastError(ERROR_SUCCESS);
    return AddHandle(std::make_shared<NamedMutex>(-1));
}
