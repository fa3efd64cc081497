// One instance at a time, with real processes: this test plays the running
// instance, then the built program does.
#include "tests/ui/child_process.h"
#include "tests/ui/main_dialog_fixture.h"

#include "app/AboutDlg.h"
#include "app/CorvaneApp.h"
#include "platform/instance.h"

#include <QApplication>
#include <QElapsedTimer>

#include <condition_variable>
#include <csignal>
#include <mutex>

namespace {

const std::map<std::string, std::string> kOffscreen = {{"QT_QPA_PLATFORM", "offscreen"}};

// The requests the running instance receives, on the platform's thread.
class Requests {
public:
    void Add(const std::string& request) {
        std::lock_guard<std::mutex> guard(lock_);
        requests_.push_back(request);
        changed_.notify_all();
    }
    // Waits until count have arrived; gives what has by the limit.
    std::vector<std::string> Await(size_t count) {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait_for(guard, std::chrono::seconds(30), [&] { return requests_.size() >= count; });
        return requests_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> requests_;
};

bool PumpUntil(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 30000) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// The mutex's name is one user's in one graphical session: the test and
// the programs it starts have a display name of their own, so no instance
// the user runs on the desktop answers in the test's place.
std::string OwnSession() {
    static const std::string display = std::string("corvane-test-").append(std::to_string(::getpid())).append(":0");
    unsetenv("WAYLAND_DISPLAY");
    setenv("DISPLAY", display.c_str(), 1);
    return display;
}

// Asks the instance of another session, as a start there would.
bool ActivateInSession(const std::string& display, const std::string& request) {
    setenv("DISPLAY", display.c_str(), 1);
    const bool reached = platform::ActivateOtherInstance(CORVANE_MUTEX_NAME, request);
    OwnSession();
    return reached;
}

TEST(SingleInstance, ASecondStartBringsTheFirstForwardAndEnds) {
    OwnSession();
    Requests requests;
    platform::SetActivateHandler([&requests](const std::string& request) { requests.Add(request); });
    HANDLE mine = CreateMutexA(nullptr, FALSE, CORVANE_MUTEX_NAME);
    ASSERT_NE(mine, nullptr);
    ASSERT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS) << "an instance of corvane already runs in the test's session";

    // Arguments change nothing, Qt's own options included.
    const pid_t second =
        StartProgram(CORVANE_PROGRAM, {"-platform", "nosuch", "-reverse", "x", "y", "--ignored", "E:"}, kOffscreen);
    ASSERT_GT(second, 0);
    const std::optional<int> status = WaitForExit(second);
    ASSERT_TRUE(status.has_value()) << "the second start did not end";
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_EQ(requests.Await(2), (std::vector<std::string>{"restore Corvane", "raise Corvane"}));
    CloseHandle(mine);
    qtfw::InstallQtBackend();

    // The name free again, the program is the first instance.
    const pid_t first = StartProgram(CORVANE_PROGRAM, {}, kOffscreen);
    ASSERT_GT(first, 0);
    // It holds the name once it answers on it; asking does not take it.
    bool listening = false;
    for (int i = 0; i < 3000 && !listening && StillRunning(first); ++i) {
        listening = platform::ActivateOtherInstance(CORVANE_MUTEX_NAME, "hello");
        if (!listening) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(listening) << "corvane did not start as the first instance";
    HANDLE probe = CreateMutexA(nullptr, FALSE, CORVANE_MUTEX_NAME);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
    CloseHandle(probe);

    const pid_t third = StartProgram(CORVANE_PROGRAM, {}, kOffscreen);
    ASSERT_GT(third, 0);
    const std::optional<int> thirdStatus = WaitForExit(third);
    ASSERT_TRUE(thirdStatus.has_value()) << "the third start did not end";
    EXPECT_TRUE(WIFEXITED(*thirdStatus));
    EXPECT_EQ(WEXITSTATUS(*thirdStatus), 0);

    EXPECT_TRUE(StillRunning(first));
    ::kill(first, SIGTERM);
    const std::optional<int> firstStatus = WaitForExit(first);
    ASSERT_TRUE(firstStatus.has_value());
    EXPECT_TRUE(WIFSIGNALED(*firstStatus) && WTERMSIG(*firstStatus) == SIGTERM);
}

// A start that the desktop's launcher gave a Wayland activation token hands
// it to the running instance, which alone can use it.
TEST(SingleInstance, ASecondStartHandsOnItsActivationToken) {
    OwnSession();
    Requests requests;
    platform::SetActivateHandler([&requests](const std::string& request) { requests.Add(request); });
    HANDLE mine = CreateMutexA(nullptr, FALSE, CORVANE_MUTEX_NAME);
    ASSERT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS) << "an instance of corvane already runs in the test's session";
    std::map<std::string, std::string> env = kOffscreen;
    env["XDG_ACTIVATION_TOKEN"] = "token-from-the-launcher";
    const pid_t second = StartProgram(CORVANE_PROGRAM, {}, env);
    ASSERT_GT(second, 0);
    const std::optional<int> status = WaitForExit(second);
    ASSERT_TRUE(status.has_value()) << "the second start did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_EQ(requests.Await(2),
              (std::vector<std::string>{"restore Corvane", "raise Corvane\ttoken-from-the-launcher"}));
    CloseHandle(mine);
    platform::SetActivateHandler(nullptr);
    qtfw::InstallQtBackend();
}

// The same user on another display: a program of its own, which neither
// ends nor raises the one of this session; a start in this session still
// finds this one.
TEST(SingleInstance, AnotherSessionRunsAnInstanceOfItsOwn) {
    OwnSession();
    const std::string other = std::string("corvane-test-other-").append(std::to_string(::getpid())).append(":0");
    Requests requests;
    platform::SetActivateHandler([&requests](const std::string& request) { requests.Add(request); });
    HANDLE held = CreateMutexA(nullptr, FALSE, CORVANE_MUTEX_NAME);
    ASSERT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS) << "an instance of corvane already runs in the test's session";

    std::map<std::string, std::string> there = kOffscreen;
    there["DISPLAY"] = other;
    const pid_t elsewhere = StartProgram(CORVANE_PROGRAM, {}, there);
    ASSERT_GT(elsewhere, 0);
    // It holds the name of its session once it answers there.
    bool listening = false;
    for (int i = 0; i < 3000 && !listening && StillRunning(elsewhere); ++i) {
        listening = ActivateInSession(other, "hello");
        if (!listening) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(listening) << "corvane on another display did not start as the first instance there";
    EXPECT_TRUE(StillRunning(elsewhere));

    const pid_t here = StartProgram(CORVANE_PROGRAM, {}, kOffscreen);
    ASSERT_GT(here, 0);
    const std::optional<int> status = WaitForExit(here);
    ASSERT_TRUE(status.has_value()) << "the start in this session did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    // Only that start asked this session's instance for anything.
    EXPECT_EQ(requests.Await(2), (std::vector<std::string>{"restore Corvane", "raise Corvane"}));
    EXPECT_TRUE(StillRunning(elsewhere));

    ::kill(elsewhere, SIGTERM);
    EXPECT_TRUE(WaitForExit(elsewhere).has_value());
    CloseHandle(held);
    platform::SetActivateHandler(nullptr);
    qtfw::InstallQtBackend();
}

// The backend's side: a request restores and raises the dialog of that
// title, and only that one.
TEST_F(MainDialogTest, ARequestRestoresAndRaisesTheDialogOfThatTitle) {
    qtfw::InstallQtBackend();
    const std::string name = "CORVANE_TEST_ACTIVATION_" + std::to_string(::getpid());
    HANDLE channel = CreateMutexA(nullptr, FALSE, name.c_str());
    ASSERT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);
    CCorvaneDlg& dlg = OpenDialog();
    CAboutDlg other;
    ASSERT_TRUE(fwtest::Open(other));
    QWidget* main = dlg.m_hWnd->widget;
    QWidget* about = other.m_hWnd->widget;

    main->showMinimized();
    about->showMinimized();
    QApplication::processEvents();
    if (!main->isMinimized()) {
        fwtest::Close(other);
        CloseHandle(channel);
        GTEST_SKIP() << "this Qt platform does not keep a window minimised";
    }
    ASSERT_TRUE(platform::ActivateOtherInstance(name.c_str(), "restore Corvane"));
    EXPECT_TRUE(PumpUntil([&] { return !main->isMinimized(); }));
    EXPECT_TRUE(main->isVisible());
    EXPECT_TRUE(about->isMinimized());
    // A running job's progress after the name: the window still answers to
    // the name alone.
    dlg.SetWindowText("Corvane: 37% \xC2\xB7 12 min left");
    main->showMinimized();
    QApplication::processEvents();
    ASSERT_TRUE(platform::ActivateOtherInstance(name.c_str(), "restore Corvane"));
    EXPECT_TRUE(PumpUntil([&] { return !main->isMinimized(); })) << "a job's title hides the window";
    EXPECT_TRUE(about->isMinimized());
    dlg.SetWindowText("Corvane");

    about->showNormal();
    about->activateWindow();
    QApplication::processEvents();
    if (QApplication::activeWindow() == about) {
        ASSERT_TRUE(platform::ActivateOtherInstance(name.c_str(), "raise Corvane"));
        EXPECT_TRUE(PumpUntil([&] { return QApplication::activeWindow() == main; }));
        // With the other start's activation token: the title is the same,
        // and the token is for Qt's Wayland shell only.
        about->activateWindow();
        QApplication::processEvents();
        ASSERT_TRUE(platform::ActivateOtherInstance(name.c_str(), "raise Corvane\tthe-launchers-token"));
        EXPECT_TRUE(PumpUntil([&] { return QApplication::activeWindow() == main; }));
        EXPECT_EQ(std::getenv("XDG_ACTIVATION_TOKEN"), nullptr);
    } else {
        ADD_FAILURE() << "this Qt platform does not activate windows: raising is not seen";
    }
    fwtest::Close(other);
    CloseHandle(channel);
    ExpectNothingShown();
}

}  // namespace
