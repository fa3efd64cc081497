// The named mutex across processes: one instance per user and graphical
// session, and nothing another user's process can do about it, whichever
// names it takes first.
#include "platform/backend.h"
#include "platform/instance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <grp.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The requests the holder receives, on the platform's thread.
class Requests {
public:
    // The handler runs on the platform's thread, not the test's, so every touch of requests_ goes
    // through lock_, and each arrival wakes any Await in progress.
    Requests() {
        platform::SetActivateHandler([this](const std::string& request) {
            std::lock_guard<std::mutex> guard(lock_);
            requests_.push_back(request);
            changed_.notify_all();
        });
    }
    // Clearing the handler before the members go keeps a late request from reaching a destroyed
    // object.
    ~Requests() { platform::SetActivateHandler(nullptr); }
    // Waits until count have arrived, or the limit; gives what has.
    std::vector<std::string> Await(size_t count, std::chrono::milliseconds limit = 10s) {
        std::unique_lock<std::mutex> guard(lock_);
        // Returns after the limit even when too few came, with a copy of what did arrive. For
        // example, Await(2, 200ms) with one request in gives a vector of size 1 after about 200
        // ms, and a comparison then fails showing the actual contents.
        changed_.wait_for(guard, limit, [&] { return requests_.size() >= count; });
        return requests_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> requests_;
};

// The session variables as a desktop sets them; nullptr leaves one unset.
struct SessionVariables {
    const char* wayland;
    const char* display;
    const char* login;
};

void SetSession(const SessionVariables& s) {
    // A nullptr unsets the variable, while an empty string is set as empty; InstanceSession reads
    // the latter as unset.
    const std::pair<const char*, const char*> all[] = {
        {"WAYLAND_DISPLAY", s.wayland}, {"DISPLAY", s.display}, {"XDG_SESSION_ID", s.login}};
    for (const auto& [name, value] : all)
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
}

// This process's session for one scope.
class Session {
public:
    // The three values are copied into strings before SetSession runs, because setenv may
    // invalidate the pointer getenv returned. The destructor puts them back, unsetting those that
    // were unset.
    explicit Session(const SessionVariables& s) {
        for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY", "XDG_SESSION_ID"}) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        SetSession(s);
    }
    ~Session() {
        for (const auto& [name, value] : saved_)
            if (value)
                setenv(name, value->c_str(), 1);
            else
                unsetenv(name);
    }

private:
    // The names are string literals, so keeping them as const char* is enough for the object's
    // lifetime.
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// Runs body in a child process; its exit code, or -1 when it did not end by
// itself.
int InChild(const std::function<int()>& body) {
    // The child leaves with _exit, so it runs neither atexit handlers nor the test framework's
    // teardown a second time.
    const pid_t child = fork();
    if (child == 0) _exit(body());
    int status = 0;
    // -1 covers a failed fork, a failed wait and a child ended by a signal.
    if (child < 0 || waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

constexpr int kCannotBecomeNobody = 99;

// In a child: the rest runs as the user nobody.
bool BecomeNobody() {
    // Groups are dropped first, then the group, then the user: once setuid succeeds the process
    // may no longer change its groups. The closing geteuid check confirms the switch took.
    const passwd* nobody = getpwnam("nobody");
    return nobody && setgroups(0, nullptr) == 0 && setgid(nobody->pw_gid) == 0 && setuid(nobody->pw_uid) == 0 &&
           geteuid() == nobody->pw_uid;
}

// The process id keeps names from concurrent test runs apart.
std::string UniqueName(const char* what) { return std::string("CORVANE_TEST_") + what + "_" + std::to_string(getpid()); }

extern "C" char** environ;

// The program's next start, in a process of its own (instance_probe) in
// that session, as this user or as nobody: bit 0, its request reached a
// running instance; bit 1, the mutex was there already.
int StartLikeTheProgram(const SessionVariables& session, const std::string& name, const std::string& request,
                        bool asNobody = false) {
    // This process's environment minus the three session variables, plus the given session's. The
    // probe therefore sees only that session, whatever this process has set.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string variable = entry.substr(0, entry.find('='));
        if (variable != "WAYLAND_DISPLAY" && variable != "DISPLAY" && variable != "XDG_SESSION_ID") env.push_back(entry);
    }
    if (session.wayland) env.push_back(std::string("WAYLAND_DISPLAY=") + session.wayland);
    if (session.display) env.push_back(std::string("DISPLAY=") + session.display);
    if (session.login) env.push_back(std::string("XDG_SESSION_ID=") + session.login);
    std::vector<std::string> args{INSTANCE_PROBE, name, request};
    if (asNobody) args.push_back("nobody");
    std::vector<char*> argv, envp;
    // argv and envp point into args and env, which must outlive the posix_spawn call.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t child = -1;
    // posix_spawn reports failure by its return value, not through errno or -1.
    if (posix_spawn(&child, INSTANCE_PROBE, nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    int status = 0;
    if (waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
// kFirst has neither bit set: no instance answered and the mutex was new. kSecond = 3: the request
// reached an instance and the mutex existed.
constexpr int kFirst = 0, kSecond = 3;

TEST(InstanceSession, IsTheDisplayTheProgramShowsOnElseTheLoginSession) {
    struct Case {
        SessionVariables variables;
        const char* session;
    };
    // Traced: ":0.1" and "unix:0" both give "x11::0", so the screen and the unix prefix do not
    // split a display. With no display at all, the login session decides, and with nothing set the
    // result is empty.
    const Case cases[] = {
        {{nullptr, ":0", nullptr}, "x11::0"},
        {{nullptr, ":0.1", nullptr}, "x11::0"},  // another screen of the same display
        {{nullptr, "unix:0", nullptr}, "x11::0"},
        {{nullptr, "localhost:10.0", "4"}, "x11:localhost:10"},
        {{"wayland-0", ":0", "4"}, "wayland:wayland-0"},
        {{"", ":1", nullptr}, "x11::1"},  // empty is unset
        {{nullptr, nullptr, "4"}, "login:4"},
        {{nullptr, nullptr, nullptr}, ""},
    };
    for (const Case& c : cases) {
        Session session(c.variables);
        EXPECT_EQ(platform::InstanceSession(), c.session)
            << "WAYLAND_DISPLAY " << (c.variables.wayland ? c.variables.wayland : "unset") << ", DISPLAY "
            << (c.variables.display ? c.variables.display : "unset");
    }
}

TEST(SingleInstancePerSession, AnotherSessionStartsItsOwnTheSameSessionRaisesTheFirst) {
    // This process, holder of the first mutex, sits on display :71 in login session c1.
    Session mine({nullptr, ":71", "c1"});
    const std::string name = UniqueName("SESSION");
    Requests requests;
    HANDLE first = CreateMutexA(nullptr, FALSE, name.c_str());
    ASSERT_NE(first, nullptr);
    // ERROR_SUCCESS shows the mutex was created here, not found.
    ASSERT_EQ(GetLastError(), ERROR_SUCCESS);

    struct Case {
        const char* label;
        SessionVariables session;
        int found;
    };
    const Case cases[] = {
        {"another X display", {nullptr, ":72", "c1"}, kFirst},
        {"a Wayland display", {"wayland-71", ":71", "c1"}, kFirst},
        {"another login session without a display", {nullptr, nullptr, "c2"}, kFirst},
        {"the same display, another screen", {nullptr, ":71.1", "c1"}, kSecond},
        {"the same display", {nullptr, "unix:71", "c9"}, kSecond},
    };
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        const std::string request = std::string("raise ") + c.label;
        EXPECT_EQ(StartLikeTheProgram(c.session, name, request), c.found) << c.label;
        // Only the starts that should reach this instance are expected to arrive here.
        if (c.found == kSecond) expected.push_back(request);
    }
    // Each probe ends before the next starts, so requests arrive in case order.
    EXPECT_EQ(requests.Await(expected.size()), expected);
    CloseHandle(first);
}

class SingleInstanceAmongUsers : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "running a process as another user (nobody) needs root";
        if (!getpwnam("nobody")) GTEST_SKIP() << "this machine has no user nobody";
    }
    // session_ is set when the fixture is built, before SetUp, and restored when it goes.
    static constexpr SessionVariables kSession{nullptr, ":73", nullptr};
    Session session_{kSession};
};

TEST_F(SingleInstanceAmongUsers, AnotherUserStartsTheirOwnAndRaisesNothing) {
    const std::string name = UniqueName("USERS");
    Requests requests;
    HANDLE first = CreateMutexA(nullptr, FALSE, name.c_str());
    ASSERT_EQ(GetLastError(), ERROR_SUCCESS);
    // Run as nobody, the probe neither reaches this instance nor finds the mutex, so it starts one
    // of its own.
    EXPECT_EQ(StartLikeTheProgram(kSession, name, "raise Corvane", true), kFirst);
    // This user's next start still finds the first.
    EXPECT_EQ(StartLikeTheProgram(kSession, name, "raise mine"), kSecond);
    EXPECT_EQ(requests.Await(1), std::vector<std::string>{"raise mine"});
    CloseHandle(first);
}

// A process of another user that took the name first: listening on it, or
// only holding it.
class Squatter {
public:
    // Three pipes link the processes: ready tells the parent the name is bound, stop_ ends the
    // child, and report_ carries back what it heard.
    Squatter(const std::string& socketName, bool listening) {
        int ready[2];
        if (pipe(ready) != 0 || pipe(stop_) != 0 || pipe(report_) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(stop_[1]);
            close(report_[0]);
            if (!BecomeNobody()) _exit(kCannotBecomeNobody);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // sun_path[0] stays zero from the value-initialisation, which puts the name in the
            // abstract namespace. The length counts only the used bytes, with no terminator.
            std::memcpy(address.sun_path + 1, socketName.data(), socketName.size());
            const socklen_t length = (socklen_t)(offsetof(sockaddr_un, sun_path) + 1 + socketName.size());
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) _exit(1);
            if (listening && listen(fd, 16) != 0) _exit(2);
            (void)!write(ready[1], "r", 1);
            // Everything anyone sends it, until told to stop.
            std::string heard;
            for (;;) {
                pollfd watch[2] = {{stop_[0], POLLIN, 0}, {fd, POLLIN, 0}};
                // When not listening, only the stop pipe is watched, since accept would fail on a
                // socket that does not listen.
                poll(watch, listening ? 2 : 1, -1);
                // Any event on the stop pipe, including the hangup when the parent closes its end,
                // ends the loop.
                if (watch[0].revents) break;
                const int client = accept(fd, nullptr, nullptr);
                if (client < 0) continue;
                char buffer[256];
                ssize_t n;
                while ((n = recv(client, buffer, sizeof buffer, 0)) > 0) heard.append(buffer, (size_t)n);
                close(client);
            }
            (void)!write(report_[1], heard.data(), heard.size());
            _exit(0);
        }
        close(ready[1]);
        close(stop_[0]);
        close(report_[1]);
        char byte = 0;
        // If the child exits before writing, for example when bind fails, read returns 0 and
        // ready_ stays false.
        ready_ = read(ready[0], &byte, 1) == 1;
        close(ready[0]);
    }
    bool Ready() const { return ready_; }
    // Stops it; what it was sent meanwhile.
    std::string Heard() {
        // Closing the write end wakes the child's poll with a hangup. The child then reports and
        // exits, which closes report_[1], so the read loop ends at end of file.
        close(stop_[1]);
        std::string heard;
        char buffer[256];
        ssize_t n;
        while ((n = read(report_[0], buffer, sizeof buffer)) > 0) heard.append(buffer, (size_t)n);
        waitpid(pid_, nullptr, 0);
        return heard;
    }

private:
    pid_t pid_ = -1;
    int stop_[2] = {-1, -1}, report_[2] = {-1, -1};
    bool ready_ = false;
};

TEST_F(SingleInstanceAmongUsers, AnotherUsersProcessOnTheNameNeitherBlocksNorStandsInForTheInstance) {
    for (const bool listening : {true, false}) {
        SCOPED_TRACE(listening ? "a listening squatter" : "a squatter that only holds the name");
        const std::string name = UniqueName(listening ? "SQUAT_LISTENING" : "SQUAT_HOLDING");
        // The squatter binds exactly the socket name the instance would use.
        Squatter squatter(platform::InstanceSocketName(name.c_str(), 0), listening);
        ASSERT_TRUE(squatter.Ready()) << "the squatter could not take the name";
        Requests requests;
        // The squatter is not asked to come forward, and does not stop the start.
        EXPECT_FALSE(platform::ActivateOtherInstance(name.c_str(), "raise Corvane"));
        HANDLE first = CreateMutexA(nullptr, FALSE, name.c_str());
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
        // The next start of this user finds this instance, not the squatter.
        EXPECT_EQ(StartLikeTheProgram(kSession, name, "raise Corvane"), kSecond);
        EXPECT_EQ(requests.Await(1), std::vector<std::string>{"raise Corvane"});
        // An empty string shows neither start sent anything to the squatter.
        EXPECT_EQ(squatter.Heard(), "");
        CloseHandle(first);
    }
}

TEST_F(SingleInstanceAmongUsers, AnotherUsersRequestIsNotHeard) {
    const std::string name = UniqueName("FOREIGN_REQUEST");
    Requests requests;
    HANDLE first = CreateMutexA(nullptr, FALSE, name.c_str());
    ASSERT_EQ(GetLastError(), ERROR_SUCCESS);
    const std::string socketName = platform::InstanceSocketName(name.c_str(), 0);
    // Straight onto the socket, past any check of the sender's own.
    EXPECT_EQ(InChild([&] {
                  if (!BecomeNobody()) return kCannotBecomeNobody;
                  sockaddr_un address{};
                  address.sun_family = AF_UNIX;
                  std::memcpy(address.sun_path + 1, socketName.data(), socketName.size());
                  const socklen_t length = (socklen_t)(offsetof(sockaddr_un, sun_path) + 1 + socketName.size());
                  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
                  if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) return 1;
                  // The holder may have hung up already: that is its answer.
                  const std::string line = "restore Corvane\n";
                  (void)!send(fd, line.data(), line.size(), MSG_NOSIGNAL);
                  return 0;
              }),
              0)
        << "the other user could not connect";
    // Requests are taken in turn: the foreign one would come first.
    EXPECT_EQ(StartLikeTheProgram(kSession, name, "raise Corvane"), kSecond);
    EXPECT_EQ(requests.Await(1), std::vector<std::string>{"raise Corvane"});
    // The second, short wait confirms the foreign line never arrives, even after the user's own
    // request has.
    EXPECT_EQ(requests.Await(2, 200ms).size(), 1u);
    CloseHandle(first);
}

}  // namespace
