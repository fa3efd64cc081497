// Corvane.exe as a user meets it on a machine without a card reader: a
// second Windows program starts it, finds its window by its title, looks at
// what it shows, opens the About box through the window menu's command,
// starts it a second time, and quits it with the Quit button.
//
// The steps build on each other and run in the order they are written.
#include "res/resource.h"
#include "res/templates.h"
#include "res/version.h"
#include "tools/win32_outside.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace outside;

// Asked of the window itself: the system keeps no copy of an edit
// control's text for other programs.
std::string Text(HWND window) {
    char text[512] = {};
    DWORD_PTR length = 0;
    SendMessageTimeoutA(window, WM_GETTEXT, sizeof text, (LPARAM)text, SMTO_ABORTIFHUNG, 5000, &length);
    return text;
}

std::string ItemText(HWND dialog, int id) {
    HWND item = GetDlgItem(dialog, id);
    return item ? Text(item) : "<no control " + std::to_string(id) + ">";
}

// The visible top-level windows with that title.
std::vector<HWND> WindowsTitled(const char* title) {
    struct Search {
        const char* title;
        std::vector<HWND> found;
    } search{title, {}};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            if (IsWindowVisible(window) && Text(window) == s->title) s->found.push_back(window);
            return TRUE;
        },
        (LPARAM)&search);
    return search.found;
}

Pixels ScreenOf(HWND window) {
    RECT r{};
    GetWindowRect(window, &r);
    return Screen(r);
}

// A bitmap of Corvane.exe's resources, as it would be drawn on this screen.
Pixels ProgramBitmap(UINT id) {
    HMODULE program = LoadLibraryExA(ProgramPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    HBITMAP bitmap = program ? LoadBitmapA(program, MAKEINTRESOURCEA(id)) : nullptr;
    Pixels p;
    if (bitmap) {
        BITMAP info{};
        GetObjectA(bitmap, sizeof info, &info);
        p = Draw(bitmap, info.bmWidth, info.bmHeight);
        DeleteObject(bitmap);
    }
    if (program) FreeLibrary(program);
    return p;
}

// Whether the picture appears, pixel for pixel, somewhere in the capture.
bool Shows(const Pixels& screen, const Pixels& picture) {
    if (picture.width == 0 || picture.width > screen.width || picture.height > screen.height) return false;
    for (int y0 = 0; y0 + picture.height <= screen.height; ++y0)
        for (int x0 = 0; x0 + picture.width <= screen.width; ++x0) {
            bool same = true;
            for (int y = 0; same && y < picture.height; ++y)
                for (int x = 0; same && x < picture.width; ++x) same = screen.At(x0 + x, y0 + y) == picture.At(x, y);
            if (same) return true;
        }
    return false;
}

class CorvaneExe : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(WindowsTitled(g_mainDialog.caption).empty()) << "another Corvane is running";
        process_ = Start();
        ASSERT_NE(process_.hProcess, nullptr) << "Corvane.exe did not start: error " << GetLastError();
        ASSERT_TRUE(Within(60s, [] { return (main_ = FindWindowA(nullptr, g_mainDialog.caption)) != nullptr; }))
            << "no window titled " << g_mainDialog.caption;
        // Until the first paint the pictures are not on the screen yet.
        ASSERT_TRUE(Within(20s, [] { return IsWindowVisible(main_) != FALSE; }));
        std::this_thread::sleep_for(1s);
    }

    static void TearDownTestSuite() {
        if (process_.hProcess && WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT)
            TerminateProcess(process_.hProcess, 99);
        if (process_.hProcess) CloseHandle(process_.hProcess);
        if (process_.hThread) CloseHandle(process_.hThread);
    }

    static PROCESS_INFORMATION process_;
    static HWND main_;
};

PROCESS_INFORMATION CorvaneExe::process_{};
HWND CorvaneExe::main_ = nullptr;

TEST_F(CorvaneExe, OpensWithTheDefaultImageTheVersionAndNoCard) {
    EXPECT_EQ(ItemText(main_, IDC_FILE_NAME), "C:\\Drive.bin");

    std::string product;
    for (size_t i = 0; i < g_versionInfo.stringCount; ++i)
        if (std::string(g_versionInfo.strings[i].key) == "ProductVersion") product = g_versionInfo.strings[i].value;
    EXPECT_EQ(ItemText(main_, IDC_VERSION), " Version " + product);

    // Wine offers no removable disk: an empty list, nothing selected, no size.
    HWND drives = GetDlgItem(main_, IDC_DRIVE);
    ASSERT_NE(drives, nullptr);
    EXPECT_EQ(SendMessageA(drives, CB_GETCOUNT, 0, 0), 0);
    EXPECT_EQ(SendMessageA(drives, CB_GETCURSEL, 0, 0), CB_ERR);
    EXPECT_EQ(ItemText(main_, IDC_DRIVE_SIZE), "");
    EXPECT_EQ(ItemText(main_, IDC_STATUS), "");
    EXPECT_EQ(ItemText(main_, IDC_PERCENT), "0");
}

// The file's own properties, as Windows' Explorer reads them: the version is
// the project's (CORVANE_PROJECT_VERSION, the top CMakeLists.txt's), which
// the Debian package and the About box carry too.
TEST_F(CorvaneExe, FileVersionIsTheProjectVersion) {
    unsigned major = 0, minor = 0, patch = 0;
    ASSERT_GE(std::sscanf(CORVANE_PROJECT_VERSION, "%u.%u.%u", &major, &minor, &patch), 2);
    const std::string path = ProgramPath();
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
    ASSERT_GT(size, 0u) << path << " has no version information";
    std::vector<BYTE> block(size);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, block.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<LPVOID*>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, major << 16 | minor);
    EXPECT_EQ(fixed->dwFileVersionLS, patch << 16);
    EXPECT_EQ(fixed->dwProductVersionMS, major << 16 | minor);
    EXPECT_EQ(fixed->dwProductVersionLS, patch << 16);
    const std::string text = std::to_string(major) + ", " + std::to_string(minor) + ", " + std::to_string(patch) + ", 0";
    for (const char* key : {"FileVersion", "ProductVersion"}) {
        char* value = nullptr;
        const std::string query = std::string("\\StringFileInfo\\040904b0\\") + key;
        ASSERT_TRUE(VerQueryValueA(block.data(), query.c_str(), reinterpret_cast<LPVOID*>(&value), &length)) << key;
        EXPECT_EQ(std::string(value), text) << key;
    }
}

TEST_F(CorvaneExe, BothActionButtonsShowTheirOffPictureAndDoNothing) {
    const struct {
        int button;
        UINT off, on;
    } buttons[] = {{IDC_BACKUP, IDB_BACKUP_OFF, IDB_BACKUP_ON}, {IDC_RESTORE, IDB_RESTORE_OFF, IDB_RESTORE_ON}};
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.button);
        HWND button = GetDlgItem(main_, b.button);
        ASSERT_NE(button, nullptr);
        const Pixels off = ProgramBitmap(b.off), on = ProgramBitmap(b.on);
        ASSERT_GT(off.width, 0);
        // Painted by now, or soon on a busy machine.
        EXPECT_TRUE(Within(10s, [&] { return Shows(ScreenOf(button), off); }));
        EXPECT_FALSE(Shows(ScreenOf(button), on));
        // A click on a button that is off asks nothing and starts nothing.
        PostMessageA(button, BM_CLICK, 0, 0);
    }
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(GetLastActivePopup(main_), main_) << "a click on an off button opened a window";
    EXPECT_EQ(ItemText(main_, IDC_STATUS), "");
    EXPECT_TRUE(IsWindowEnabled(main_));
}

TEST_F(CorvaneExe, TheWindowMenuCommandOpensTheAboutBox) {
    PostMessageA(main_, WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
    HWND about = nullptr;
    ASSERT_TRUE(Within(20s, [&] { return (about = FindWindowA(nullptr, g_aboutDialog.caption)) != nullptr; }));
    ASSERT_TRUE(Within(10s, [&] { return IsWindowVisible(about) != FALSE; }));
    // Every text of its template, and the main window waits for it.
    std::vector<std::string> texts;
    for (HWND child = GetWindow(about, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        texts.push_back(Text(child));
    for (size_t i = 0; i < g_aboutDialog.controlCount; ++i) {
        const DialogControl& c = g_aboutDialog.controls[i];
        if (c.text && *c.text) {
            EXPECT_NE(std::find(texts.begin(), texts.end(), c.text), texts.end()) << c.text;
        }
    }
    EXPECT_FALSE(IsWindowEnabled(main_));

    PostMessageA(GetDlgItem(about, IDOK), BM_CLICK, 0, 0);
    EXPECT_TRUE(Within(20s, [] { return FindWindowA(nullptr, g_aboutDialog.caption) == nullptr; }));
    EXPECT_TRUE(Within(5s, [] { return IsWindowEnabled(main_) != FALSE; }));
    EXPECT_EQ(WaitForSingleObject(process_.hProcess, 0), (DWORD)WAIT_TIMEOUT) << "OK closes the box, not Corvane";
}

// The first window minimised, a second start: it ends at once, with 0,
// and the first window is back.
void SecondStartBringsTheFirstBack(HWND first, HANDLE firstProcess) {
    ShowWindow(first, SW_MINIMIZE);
    ASSERT_TRUE(Within(10s, [first] { return IsIconic(first) != FALSE; }));
    PROCESS_INFORMATION second = Start();
    ASSERT_NE(second.hProcess, nullptr) << "Corvane.exe did not start: error " << GetLastError();
    EXPECT_EQ(WaitForSingleObject(second.hProcess, 30000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(second.hProcess, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(second.hProcess);
    CloseHandle(second.hThread);
    EXPECT_TRUE(Within(10s, [first] { return !IsIconic(first); })) << "the first window is restored";
    EXPECT_EQ(WaitForSingleObject(firstProcess, 0), (DWORD)WAIT_TIMEOUT);
}

TEST_F(CorvaneExe, ASecondStartEndsAtOnceAndBringsTheFirstBack) {
    SecondStartBringsTheFirstBack(main_, process_.hProcess);
    EXPECT_EQ(WindowsTitled(g_mainDialog.caption).size(), 1u);
}

// While a job runs, the title carries its progress after the name.
TEST_F(CorvaneExe, ASecondStartFindsTheFirstWhileItsTitleShowsAJob) {
    ASSERT_TRUE(SetWindowTextA(main_, "Corvane: 37% - 12 min left"));
    SecondStartBringsTheFirstBack(main_, process_.hProcess);
    SetWindowTextA(main_, g_mainDialog.caption);
    EXPECT_EQ(WindowsTitled(g_mainDialog.caption).size(), 1u);
}

TEST_F(CorvaneExe, QuitEndsTheProgram) {
    PostMessageA(GetDlgItem(main_, IDC_QUIT), BM_CLICK, 0, 0);
    ASSERT_EQ(WaitForSingleObject(process_.hProcess, 30000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(process_.hProcess, &code);
    EXPECT_EQ(code, 0u);
    EXPECT_TRUE(WindowsTitled(g_mainDialog.caption).empty());
}

}  // namespace
