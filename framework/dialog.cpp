// What the dialogs and the application object are on every backend.
#include "framework/afxwin.h"

namespace {
CWinApp* g_app = nullptr;
}  // namespace

// The help id starts as the template id.
CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_nIDHelp(nIDTemplate), m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd) {}

// Fills the controls from the members before the dialog shows; OnOK reads them back with
// UpdateData(TRUE) before it ends the dialog with IDOK.
BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK() {
    UpdateData(TRUE);
    EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

CWinApp::CWinApp(LPCSTR) { g_app = this; }
// AfxGetApp returns the most recently made application object; destroying any other one leaves it
// in place.
CWinApp::~CWinApp() {
    if (g_app == this) g_app = nullptr;
}
BOOL CWinApp::InitInstance() { return TRUE; }
void CWinApp::OnHelp() {}

CWinApp* AfxGetApp() { return g_app; }
HINSTANCE AfxGetInstanceHandle() { return GetModuleHandleA(nullptr); }
HINSTANCE AfxGetResourceHandle() { return GetModuleHandleA(nullptr); }
void AfxEnableControlContainer() {}  // no embedded controls here
