#include "app/CorvaneApp.h"

#include "res/resources.h"
#include "ui/CorvaneDlg.h"

#include <cstring>

BEGIN_MESSAGE_MAP(CCorvaneApp, CWinApp)
ON_COMMAND(ID_HELP, CWinApp::OnHelp)
END_MESSAGE_MAP()

CCorvaneApp::CCorvaneApp() : CWinApp(nullptr) {}

CCorvaneApp theApp;

BOOL CCorvaneApp::InitInstance() {
    InstallResources();
    AfxEnableControlContainer();

    // Held for the life of the process, so the next start sees it.
    HANDLE hMutex = CreateMutexA(nullptr, FALSE, CORVANE_MUTEX_NAME);
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        HWND hWnd = FindWindowA(nullptr, "Corvane");
        // A running job shows its progress after the name ("Corvane: 37%
        // ..."): the window is found by the start of its title then.
        for (HWND hOther = nullptr; !hWnd && (hOther = FindWindowExA(nullptr, hOther, nullptr, nullptr));) {
            char title[16] = {};
            GetWindowTextA(hOther, title, sizeof title);
            if (std::strncmp(title, "Corvane: ", 9) == 0) hWnd = hOther;
        }
        ShowWindow(hWnd, SW_RESTORE);
        SetForegroundWindow(hWnd);
        CloseHandle(hMutex);
        PostQuitMessage(0);
        return FALSE;
    }

    CCorvaneDlg dlg(nullptr);
    m_pMainWnd = &dlg;
    dlg.DoModal();
    m_pMainWnd = nullptr;
    return FALSE;
}
