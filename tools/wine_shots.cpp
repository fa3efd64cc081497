// corvane-wine-shots.exe <folder> <suffix>: photographs Corvane.exe, which
// lies beside it, as the screen shows it: the main window as it opens,
// the same with the pointer resting on Refresh (its tip is the window's
// text in the interface language), and the About box. Writes wine-main,
// wine-tip and wine-about, each <suffix>.bmp, into the folder. Run under
// Wine on an X server of its own (tools/wine-screenshots.sh).
#include "res/resource.h"
#include "res/templates.h"
#include "tools/win32_outside.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using outside::Within;

// The screen's pixels inside the rectangle, as a .bmp file.
bool Photograph(RECT r, const std::string& path) {
    outside::Pixels p = outside::Screen(r);
    if (p.data.empty()) return false;
    // Opaque: the screen's fourth byte is no alpha, whatever a reader takes it for.
    for (DWORD& pixel : p.data) pixel |= 0xFF000000u;
    // 32 bits a pixel, rows from the top: a negative height.
    BITMAPINFOHEADER header{sizeof header, p.width, -p.height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof header;
    file.bfSize = file.bfOffBits + (DWORD)(p.data.size() * 4);
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    const bool ok = std::fwrite(&file, sizeof file, 1, out) == 1 && std::fwrite(&header, sizeof header, 1, out) == 1 &&
                    std::fwrite(p.data.data(), 4, p.data.size(), out) == p.data.size();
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

    PROCESS_INFORMATION process = outside::Start();
    if (!process.hProcess) {
        std::fprintf(stderr, "%s did not start\n", outside::ProgramPath().c_str());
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
