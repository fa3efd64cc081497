// For the Windows programs that look at Corvane.exe from outside, as a user
// would (the GUI test, the screenshot tool): start it, wait for what it
// shows, and read the screen.
#pragma once

#include "platform/winapi.h"

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace outside {

// Corvane.exe, beside the running program.
inline std::string ProgramPath() {
    char path[MAX_PATH + 16] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    char* name = std::strrchr(path, '\\');
    std::strcpy(name ? name + 1 : path, "Corvane.exe");
    return path;
}

// Starts Corvane.exe; hProcess is nullptr when it did not start.
inline PROCESS_INFORMATION Start() {
    char command[MAX_PATH + 32];
    std::snprintf(command, sizeof command, "\"%s\"", ProgramPath().c_str());
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        process = PROCESS_INFORMATION{};
    return process;
}

// Polls until the condition holds; the limit only keeps a broken program
// from hanging its caller, Wine's first windows being slow to come.
template <typename F>
bool Within(std::chrono::milliseconds limit, F condition) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Pixels as 0x00RRGGBB, rows from the top.
struct Pixels {
    int width = 0, height = 0;
    std::vector<DWORD> data;
    DWORD At(int x, int y) const { return data[(size_t)y * width + x] & 0xFFFFFF; }
};

// A bitmap as it is drawn on this screen.
inline Pixels Draw(HBITMAP picture, int width, int height) {
    Pixels p;
    if (width <= 0 || height <= 0) return p;
    p.width = width;
    p.height = height;
    p.data.resize((size_t)width * height);
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HDC source = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP target = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ oldTarget = SelectObject(memory, target);
    HGDIOBJ oldSource = SelectObject(source, picture);
    BitBlt(memory, 0, 0, width, height, source, 0, 0, SRCCOPY);
    GdiFlush();
    std::memcpy(p.data.data(), bits, p.data.size() * 4);
    SelectObject(source, oldSource);
    SelectObject(memory, oldTarget);
    DeleteObject(target);
    DeleteDC(source);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return p;
}

// What the screen shows inside the rectangle: another program's window has
// no device context of its own that this one could read.
inline Pixels Screen(RECT r) {
    const int width = r.right - r.left, height = r.bottom - r.top;
    if (width <= 0 || height <= 0) return {};
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP copy = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ old = SelectObject(memory, copy);
    BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
    SelectObject(memory, old);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    Pixels p = Draw(copy, width, height);
    DeleteObject(copy);
    return p;
}

}  // namespace outside
