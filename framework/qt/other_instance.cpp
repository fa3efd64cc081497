// Top-level windows by title, here or in the program's other instance:
// FindWindowA, ShowWindow and SetForegroundWindow, and the requests the
// other instance sends this one ("restore <title>", "raise <title>").
#include "framework/qt/qt_backend.h"

#include "platform/instance.h"

#include <string>

namespace {

// Stands for the window of the program's other running instance.
HWND__ g_otherInstance;
std::string g_otherTitle;

}  // namespace

HWND FindWindowA(LPCSTR, LPCSTR lpWindowName) {
    const QString title = qtfw::FromAnsi(lpWindowName);
    for (qtfw::DialogWindow* window : qtfw::OpenDialogs())
        if (window->windowTitle() == title) return window->Handle();
    if (!platform::ContestedMutexName().empty()) {
        g_otherTitle = lpWindowName ? lpWindowName : "";
        return &g_otherInstance;
    }
    return nullptr;
}

BOOL ShowWindow(HWND hWnd, int nCmdShow) {
    if (!hWnd) return FALSE;
    if (hWnd == &g_otherInstance) {
        if (nCmdShow == SW_RESTORE)
            platform::ActivateOtherInstance(platform::ContestedMutexName().c_str(), "restore " + g_otherTitle);
        return TRUE;
    }
    if (!hWnd->widget) return FALSE;
    const bool wasVisible = hWnd->widget->isVisible();
    if (nCmdShow == SW_HIDE)
        hWnd->widget->hide();
    else if (nCmdShow == SW_RESTORE)
        hWnd->widget->showNormal();
    else
        hWnd->widget->show();
    return wasVisible;
}

BOOL SetForegroundWindow(HWND hWnd) {
    if (!hWnd) return FALSE;
    if (hWnd == &g_otherInstance)
        return platform::ActivateOtherInstance(platform::ContestedMutexName().c_str(), "raise " + g_otherTitle);
    if (!hWnd->widget) return FALSE;
    hWnd->widget->raise();
    hWnd->widget->activateWindow();
    return TRUE;
}

void qtfw::ActivateFromOtherInstance(const std::string& request) {
    OnUiThread([request] {
        const bool restore = request.rfind("restore ", 0) == 0;
        const bool raise = request.rfind("raise ", 0) == 0;
        if (!restore && !raise) return;
        const QString title = FromAnsi(request.substr(request.find(' ') + 1).c_str());
        for (DialogWindow* window : OpenDialogs()) {
            if (window->windowTitle() != title) continue;
            if (restore) window->showNormal();
            window->raise();
            window->activateWindow();
        }
    });
}
