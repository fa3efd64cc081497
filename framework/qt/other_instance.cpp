// Top-level windows by title, here or in the program's other instance:
// FindWindowA, ShowWindow and SetForegroundWindow, and the requests the
// other instance sends this one ("restore <title>", "raise <title>", the
// latter with the activation token that start was given, if any).
#include "framework/qt/qt_backend.h"

#include "platform/instance.h"

#include <QGuiApplication>

#include <cstdlib>
#include <algorithm>
#include <string>
#include <vector>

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

HWND FindWindowExA(HWND hWndParent, HWND hWndChildAfter, LPCSTR lpszClass, LPCSTR lpszWindow) {
    if (hWndParent || lpszClass || lpszWindow) return nullptr;
    const std::vector<qtfw::DialogWindow*>& dialogs = qtfw::OpenDialogs();
    bool past = hWndChildAfter == nullptr;
    for (qtfw::DialogWindow* window : dialogs) {
        if (past) return window->Handle();
        past = window->Handle() == hWndChildAfter;
    }
    return nullptr;
}

int GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount) {
    if (!lpString || nMaxCount <= 0) return 0;
    lpString[0] = '\0';
    for (qtfw::DialogWindow* window : qtfw::OpenDialogs()) {
        if (window->Handle() != hWnd) continue;
        const std::string title = qtfw::ToAnsi(window->windowTitle());
        const size_t length = std::min(title.size(), static_cast<size_t>(nMaxCount - 1));
        title.copy(lpString, length);
        lpString[length] = '\0';
        return static_cast<int>(length);
    }
    return 0;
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
    if (hWnd == &g_otherInstance) {
        // On Wayland only a window given a token by the compositor may take
        // the focus: the launcher hands this start one, which the running
        // instance needs, not this one.
        std::string request = "raise " + g_otherTitle;
        if (const char* token = std::getenv("XDG_ACTIVATION_TOKEN"); token && *token)
            request.append("\t").append(token);
        return platform::ActivateOtherInstance(platform::ContestedMutexName().c_str(), request);
    }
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
        // "raise <title>\t<activation token>": the token of the other start.
        const std::string rest = request.substr(request.find(' ') + 1);
        const size_t end = rest.find('\t');
        const QString title = FromAnsi(rest.substr(0, end).c_str());
        const std::string token = end == std::string::npos ? std::string() : rest.substr(end + 1);
        for (DialogWindow* window : OpenDialogs()) {
            // A running job shows its progress after the name ("Corvane:
            // 37% ..."); the window still answers to the name alone.
            const QString shown = window->windowTitle();
            if (shown != title && !shown.startsWith(title + QLatin1String(": "))) continue;
            if (restore) window->showNormal();
            window->raise();
            // Qt's Wayland shell hands the compositor the token it finds
            // there when it asks for the window to be activated.
            if (!token.empty() && QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
                qputenv("XDG_ACTIVATION_TOKEN", QByteArray::fromStdString(token));
            window->activateWindow();
        }
    });
}
