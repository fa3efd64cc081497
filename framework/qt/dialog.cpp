// CDialog on Qt: the window built from the template, OnInitDialog, the modal
// loop (or the test's answer in its place) and EndDialog.
#include "framework/checks.h"
#include "framework/qt/qt_backend.h"

#include <functional>

namespace {

std::function<INT_PTR(CDialog&)> g_modalHandler;

QWidget* ownerWidget(CWnd* parent) {
    if (parent && parent->m_hWnd) return parent->m_hWnd->widget;
    // As on Windows, a dialog without a parent is owned by the active one.
    auto& open = qtfw::OpenDialogs();
    return open.empty() ? nullptr : open.back();
}

}  // namespace

struct DialogAccess {
    static BOOL OnInitDialog(CDialog& d) { return d.OnInitDialog(); }
    static void OnOK(CDialog& d) { d.OnOK(); }
    static void OnCancel(CDialog& d) { d.OnCancel(); }
    static void DefaultSysCommand(CDialog& d, UINT id) { d.CWnd::OnSysCommand(id, 0); }

    // Builds the window and runs OnInitDialog.
    static qtfw::DialogWindow* Create(CDialog& d) {
        const DialogTemplate* tmpl = qtfw::FindTemplate(d.m_nIDTemplate);
        if (!tmpl) return nullptr;
        auto* window = new qtfw::DialogWindow(&d, *tmpl, ownerWidget(d.m_pParentWnd));
        d.m_hWnd = window->Handle();
        if (DialogAccess::OnInitDialog(d) && !window->Ended()) {
            // The first control that takes the focus gets it.
            QWidget* first = window->nextInFocusChain();
            while (first && first != window && !(first->focusPolicy() & Qt::TabFocus)) first = first->nextInFocusChain();
            if (first && first != window) first->setFocus(Qt::TabFocusReason);
        }
        return window;
    }
};

// The framework's own entry points for its Qt code, which is not a friend.
namespace qtfw {
void CallOnOK(CDialog& d) { DialogAccess::OnOK(d); }
void CallOnCancel(CDialog& d) { DialogAccess::OnCancel(d); }
void CallDefaultSysCommand(CDialog& d, UINT id) { DialogAccess::DefaultSysCommand(d, id); }

DialogWindow* WindowOf(CDialog& dialog) {
    return dialog.m_hWnd && dialog.m_hWnd->kind == ControlKind::Dialog ? dialog.m_hWnd->dialog : nullptr;
}

DialogWindow* CreateDialogWindow(CDialog& dialog) { return DialogAccess::Create(dialog); }

void SetModalHandler(std::function<INT_PTR(CDialog&)> handler) { g_modalHandler = std::move(handler); }
}  // namespace qtfw

CDialog::~CDialog() {
    if (qtfw::DialogWindow* window = qtfw::WindowOf(*this)) delete window;
}

void CDialog::EndDialog(int nResult) {
    qtfw::DialogWindow* window = qtfw::WindowOf(*this);
    FW_ASSERT(window, "EndDialog(%d) on a dialog that has no window", nResult);
    if (window) window->End(nResult);
}

INT_PTR CDialog::DoModal() {
    qtfw::DialogWindow* window = DialogAccess::Create(*this);
    if (!window) return -1;
    INT_PTR result;
    if (g_modalHandler) {
        result = window->Ended() ? window->Result() : g_modalHandler(*this);
    } else {
        window->setModal(true);
        if (!window->Ended()) window->exec();
        result = window->Result();
    }
    delete window;
    m_hWnd = nullptr;
    return result;
}
