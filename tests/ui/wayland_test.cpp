// The built program as a native Wayland client, in weston's headless
// compositor (Debian's weston, pixman renderer, a flat background): what it
// shows, photographed by weston's own screenshooter; what a screen reader
// reads of it, over the accessibility bus of a session bus of the test's
// own; and a second start. The pictures stay in wayland-shots/ of the build
// folder, to be looked at.
#include "tests/ui/child_process.h"

#include <QColor>
#include <QImage>
#include <QRect>
#include <QStringList>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/prctl.h>
#include <thread>

namespace {

namespace fs = std::filesystem;

const QRgb kBackground = qRgb(0x20, 0x30, 0x40);
// The flat ground of the action buttons' pictures.
const QRgb kPictureGround = qRgb(242, 239, 230);
const char* const kProgram = "corvane-demo";
// Weston's headless compositor has no seat, and Qt 6.4's Wayland text input
// reads the seat's as soon as an active window draws a text cursor (the
// file dialog's name box): the programs here take no input method, as they
// need none. A desktop session always has a seat.
const char* const kNoInputMethod = "none";

// Where the sanitizers' leak check runs, what Qt's Wayland plugin leaves
// is its own.
std::string LeakSuppressions() {
    return "suppressions=" + std::string(CORVANE_SOURCE_DIR) + "/tests/ui/wayland/lsan.supp";
}

bool OnPath(const std::string& tool) {
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// What a command prints on standard output.
std::string Output(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

// A window as the accessibility bus tells it (tests/ui/wayland/windows.py).
struct Window {
    std::string role, name;
    int width = 0, height = 0;
    std::string labels;
};

// The compositor and the buses, for the whole suite; each test starts the
// program itself.
class WaylandSession : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        for (const char* tool : {"weston", "weston-screenshooter", "dbus-daemon"})
            if (!OnPath(tool)) {
                missing_ = std::string(tool) + " is not installed (scripts/install-deps.sh installs it)";
                return;
            }
        if (!fs::exists("/usr/libexec/at-spi-bus-launcher") ||
            Output("/usr/bin/python3 -c 'import pyatspi' 2>&1 && echo ok").find("ok") == std::string::npos) {
            missing_ = "at-spi2-core or python3-pyatspi is not installed (scripts/install-deps.sh installs them)";
            return;
        }
        char folder[] = "/tmp/corvane-wayland-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        runtime_ = folder;
        fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
        std::ofstream(runtime_ / "weston.ini") << "[core]\nidle-time=0\n\n[shell]\nbackground-color=0xff203040\n"
                                                  "panel-position=none\n";
        const std::string socket = "corvane-" + std::to_string(::getpid());
        // The program and the tools see only this session.
        setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
        setenv("WAYLAND_DISPLAY", socket.c_str(), 1);
        unsetenv("DISPLAY");
        unsetenv("XDG_ACTIVATION_TOKEN");
        // --debug lets the screenshooter photograph the screen.
        weston_ = StartTied(Output("command -v weston | tr -d '\\n'"),
                               {"--backend=headless-backend.so", "--use-pixman", "--debug", "--width=800",
                                "--height=600", "--socket=" + socket, "--config=" + (runtime_ / "weston.ini").string(),
                                "--log=" + (runtime_ / "weston.log").string()},
                            nullptr);
        ASSERT_GT(weston_, 0);
        for (int i = 0; i < 1000 && !fs::exists(runtime_ / socket); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(fs::exists(runtime_ / socket)) << "weston did not start";

        std::string address;
        bus_ = StartTied(Output("command -v dbus-daemon | tr -d '\\n'"),
                         {"--session", "--nofork", "--nopidfile", "--print-address=3"}, &address);
        ASSERT_FALSE(address.empty()) << "no session bus";
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        accessibility_ = StartTied("/usr/libexec/at-spi-bus-launcher", {"--launch-immediately"}, nullptr);
        ASSERT_GT(accessibility_, 0);
        shots_ = fs::path(WAYLAND_SHOTS_DIR);
        fs::create_directories(shots_);
        // The desktop's background drawn: the screen is ready.
        bool ready = false;
        for (int i = 0; i < 100 && !ready; ++i) {
            const QImage screen = Photograph();
            ready = !screen.isNull() && screen.pixel(0, 0) == kBackground;
            if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_TRUE(ready) << "weston did not draw its background";
    }

    // Starts a helper of the session that ends with this process, even when
    // a test crashes. With line, the first line it writes to its descriptor 3.
    static pid_t StartTied(const std::string& path, const std::vector<std::string>& args, std::string* line) {
        int out[2] = {-1, -1};
        if (line && ::pipe(out) != 0) return -1;
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) ::_exit(1);
            if (line) {
                ::dup2(out[1], 3);
                ::close(out[0]);
            }
            std::vector<std::string> all = {path};
            all.insert(all.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (std::string& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(path.c_str(), argv.data());
            ::_exit(127);
        }
        if (line) {
            ::close(out[1]);
            char c;
            while (pid > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') line->push_back(c);
            ::close(out[0]);
        }
        return pid;
    }

    static void TearDownTestSuite() {
        // The bus ends last: the accessibility bus and its registry leave with it.
        for (pid_t pid : {accessibility_, weston_, bus_})
            if (pid > 0) {
                ::kill(pid, SIGTERM);
                WaitForExit(pid);
            }
        if (!runtime_.empty()) fs::remove_all(runtime_);
    }

    void SetUp() override {
        if (!missing_.empty()) GTEST_SKIP() << missing_;
        ASSERT_GT(weston_, 0);
    }

    void TearDown() override {
        for (pid_t pid : programs_)
            if (StillRunning(pid)) {
                ::kill(pid, SIGTERM);
                WaitForExit(pid);
            }
        programs_.clear();
    }

    // Starts the program on the compositor, in the given language, and waits
    // until its dialog is on the accessibility bus and drawn.
    pid_t Start(const std::string& lang, std::map<std::string, std::string> env = {}) {
        env["QT_QPA_PLATFORM"] = "wayland";
        env["QT_IM_MODULE"] = kNoInputMethod;
        env["LSAN_OPTIONS"] = LeakSuppressions();
        env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
        env["LANG"] = lang;
        env["LANGUAGE"] = "";
        env["LC_ALL"] = "";
        const fs::path cards = runtime_ / ("cards-" + std::to_string(programs_.size()));
        const pid_t pid = StartProgram(CORVANE_DEMO, {cards.string()}, env);
        programs_.push_back(pid);
        for (int i = 0; i < 300 && StillRunning(pid); ++i) {
            for (const Window& w : Windows())
                if (w.name == "Corvane") {
                    // Let the first frame reach the screen.
                    std::this_thread::sleep_for(std::chrono::milliseconds(500));
                    return pid;
                }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ADD_FAILURE() << "no Corvane window on the accessibility bus";
        return pid;
    }

    static std::string Script(const std::string& name) {
        return "/usr/bin/python3 " + std::string(CORVANE_SOURCE_DIR) + "/tests/ui/wayland/" + name;
    }

    std::vector<Window> Windows() const {
        std::vector<Window> out;
        for (const std::string& line : Lines(Output(Script("windows.py") + " " + kProgram + " 2>/dev/null"))) {
            const QStringList f = QString::fromStdString(line).split('|');
            if (f.size() < 5) continue;
            out.push_back({f[0].toStdString(), f[1].toStdString(), f[2].toInt(), f[3].toInt(),
                           f.mid(4).join('|').toStdString()});
        }
        return out;
    }

    // Every widget of the program's windows, a line each:
    // "<role>|<name>|<description>|<labels>".
    std::vector<std::string> Controls() const {
        return Lines(Output(Script("controls.py") + " " + kProgram + " 2>/dev/null"));
    }

    bool Press(const std::string& button) const {
        return std::system((Script("press.py") + " " + kProgram + " '" + button + "'").c_str()) == 0;
    }

    // The screen as weston has it now.
    static QImage Photograph() {
        const fs::path taken = runtime_ / "taking";
        fs::remove_all(taken);
        fs::create_directories(taken);
        QImage image;
        if (std::system(("cd '" + taken.string() + "' && weston-screenshooter").c_str()) == 0)
            for (const auto& entry : fs::directory_iterator(taken))
                image = QImage(QString::fromStdString(entry.path().string())).convertToFormat(QImage::Format_RGB32);
        fs::remove_all(taken);
        return image;
    }

    // The screen, kept as <test>-<name>.png.
    QImage Screenshot(const std::string& name) const {
        const QImage image = Photograph();
        EXPECT_FALSE(image.isNull()) << "weston-screenshooter gave no picture";
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        image.save(QString::fromStdString((shots_ / (test + "-" + name + ".png")).string()));
        return image;
    }

    static std::string missing_;
    static fs::path runtime_, shots_;
    static pid_t weston_, bus_, accessibility_;
    std::vector<pid_t> programs_;
};

std::string WaylandSession::missing_;
fs::path WaylandSession::runtime_, WaylandSession::shots_;
pid_t WaylandSession::weston_ = -1, WaylandSession::bus_ = -1, WaylandSession::accessibility_ = -1;

// The smallest rectangle around the pixels where the two pictures differ,
// and how many they are.
QRect Changed(const QImage& before, const QImage& after, int* count) {
    QRect box;
    *count = 0;
    for (int y = 0; y < after.height(); ++y)
        for (int x = 0; x < after.width(); ++x)
            if (after.pixel(x, y) != before.pixel(x, y)) {
                box |= QRect(x, y, 1, 1);
                ++*count;
            }
    return box;
}

int CountOf(const QImage& image, const QRect& area, QRgb colour) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) n += image.pixel(x, y) == colour;
    return n;
}

Window Find(const std::vector<Window>& windows, const std::string& role) {
    for (const Window& w : windows)
        if (w.role == role) return w;
    return {};
}

TEST_F(WaylandSession, TheDialogAndABoxOnScreen) {
    struct Case {
        const char *language, *lang;
        std::string restore, question, no;
    };
    const Case cases[] = {
        {"en", "en_US.UTF-8", "Recovery is performed to the CF card.", "Data will be recovered in the E drive .", "No"},
        {"ja", "ja_JP.UTF-8", "CFカードにリカバリを行います。", "Eドライブにリカバリを行います。", "いいえ(N)"},
    };
    const QImage empty = Screenshot("empty");
    ASSERT_FALSE(empty.isNull());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lang);
        const pid_t program = Start(c.lang);
        const QImage shown = Screenshot(std::string("dialog-") + c.language);
        ASSERT_EQ(shown.size(), empty.size());

        // The window, with the title bar and frame Qt draws around the
        // dialog on a compositor that leaves them to the client.
        const Window dialog = Find(Windows(), "dialog");
        ASSERT_EQ(dialog.name, "Corvane");
        int count = 0;
        const QRect window = Changed(empty, shown, &count);
        ASSERT_FALSE(window.isEmpty()) << "nothing drawn";
        EXPECT_GE(window.width(), dialog.width);
        EXPECT_LE(window.width(), dialog.width + 16);
        EXPECT_GE(window.height(), dialog.height + 20) << "no title bar";
        EXPECT_LE(window.height(), dialog.height + 48);
        // Whole, not a frame around nothing: the three action buttons'
        // pictures (104 x 55 each) show.
        EXPECT_GT(CountOf(shown, window, kPictureGround), 3 * 104 * 55 / 2);
        EXPECT_EQ(CountOf(shown, window, kBackground), 0);

        // A box: the restore's question, asked as a click on the button asks it.
        ASSERT_TRUE(Press(c.restore));
        Window box;
        for (int i = 0; i < 100 && box.role.empty(); ++i) {
            box = Find(Windows(), "alert");
            if (box.role.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_EQ(box.name, "Message");
        EXPECT_NE(box.labels.find(c.question), std::string::npos) << box.labels;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const QImage asked = Screenshot(std::string("box-") + c.language);
        const QRect changed = Changed(shown, asked, &count);
        EXPECT_GE(changed.width(), box.width);
        // With its title bar, where its caption shows and by which it is moved.
        EXPECT_GE(changed.height(), box.height + 20) << "the box has no title bar";
        EXPECT_GE(count, box.width * box.height / 2);
        // No: nothing is written, and the box goes.
        ASSERT_TRUE(Press(c.no));
        for (int i = 0; i < 100 && !Find(Windows(), "alert").role.empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(Find(Windows(), "alert").role.empty());

        ::kill(program, SIGTERM);
        WaitForExit(program);
        for (int i = 0; i < 50 && Photograph() != empty; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// The file dialog: Qt's own, in a window of its own with its title bar.
TEST_F(WaylandSession, TheFileDialogOnScreen) {
    Start("en_US.UTF-8");
    const QImage shown = Screenshot("dialog");
    ASSERT_TRUE(Press("File is referred."));
    Window files;
    for (int i = 0; i < 100 && files.role.empty(); ++i) {
        for (const Window& w : Windows())
            if (w.name != "Corvane") files = w;
        if (files.role.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(files.role, "dialog") << files.name;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const QImage asked = Screenshot("file-dialog");
    int count = 0;
    const QRect changed = Changed(shown, asked, &count);
    EXPECT_GE(changed.width(), std::min(files.width, shown.width()));
    EXPECT_GE(changed.height(), std::min(files.height + 20, shown.height()));
    EXPECT_GE(count, std::min(files.width, shown.width()) * std::min(files.height, shown.height()) / 2);
    ASSERT_TRUE(Press("Cancel"));
    for (int i = 0; i < 100 && Windows().size() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Windows().size(), 1u);
}

// A backup plays its animation. The demo's card is read in about a second,
// so while the job runs the program is held stopped most of the time, as
// behind a slow card reader, and the screen photographed meanwhile.
TEST_F(WaylandSession, ABackupPlaysItsAnimation) {
    const pid_t program = Start("en_US.UTF-8");
    const Window dialog = Find(Windows(), "dialog");
    ASSERT_GT(dialog.width, 0);
    // Where the animation plays: its template rectangle (10, 64, 264, 30
    // dialog units) less a margin, in the window's client area, which sits
    // at the bottom of the window's frame, centred across it. The window is
    // all that is not the background, once it is drawn (a slow build draws
    // it well after it answers on the accessibility bus).
    QImage idle;
    QRect window;
    for (int i = 0; i < 100 && window.width() < dialog.width; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        idle = Screenshot("idle");
        window = QRect();
        for (int y = 0; y < idle.height(); ++y)
            for (int x = 0; x < idle.width(); ++x)
                if (idle.pixel(x, y) != kBackground) window |= QRect(x, y, 1, 1);
    }
    ASSERT_GE(window.width(), dialog.width) << "the window was not drawn";
    const double ux = dialog.width / 282.0, uy = dialog.height / 182.0;
    const QPoint client(window.left() + (window.width() - dialog.width) / 2, window.bottom() + 1 - (window.width() - dialog.width) / 2 - dialog.height);
    const QRect area(client.x() + (int)(20 * ux), client.y() + (int)(68 * uy), (int)(244 * ux), (int)(22 * uy));
    ASSERT_TRUE(idle.rect().contains(area)) << "the animation's place is off the screen";

    std::atomic<bool> pacing{true};
    std::thread pacer([&] {
        while (pacing) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ::kill(program, SIGSTOP);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ::kill(program, SIGCONT);
        }
    });
    // Pressed while held: the job cannot run to its end before the first look.
    const bool pressed = Press("Backup of the CF card is made.");
    int most = 0;
    for (int i = 0; pressed && i < 150 && most < 200; ++i) {
        const QImage shot = Photograph();
        int changed = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) changed += shot.pixel(x, y) != idle.pixel(x, y);
        if (changed > most) {
            most = changed;
            shot.save(QString::fromStdString((shots_ / "ABackupPlaysItsAnimation-playing.png").string()));
        }
    }
    pacing = false;
    pacer.join();
    ::kill(program, SIGCONT);
    ASSERT_TRUE(pressed);
    EXPECT_GE(most, 200) << "nothing moved where the animation plays";
}

// What a screen reader reads: every control named, the picture buttons by
// their tips in the interface language and described by them, the boxes
// labelled by the words before them.
TEST_F(WaylandSession, AScreenReaderFindsEveryControlNamed) {
    struct Case {
        const char* lang;
        std::vector<std::string> buttons;
        std::string fileTip, driveTip;
    };
    const Case cases[] = {
        {"en_US.UTF-8",
         {"File is referred.", "CF card information is updated.", "Backup of the CF card is made.",
          "Recovery is performed to the CF card.", "Application is completed."},
         "Enter the file name.",
         "Select the CF card."},
        {"ja_JP.UTF-8",
         {"ファイルを参照します。", "CFカード情報を更新します。", "CFカードのバックアップを行います。",
          "CFカードにリカバリを行います。", "アプリケーションを終了します。"},
         "ファイル名を入力してください。",
         "CFカードを選択してください。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lang);
        const pid_t program = Start(c.lang);
        std::vector<std::string> buttons;
        std::map<std::string, std::vector<std::string>> controls;  // role: name, description, labels
        int unnamed = 0;
        for (const std::string& line : Controls()) {
            const QStringList f = QString::fromStdString(line).split('|');
            ASSERT_EQ(f.size(), 4) << line;
            const std::string role = f[0].toStdString(), name = f[1].toStdString();
            const std::string description = f[2].toStdString(), labels = f[3].toStdString();
            if (role == "push button") {
                buttons.push_back(name);
                EXPECT_EQ(description, name);
            }
            if (role == "push button" || role == "text" || role == "combo box" || role == "progress bar") {
                unnamed += name.empty();
                controls[role] = {name, description, labels};
            }
        }
        EXPECT_EQ(buttons, c.buttons);
        EXPECT_EQ(unnamed, 0);
        EXPECT_EQ(controls["text"], (std::vector<std::string>{"File Name", c.fileTip, "File Name"}));
        // Qt reads a list's choice as its name on Linux; the label says what it is.
        EXPECT_EQ(controls["combo box"], (std::vector<std::string>{"E Drive", c.driveTip, "Drive Letter"}));
        EXPECT_EQ(controls["progress bar"].at(0), "Progress");
        ::kill(program, SIGTERM);
        WaitForExit(program);
    }
}

// A second start on the same compositor ends at once and shows nothing;
// the first runs on with its one window.
TEST_F(WaylandSession, ASecondStartLeavesOneWindow) {
    const pid_t first = Start("en_US.UTF-8");
    const QImage before = Screenshot("first");
    const pid_t second = StartProgram(CORVANE_DEMO, {(runtime_ / "cards-second").string()},
                                      {{"QT_QPA_PLATFORM", "wayland"},
                                       {"QT_IM_MODULE", kNoInputMethod},
                                       {"LSAN_OPTIONS", LeakSuppressions()},
                                       {"XDG_ACTIVATION_TOKEN", "from-the-launcher"}});
    ASSERT_GT(second, 0);
    const std::optional<int> status = WaitForExit(second, std::chrono::seconds(20));
    ASSERT_TRUE(status.has_value()) << "the second start did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_TRUE(StillRunning(first));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::vector<Window> windows = Windows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].name, "Corvane");
    // No window came and went over the first one's place.
    const QImage after = Screenshot("after-second-start");
    int count = 0;
    const QRect changed = Changed(before, after, &count);
    EXPECT_LT(count, 200) << "changed: " << changed.x() << "," << changed.y() << " " << changed.width() << "x"
                          << changed.height();
}

}  // namespace
