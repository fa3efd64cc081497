// corvane-wine-shots.exe <folder> <suffix>: photographs Corvane.exe, which
// lies beside it, as the screen shows it: the main window as it opens,
// the same with the pointer resting on Refresh (its tip is the window's
// text in the interface language), and the About box. Writes wine-main,
// wine-tip and wine-about, each <suffix>.bmp, into the folder. Run under
// Wine on an X server of its own (tools/wine-screenshots.sh).
#include "res/resource.h"
#include "res/templates.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

template <typename F>
bool Within(std::chrono::milliseconds limit, F condition) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// The screen's pixels inside the rectangle, as a 24-bit .bmp file.
bool Photograph(RECT r, const std::string& path) {
    const int w = r.right - r.left, h = r.bottom - r.top;
    if (w <= 0 || h <= 0) return false;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP copy = CreateCompatibleBitmap(screen, w, h);
    HGDIOBJ old = SelectObject(memory, copy);
    BitBlt(memory, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    SelectObject(memory, old);
    BITMAPINFOHEADER header{sizeof header, w, h, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    const DWORD stride = ((DWORD)w * 3 + 3) & ~3u;
    std::vector<BYTE> pixels((size_t)stride * h);
    GetDIBits(memory, copy, 0, (UINT)h, pixels.data(), reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS);
    DeleteObject(copy);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);

    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof header;
    file.bfSize = file.bfOffBits + (DWORD)pixels.size();
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    bool ok = std::fwrite(&file, sizeof file, 1, out) == 1 && std::fwrite(&header, sizeof header, 1, out) == 1 &&
              std::fwrite(pixels.data(), 1, pixels.size(), out) == pixels.size();
    return std::fclose(out) == 0 && ok;
}

RECT Union(RECT a, HWND other) {
    RECT b{};
    if (other && IsWindowVisible(other) && GetWindowRect(other, &b)) UnionRect(&a, &a, &b);
    return a;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <folder> <suffix>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1], suffix = argv[2];
    auto name = [&](const char* what) { return folder + "\\wine-" + what + "-" + suffix + ".bmp"; };

    char path[MAX_PATH + 16] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    char* slash = std::strrchr(path, '\\');
    std::strcpy(slash ? slash + 1 : path, "Corvane.exe");
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    char command[MAX_PATH + 32];
    std::snprintf(command, sizeof command, "\"%s\"", path);
    if (!CreateProcessA(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        std::fprintf(stderr, "%s did not start\n", path);
        return 1;
    }
    HWND main = nullptr;
    bool ok = Within(60s, [&] { return (main = FindWindowA(nullptr, g_mainDialog.caption)) != nullptr; });
    if (ok) {
        // In front, as a window just started by the user is.
        SetForegroundWindow(main);
        std::this_thread::sleep_for(2s);  // painted, pictures and all
        RECT window{};
        GetWindowRect(main, &window);
        ok = Photograph(window, name("main"));

        // The pointer on Refresh until its tip shows.
        RECT refresh{};
        GetWindowRect(GetDlgItem(main, IDC_REFRESH), &refresh);
        SetCursorPos((refresh.left + refresh.right) / 2, (refresh.top + refresh.bottom) / 2);
        HWND tip = nullptr;
        Within(5s, [&] {
            tip = FindWindowA(TOOLTIPS_CLASSA, nullptr);
            return tip && IsWindowVisible(tip);
        });
        std::this_thread::sleep_for(500ms);
        ok = Photograph(Union(window, tip), name("tip")) && ok;
        SetCursorPos(0, 0);

        PostMessageA(main, WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
        HWND about = nullptr;
        if (Within(20s, [&] { return (about = FindWindowA(nullptr, g_aboutDialog.caption)) != nullptr; })) {
            std::this_thread::sleep_for(1s);
            RECT box{};
            GetWindowRect(about, &box);
            ok = Photograph(box, name("about")) && ok;
            PostMessageA(GetDlgItem(about, IDOK), BM_CLICK, 0, 0);
            Within(10s, [&] { return FindWindowA(nullptr, g_aboutDialog.caption) == nullptr; });
        } else {
            ok = false;
        }
        PostMessageA(GetDlgItem(main, IDC_QUIT), BM_CLICK, 0, 0);
    }
    if (WaitForSingleObject(process.hProcess, 30000) != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    if (!ok) std::fprintf(stderr, "the pictures could not all be taken\n");
    return ok ? 0 : 1;
}
