// Dialogs on the dialog manager, and the file dialog.
#include "framework/win32/win32_framework.h"

#include <map>
#include <string>
#include <vector>

namespace {


// The modal loop of a dialog: whether EndDialog has been called, and with what.
struct ModalState {
    bool ended = false;
    int result = IDCANCEL;
};
std::map<HWND, ModalState*>& modalStates() {
    static std::map<HWND, ModalState*> all;
    return all;
}
// The loop of the dialog being created, known to it from WM_INITDIALOG on,
// so that OnInitDialog may already end it.
thread_local ModalState* t_creating = nullptr;

}  // namespace

// The dialog's own handlers, which only the framework calls.
struct DialogAccess {
    static BOOL OnInitDialog(CDialog& d) { return d.OnInitDialog(); }
    static void OnOK(CDialog& d) { d.OnOK(); }
    static void OnCancel(CDialog& d) { d.OnCancel(); }

    static INT_PTR CALLBACK Procedure(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_INITDIALOG) {
            auto* dialog = reinterpret_cast<CDialog*>(lParam);
            ::SetWindowLongPtrA(hWnd, DWLP_USER, lParam);
            w32fw::Bind(hWnd, dialog);
            if (t_creating) modalStates()[hWnd] = t_creating;
            t_creating = nullptr;
            return OnInitDialog(*dialog);
        }
        auto* dialog = reinterpret_cast<CDialog*>(::GetWindowLongPtrA(hWnd, DWLP_USER));
        if (!dialog) return FALSE;
        switch (message) {
            case WM_COMMAND: {
                // The program's map first; then OK and Cancel, as Enter, Esc
                // and the window's close arrive.
                if (dialog->OnCmdMsgMap(message, wParam, lParam, nullptr)) return TRUE;
                if (HIWORD(wParam) != BN_CLICKED) return FALSE;
                if (LOWORD(wParam) == IDOK) {
                    OnOK(*dialog);
                    return TRUE;
                }
                if (LOWORD(wParam) == IDCANCEL) {
                    OnCancel(*dialog);
                    return TRUE;
                }
                return FALSE;
            }
            case WM_SYSCOMMAND:
            case WM_PAINT:
            case WM_TIMER:
            case WM_HELP:
            case WM_QUERYDRAGICON: {
                w32fw::TakeDefaultRequest();
                LRESULT result = 0;
                const BOOL handled = dialog->OnCmdMsgMap(message, wParam, lParam, &result);
                if (!handled || w32fw::TakeDefaultRequest()) return FALSE;
                // The drag icon is the procedure's own return value.
                if (message == WM_QUERYDRAGICON) return (INT_PTR)result;
                ::SetWindowLongPtrA(hWnd, DWLP_MSGRESULT, result);
                return TRUE;
            }
            case WM_DESTROY:
                w32fw::Unbind(hWnd);
                ::SetWindowLongPtrA(hWnd, DWLP_USER, 0);
                return FALSE;
            default: return FALSE;
        }
    }
};

// ---- CDialog ----------------------------------------------------------------------

CDialog::~CDialog() {
    if (m_hWnd) ::DestroyWindow(m_hWnd);
}

void CDialog::EndDialog(int nResult) {
    auto it = modalStates().find(m_hWnd);
    if (it == modalStates().end()) return;
    it->second->ended = true;
    it->second->result = nResult;
    // Wakes the loop, which may be waiting for a message.
    ::PostMessageA(m_hWnd, WM_NULL, 0, 0);
}

INT_PTR CDialog::DoModal() {
    // As the system's own modal dialogs do: without a parent, the active
    // window of the program owns it, and the owner is disabled meanwhile.
    HWND owner = m_pParentWnd ? m_pParentWnd->m_hWnd : ::GetActiveWindow();
    ModalState state;
    t_creating = &state;
    HWND hWnd = ::CreateDialogParamA(AfxGetResourceHandle(), MAKEINTRESOURCEA(m_nIDTemplate), owner,
                                     &DialogAccess::Procedure, (LPARAM)this);
    t_creating = nullptr;
    if (!hWnd) return -1;
    const bool ownerWasEnabled = owner && ::IsWindowEnabled(owner);
    if (ownerWasEnabled) ::EnableWindow(owner, FALSE);
    if (!state.ended) ::ShowWindow(hWnd, SW_SHOW);
    MSG msg;
    bool quit = false;
    while (!state.ended) {
        const BOOL got = ::GetMessageA(&msg, nullptr, 0, 0);
        if (got <= 0) {
            quit = got == 0;
            break;
        }
        if (PreTranslateMessage(&msg) || ::IsDialogMessageA(hWnd, &msg)) continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
    }
    if (ownerWasEnabled) {
        ::EnableWindow(owner, TRUE);
        ::SetActiveWindow(owner);
    }
    modalStates().erase(hWnd);
    ::DestroyWindow(hWnd);
    // The loop of whoever is outside sees the end of the program too.
    if (quit) ::PostQuitMessage((int)msg.wParam);
    return state.result;
}

// ---- the file dialog --------------------------------------------------------------

INT_PTR CFileDialog::DoModal() {
    // "name|pattern|...||" as the system wants it: NUL-separated, two NULs at the end.
    std::string filter = (LPCSTR)m_strFilter;
    for (char& c : filter)
        if (c == '|') c = '\0';
    filter.append(2, '\0');
    std::vector<char> path(MAX_PATH, '\0');
    const std::string initial = (LPCSTR)m_strFileName;
    initial.copy(path.data(), path.size() - 1);

    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = m_pParentWnd ? m_pParentWnd->m_hWnd : ::GetActiveWindow();
    ofn.lpstrFilter = m_strFilter.IsEmpty() ? nullptr : filter.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = path.data();
    ofn.nMaxFile = (DWORD)path.size();
    ofn.lpstrDefExt = m_strDefExt.IsEmpty() ? nullptr : (LPCSTR)m_strDefExt;
    ofn.Flags = m_dwFlags;
    const BOOL chosen = m_bOpenFileDialog ? ::GetOpenFileNameA(&ofn) : ::GetSaveFileNameA(&ofn);
    if (!chosen) return IDCANCEL;
    m_strPathName = path.data();
    return IDOK;
}
