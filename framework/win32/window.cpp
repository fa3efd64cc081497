// Windows, controls, bitmaps and menus: thin calls on the real windows and
// common controls.
#include "framework/win32/win32_framework.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace {

// The program's objects bound to windows (DDX_Control, dialogs), and the
// ones handed out for windows nobody bound.
std::map<HWND, CWnd*>& bound() {
    // A function-local static, made on first call, so lookups work whatever order the files'
    // statics are set up in; entries are added by Bind and removed by Unbind or by the bound
    // object's destructor.
    static std::map<HWND, CWnd*> all;
    return all;
}
// Owns the wrappers FromHandle makes for unbound windows: a pointer it hands out stays valid until
// Unbind sweeps that window or Bind gives the window a real object.
std::map<HWND, std::unique_ptr<CWnd>>& temporaries() {
    static std::map<HWND, std::unique_ptr<CWnd>> all;
    return all;
}

// Per thread, so a handler on one thread cannot answer for a message being handled on another.
thread_local bool t_defaultRequested = false;

}  // namespace

namespace w32fw {

// Set by the base handlers below; the dialog procedure clears it before calling the message map
// and takes it after, so only a request made during that one message counts.
void RequestDefault() { t_defaultRequested = true; }

// Reads and clears in one step: the next message starts with no request.
bool TakeDefaultRequest() {
    const bool requested = t_defaultRequested;
    t_defaultRequested = false;
    return requested;
}

// The temporary is dropped first, so a pointer FromHandle gave out earlier for this window is
// destroyed and from now on FromHandle returns the object.
void Bind(HWND hWnd, CWnd* object) {
    temporaries().erase(hWnd);
    bound()[hWnd] = object;
    object->m_hWnd = hWnd;
}

// Called from the dialog's WM_DESTROY, while GetParent still answers for the children; only direct
// children are matched.
void Unbind(HWND parent) {
    auto& all = temporaries();
    for (auto it = all.begin(); it != all.end();) {
        // Also sweeps temporaries of windows already gone, which GetParent could no longer tie to
        // any parent.
        if (it->first == parent || ::GetParent(it->first) == parent || !::IsWindow(it->first))
            it = all.erase(it);
        else
            ++it;
    }
    auto& owned = bound();
    for (auto it = owned.begin(); it != owned.end();) {
        if (it->first == parent || ::GetParent(it->first) == parent) {
            // Cleared so that the object's methods and destructor see no window and do nothing to
            // a handle that may be reused.
            it->second->m_hWnd = nullptr;
            it = owned.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace w32fw

// ---- CWnd ----------------------------------------------------------------------

CWnd::~CWnd() {
    auto it = bound().find(m_hWnd);
    // Erases only when the entry is this object's own, so destroying an object does not unbind
    // another object later bound to the same handle.
    if (m_hWnd && it != bound().end() && it->second == this) bound().erase(it);
}

// A bound object wins; otherwise one temporary per handle is made on first request and returned
// again on later ones; a null handle gives null.
CWnd* CWnd::FromHandle(HWND hWnd) {
    if (!hWnd) return nullptr;
    auto it = bound().find(hWnd);
    if (it != bound().end()) return it->second;
    auto& slot = temporaries()[hWnd];
    if (!slot) {
        slot = std::make_unique<CWnd>();
        slot->m_hWnd = hWnd;
    }
    return slot.get();
}

// Without a window FALSE; otherwise ::EnableWindow's answer, which is nonzero when the window was
// disabled before.
BOOL CWnd::EnableWindow(BOOL bEnable) { return m_hWnd ? ::EnableWindow(m_hWnd, bEnable) : FALSE; }

BOOL CWnd::IsWindowEnabled() const { return m_hWnd && ::IsWindowEnabled(m_hWnd); }

void CWnd::SetWindowText(LPCSTR lpszString) {
    if (m_hWnd) ::SetWindowTextA(m_hWnd, lpszString ? lpszString : "");
}

// Example: a text of "Abc" has length 3 and gets a 4-byte buffer for the terminating NUL; an empty
// text gets one byte and leaves rString empty.
void CWnd::GetWindowText(CString& rString) const {
    rString.Empty();
    if (!m_hWnd) return;
    std::vector<char> text((size_t)::GetWindowTextLengthA(m_hWnd) + 1);
    ::GetWindowTextA(m_hWnd, text.data(), (int)text.size());
    rString = text.data();
}

int CWnd::GetWindowTextLength() const { return m_hWnd ? ::GetWindowTextLengthA(m_hWnd) : 0; }

// A missing child makes ::GetDlgItem return null and FromHandle pass that on; the pointer may be a
// temporary that Unbind deletes when the dialog goes away.
CWnd* CWnd::GetDlgItem(int nID) const { return m_hWnd ? FromHandle(::GetDlgItem(m_hWnd, nID)) : nullptr; }

void CWnd::SetDlgItemText(int nID, LPCSTR lpszString) {
    if (m_hWnd) ::SetDlgItemTextA(m_hWnd, nID, lpszString ? lpszString : "");
}

// The buffer is emptied first, so without a window the caller still gets an empty string;
// otherwise the count copied, the text cut to nMaxCount - 1 characters.
int CWnd::GetDlgItemText(int nID, LPSTR lpStr, int nMaxCount) const {
    if (!lpStr || nMaxCount <= 0) return 0;
    lpStr[0] = 0;
    return m_hWnd ? (int)::GetDlgItemTextA(m_hWnd, nID, lpStr, nMaxCount) : 0;
}

void CWnd::SetDlgItemInt(int nID, UINT nValue, BOOL bSigned) {
    if (m_hWnd) ::SetDlgItemInt(m_hWnd, nID, nValue, bSigned);
}

// With no window the box has no owner; a null caption shows as "Error".
int CWnd::MessageBox(LPCSTR lpszText, LPCSTR lpszCaption, UINT nType) {
    return ::MessageBoxA(m_hWnd, lpszText, lpszCaption ? lpszCaption : "Error", nType);
}

// With a null lpfnTimer the timer arrives as WM_TIMER, which the dialog procedure passes to the
// message map; 0 means no timer was made.
UINT_PTR CWnd::SetTimer(UINT_PTR nIDEvent, UINT nElapse, TIMERPROC lpfnTimer) {
    return m_hWnd ? ::SetTimer(m_hWnd, nIDEvent, nElapse, lpfnTimer) : 0;
}

BOOL CWnd::KillTimer(UINT_PTR nIDEvent) { return m_hWnd ? ::KillTimer(m_hWnd, nIDEvent) : FALSE; }

BOOL CWnd::IsIconic() const { return m_hWnd && ::IsIconic(m_hWnd); }

// Zeroed first so that without a window the caller gets an empty rectangle rather than whatever
// was there.
void CWnd::GetClientRect(LPRECT lpRect) const {
    if (!lpRect) return;
    *lpRect = RECT{0, 0, 0, 0};
    if (m_hWnd) ::GetClientRect(m_hWnd, lpRect);
}

// Goes through SendMessage, so without a window it returns null; otherwise the icon it replaced.
HICON CWnd::SetIcon(HICON hIcon, BOOL bBigIcon) {
    return (HICON)SendMessage(WM_SETICON, bBigIcon ? ICON_BIG : ICON_SMALL, (LPARAM)hIcon);
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return m_hWnd ? ::SendMessageA(m_hWnd, message, wParam, lParam) : 0;
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return ::PostMessageA(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::FlashWindowEx(DWORD dwFlags, UINT uCount, DWORD dwTimeout) {
    if (!m_hWnd) return FALSE;
    FLASHWINFO info{};
    info.cbSize = sizeof info;
    info.hwnd = m_hWnd;
    info.dwFlags = dwFlags;
    info.uCount = uCount;
    info.dwTimeout = dwTimeout;
    return ::FlashWindowEx(&info);
}

// bRevert TRUE resets the menu and ::GetSystemMenu then returns null, so this gives nullptr.
CMenu* CWnd::GetSystemMenu(BOOL bRevert) const {
    if (!m_hWnd) return nullptr;
    HMENU menu = ::GetSystemMenu(m_hWnd, bRevert);
    if (!menu) return nullptr;
    // One wrapper per thread, reused by every call: a pointer from an earlier call now names the
    // latest menu. The wrapper does not own the menu.
    static thread_local CMenu wrapper;
    wrapper.m_hMenu = menu;
    return &wrapper;
}

// The default takes no message, so DoModal hands each one on to IsDialogMessage.
BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }

// Both base handlers only ask for the default, so the dialog procedure returns FALSE and the
// dialog manager moves, closes or paints as usual.
void CWnd::OnSysCommand(UINT, LPARAM) { w32fw::RequestDefault(); }
void CWnd::OnPaint() { w32fw::RequestDefault(); }

BOOL CMenu::AppendMenu(UINT nFlags, UINT_PTR nIDNewItem, LPCSTR lpszNewItem) {
    return m_hMenu ? ::AppendMenuA(m_hMenu, nFlags, nIDNewItem, lpszNewItem) : FALSE;
}

BOOL CDC::DrawIcon(int x, int y, HICON hIcon) { return m_hDC ? ::DrawIcon(m_hDC, x, y, hIcon) : FALSE; }

namespace {

// BeginPaint's record, kept until EndPaint.
std::map<const CPaintDC*, PAINTSTRUCT>& paints() {
    // Keyed by the CPaintDC's address, so BeginPaint's record outlives the constructor until the
    // destructor passes it to EndPaint.
    static std::map<const CPaintDC*, PAINTSTRUCT> all;
    return all;
}

}  // namespace

CPaintDC::CPaintDC(CWnd* pWnd) : m_pWnd(pWnd) {
    // Without a window no entry is made and the destructor skips EndPaint.
    if (!m_pWnd || !m_pWnd->m_hWnd) return;
    m_hDC = ::BeginPaint(m_pWnd->m_hWnd, &paints()[this]);
}

CPaintDC::~CPaintDC() {
    auto it = paints().find(this);
    if (it == paints().end()) return;
    // EndPaint only when BeginPaint gave a DC; the entry goes either way.
    if (m_hDC) ::EndPaint(m_pWnd->m_hWnd, &it->second);
    paints().erase(it);
    m_hDC = nullptr;
}

// ---- bitmaps and icons ------------------------------------------------------------

CBitmap::~CBitmap() { DeleteObject(); }

// The previous bitmap is deleted first; on failure m_hObject is null and FALSE is returned.
BOOL CBitmap::LoadBitmap(UINT nIDResource) {
    DeleteObject();
    m_hObject = ::LoadBitmapA(AfxGetResourceHandle(), MAKEINTRESOURCEA(nIDResource));
    return m_hObject ? TRUE : FALSE;
}

BOOL CBitmap::DeleteObject() {
    if (!m_hObject) return FALSE;
    // The handle is cleared after deletion, so a second call and the destructor do nothing.
    const BOOL deleted = ::DeleteObject(m_hObject);
    m_hObject = nullptr;
    return deleted;
}

HICON CWinApp::LoadIcon(UINT nIDResource) const {
    return ::LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(nIDResource));
}

// ---- controls ---------------------------------------------------------------------

HBITMAP CButton::SetBitmap(HBITMAP hBitmap) {
    // Returns the image it replaced, or null without a window.
    return (HBITMAP)SendMessage(BM_SETIMAGE, IMAGE_BITMAP, (LPARAM)hBitmap);
}

HICON CButton::SetIcon(HICON hIcon) { return (HICON)SendMessage(BM_SETIMAGE, IMAGE_ICON, (LPARAM)hIcon); }

// Calls ::SendMessageA directly because CWnd::SendMessage is not const.
HBITMAP CButton::GetBitmap() const {
    return m_hWnd ? (HBITMAP)::SendMessageA(m_hWnd, BM_GETIMAGE, IMAGE_BITMAP, 0) : nullptr;
}

HICON CButton::GetIcon() const {
    return m_hWnd ? (HICON)::SendMessageA(m_hWnd, BM_GETIMAGE, IMAGE_ICON, 0) : nullptr;
}

int CComboBox::AddString(LPCSTR lpszString) { return (int)SendMessage(CB_ADDSTRING, 0, (LPARAM)lpszString); }

void CComboBox::ResetContent() { SendMessage(CB_RESETCONTENT); }

int CComboBox::SetCurSel(int nSelect) { return (int)SendMessage(CB_SETCURSEL, (WPARAM)nSelect); }

// Without a window CB_ERR, the same answer the control gives when nothing is selected.
int CComboBox::GetCurSel() const { return m_hWnd ? (int)::SendMessageA(m_hWnd, CB_GETCURSEL, 0, 0) : CB_ERR; }

int CComboBox::GetCount() const { return m_hWnd ? (int)::SendMessageA(m_hWnd, CB_GETCOUNT, 0, 0) : CB_ERR; }

void CComboBox::GetLBText(int nIndex, CString& rString) const {
    rString.Empty();
    if (!m_hWnd) return;
    // A bad index gives CB_ERR and leaves the string empty; example: "Fast" has length 4 and gets
    // a 5-byte buffer.
    const LRESULT length = ::SendMessageA(m_hWnd, CB_GETLBTEXTLEN, (WPARAM)nIndex, 0);
    if (length == CB_ERR) return;
    std::vector<char> text((size_t)length + 1);
    ::SendMessageA(m_hWnd, CB_GETLBTEXT, (WPARAM)nIndex, (LPARAM)text.data());
    rString = text.data();
}

// PBM_SETRANGE packs lower and upper into 16 bits each, hence the short bounds.
void CProgressCtrl::SetRange(short nLower, short nUpper) { SendMessage(PBM_SETRANGE, 0, MAKELPARAM(nLower, nUpper)); }

void CProgressCtrl::GetRange(int& nLower, int& nUpper) const {
    // Zeroed, so without a window both bounds read 0.
    PBRANGE range{};
    if (m_hWnd) ::SendMessageA(m_hWnd, PBM_GETRANGE, FALSE, (LPARAM)&range);
    nLower = range.iLow;
    nUpper = range.iHigh;
}

int CProgressCtrl::SetPos(int nPos) { return (int)SendMessage(PBM_SETPOS, (WPARAM)nPos); }

int CProgressCtrl::GetPos() const { return m_hWnd ? (int)::SendMessageA(m_hWnd, PBM_GETPOS, 0, 0) : 0; }

BOOL CAnimateCtrl::Open(UINT nID) {
    return (BOOL)SendMessage(ACM_OPENA, (WPARAM)AfxGetResourceHandle(), (LPARAM)MAKEINTRESOURCEA(nID));
}

BOOL CAnimateCtrl::Play(UINT nFrom, UINT nTo, UINT nRep) {
    // MAKELPARAM keeps 16 bits of each frame number; nRep is the repeat count.
    return (BOOL)SendMessage(ACM_PLAY, (WPARAM)nRep, MAKELPARAM(nFrom, nTo));
}

BOOL CAnimateCtrl::Stop() { return (BOOL)SendMessage(ACM_STOP); }

// Playing from nTo to nTo once shows that one frame and stops there.
BOOL CAnimateCtrl::Seek(UINT nTo) { return Play(nTo, nTo, 1); }

// Opening with no clip closes the current one.
BOOL CAnimateCtrl::Close() { return (BOOL)SendMessage(ACM_OPENA, 0, 0); }

BOOL CToolTipCtrl::Create(CWnd* pParentWnd, DWORD dwStyle) {
    // Without a parent window nothing is made and m_hWnd is left as it was.
    if (!pParentWnd || !pParentWnd->m_hWnd) return FALSE;
    // The style is the caller's own: without TTS_ALWAYSTIP the tips show
    // only while the dialog is active, and the control is not put above
    // every other window before it shows a tip.
    m_hWnd = ::CreateWindowExA(0, TOOLTIPS_CLASSA, nullptr, WS_POPUP | dwStyle,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, pParentWnd->m_hWnd,
                               nullptr, AfxGetInstanceHandle(), nullptr);
    m_bCreated = m_hWnd != nullptr;
    // Tips of several lines keep their line breaks.
    if (m_hWnd) ::SendMessageA(m_hWnd, TTM_SETMAXTIPWIDTH, 0, 400);
    return m_bCreated ? TRUE : FALSE;
}

BOOL CToolTipCtrl::AddTool(CWnd* pWnd, LPCSTR lpszText, LPCRECT lpRectTool, UINT_PTR nIDTool) {
    if (!m_hWnd || !pWnd || !pWnd->m_hWnd) return FALSE;
    TTTOOLINFOA tool{};
    tool.cbSize = sizeof tool;
    // The owner's window, used when the control itself is the tool; with a rectangle the tool is
    // that area of pWnd and is named by nIDTool.
    tool.hwnd = ::GetParent(pWnd->m_hWnd);
    tool.hinst = AfxGetInstanceHandle();
    tool.lpszText = const_cast<LPSTR>(lpszText ? lpszText : "");
    if (lpRectTool) {
        tool.uId = nIDTool;
        tool.rect = *lpRectTool;
        tool.hwnd = pWnd->m_hWnd;
    } else {
        // The control itself is the tool; the program relays its mouse.
        tool.uFlags = TTF_IDISHWND;
        tool.uId = (UINT_PTR)pWnd->m_hWnd;
    }
    return (BOOL)::SendMessageA(m_hWnd, TTM_ADDTOOLA, 0, (LPARAM)&tool);
}

namespace {

// A control added by AddTool as its own tool.
TTTOOLINFOA controlTool(HWND control) {
    // Matches only tools added by AddTool without a rectangle: UpdateTipText and DelTool ignore
    // their id argument.
    TTTOOLINFOA tool{};
    tool.cbSize = sizeof tool;
    tool.uFlags = TTF_IDISHWND;
    tool.hwnd = ::GetParent(control);
    tool.uId = (UINT_PTR)control;
    return tool;
}

}  // namespace

void CToolTipCtrl::UpdateTipText(LPCSTR lpszText, CWnd* pWnd, UINT_PTR) {
    if (!m_hWnd || !pWnd || !pWnd->m_hWnd) return;
    TTTOOLINFOA tool = controlTool(pWnd->m_hWnd);
    tool.hinst = AfxGetInstanceHandle();
    tool.lpszText = const_cast<LPSTR>(lpszText ? lpszText : "");
    ::SendMessageA(m_hWnd, TTM_UPDATETIPTEXTA, 0, (LPARAM)&tool);
}

void CToolTipCtrl::DelTool(CWnd* pWnd, UINT_PTR) {
    if (!m_hWnd || !pWnd || !pWnd->m_hWnd) return;
    TTTOOLINFOA tool = controlTool(pWnd->m_hWnd);
    ::SendMessageA(m_hWnd, TTM_DELTOOLA, 0, (LPARAM)&tool);
}

void CToolTipCtrl::RelayEvent(MSG* pMsg) {
    if (m_hWnd && pMsg) ::SendMessageA(m_hWnd, TTM_RELAYEVENT, 0, (LPARAM)pMsg);
}

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl) {
    // Repeated data exchanges leave the first binding; a control missing from the template leaves
    // rControl without a window, so its methods return their defaults.
    if (rControl.m_hWnd) return;  // bound once
    HWND item = ::GetDlgItem(pDX->m_pDlgWnd->m_hWnd, nIDC);
    if (item) w32fw::Bind(item, &rControl);
}
