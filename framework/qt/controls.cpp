// The framework's classes on the Qt backend.
#include "framework/checks.h"
#include "framework/qt/animation.h"
#include "framework/qt/picture_button.h"
#include "framework/qt/qt_backend.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qtfw {
// Declared here so CPaintDC can take its painter from it; CDC::DrawIcon draws nothing while that
// painter is null.
QPainter* CurrentPainter();
}

using qtfw::ControlKind;
using qtfw::FromAnsi;
using qtfw::ToAnsi;

namespace {

// The control's widget, when the member is bound to a control of its kind.
template <typename T>
T* widgetOf(HWND hwnd, const char* call) {
    // dynamic_cast gives null both for a null handle and for a widget of another class, so one
    // assert covers an unbound member and a mismatched kind; each caller then returns its own
    // error value (CB_ERR, 0, FALSE or nullptr).
    T* widget = hwnd ? dynamic_cast<T*>(hwnd->widget.data()) : nullptr;
    FW_ASSERT(widget, "%s on a control member that is not bound, or bound to a control of another kind", call);
    return widget;
}

// A call on a CWnd needs its window: a dialog not made (or closed) and a
// control member that DDX_Control never bound have none.
bool hasWindow(const CWnd& wnd, const char* call) {
    // Both the handle and its widget must be non-null; callers check this before they touch
    // m_hWnd->widget.
    const bool has = wnd.m_hWnd && wnd.m_hWnd->widget;
    FW_ASSERT(has, "%s on a CWnd that has no window", call);
    return has;
}

// Bitmaps and icons live as long as the process: the program shares them.
std::vector<std::unique_ptr<HBITMAP__>>& bitmaps() {
    // Function-local statics are built on first use and freed only at process exit, so a handle
    // from LoadBitmap or LoadIcon stays valid after the CBitmap that loaded it is gone.
    static std::vector<std::unique_ptr<HBITMAP__>> all;
    return all;
}

std::vector<std::unique_ptr<HICON__>>& icons() {
    static std::vector<std::unique_ptr<HICON__>> all;
    return all;
}

}  // namespace

// ---- CWnd ----------------------------------------------------------------------

CWnd::~CWnd() {
    // The back-pointer is cleared only when it still names this object, so a handle that another
    // CWnd has since bound keeps that binding.
    if (m_hWnd && m_hWnd->wnd == this) m_hWnd->wnd = nullptr;
}

// Returns the CWnd that DDX_Control bound to the handle; failing that, a CWnd owned by the handle
// itself, made once and reused, so repeated calls give the same pointer and the caller must not
// delete it.
CWnd* CWnd::FromHandle(HWND hWnd) {
    if (!hWnd) return nullptr;
    if (hWnd->wnd) return hWnd->wnd;
    if (!hWnd->temporary) {
        hWnd->temporary = std::make_unique<CWnd>();
        hWnd->temporary->m_hWnd = hWnd;
    }
    return hWnd->temporary.get();
}

BOOL CWnd::EnableWindow(BOOL bEnable) {
    if (!hasWindow(*this, "EnableWindow")) return FALSE;
    // The state before the change is returned: TRUE when the control was disabled.
    const BOOL wasDisabled = m_hWnd->widget->isEnabled() ? FALSE : TRUE;
    m_hWnd->widget->setEnabled(bEnable != FALSE);
    return wasDisabled;
}

BOOL CWnd::IsWindowEnabled() const { return hasWindow(*this, "IsWindowEnabled") && m_hWnd->widget->isEnabled(); }

void CWnd::SetWindowText(LPCSTR lpszString) {
    if (!hasWindow(*this, "SetWindowText")) return;
    const QString text = FromAnsi(lpszString);
    QWidget* w = m_hWnd->widget;
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        edit->setText(text);
    else if (auto* label = qobject_cast<QLabel*>(w))
        label->setText(text);
    else if (auto* button = qobject_cast<QPushButton*>(w)) {
        // A button styled BS_BITMAP or BS_ICON keeps its text unchanged, so the new text is
        // dropped.
        if (!(m_hWnd->style & (BS_BITMAP | BS_ICON))) button->setText(text);
    } else
        w->setWindowTitle(text);
}

void CWnd::GetWindowText(CString& rString) const {
    // Cleared first, so a caller with no window gets an empty string.
    rString = "";
    if (!hasWindow(*this, "GetWindowText")) return;
    QWidget* w = m_hWnd->widget;
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        rString = ToAnsi(edit->text()).c_str();
    else if (auto* label = qobject_cast<QLabel*>(w))
        rString = ToAnsi(label->text()).c_str();
    else if (auto* button = qobject_cast<QPushButton*>(w))
        rString = ToAnsi(button->text()).c_str();
    else
        rString = ToAnsi(w->windowTitle()).c_str();
}

// The length in bytes of the ANSI text, counted through a full copy of it.
int CWnd::GetWindowTextLength() const {
    CString text;
    GetWindowText(text);
    return text.GetLength();
}

CWnd* CWnd::GetDlgItem(int nID) const {
    FW_ASSERT(m_hWnd && m_hWnd->dialog, "GetDlgItem(%d) on a CWnd that has no window", nID);
    // Only a dialog's handle has a dialog window to look the id up in; on a control's handle this
    // returns null.
    if (!m_hWnd || !m_hWnd->dialog) return nullptr;
    HWND item = m_hWnd->dialog->Control(nID);
    FW_ASSERT(item, "GetDlgItem: the dialog has no control of id %d", nID);
    // Wrapped through FromHandle: the member CWnd if DDX_Control bound one, otherwise the handle's
    // own temporary.
    return FromHandle(item);
}

void CWnd::SetDlgItemText(int nID, LPCSTR lpszString) {
    if (CWnd* item = GetDlgItem(nID)) item->SetWindowText(lpszString);
}

int CWnd::GetDlgItemText(int nID, LPSTR lpStr, int nMaxCount) const {
    // Nothing is written without a buffer or room in it; otherwise the buffer is emptied first, so
    // a missing item leaves an empty string.
    if (!lpStr || nMaxCount <= 0) return 0;
    lpStr[0] = 0;
    CWnd* item = GetDlgItem(nID);
    if (!item) return 0;
    CString text;
    item->GetWindowText(text);
    // Truncation example: text "Hello" with nMaxCount 4 copies "Hel", puts the terminator at index
    // 3 and returns 3; nMaxCount 1 writes only the terminator.
    const size_t n = std::min<size_t>((size_t)text.GetLength(), (size_t)nMaxCount - 1);
    std::memcpy(lpStr, (LPCSTR)text, n);
    lpStr[n] = 0;
    return (int)n;
}

void CWnd::SetDlgItemInt(int nID, UINT nValue, BOOL bSigned) {
    // 16 bytes hold the longest int or UINT text plus its terminator; "-2147483648" is 11
    // characters.
    char text[16];
    // With bSigned the bits are read as an int: 0xFFFFFFFF shows as -1, and without it as
    // 4294967295.
    if (bSigned)
        std::snprintf(text, sizeof text, "%d", (int)nValue);
    else
        std::snprintf(text, sizeof text, "%u", nValue);
    SetDlgItemText(nID, text);
}

int CWnd::MessageBox(LPCSTR lpszText, LPCSTR lpszCaption, UINT nType) {
    return MessageBoxA(m_hWnd, lpszText, lpszCaption ? lpszCaption : "Error", nType);
}

UINT_PTR CWnd::SetTimer(UINT_PTR nIDEvent, UINT nElapse, TIMERPROC) {
    // Timers belong to the dialog window: on a control's handle nothing starts and 0 is returned;
    // the TIMERPROC argument is not used.
    if (!hasWindow(*this, "SetTimer") || !m_hWnd->dialog) return 0;
    m_hWnd->dialog->StartTimer(nIDEvent, nElapse);
    return nIDEvent;
}

BOOL CWnd::KillTimer(UINT_PTR nIDEvent) {
    return hasWindow(*this, "KillTimer") && m_hWnd->dialog && m_hWnd->dialog->StopTimer(nIDEvent) ? TRUE : FALSE;
}

BOOL CWnd::IsIconic() const { return hasWindow(*this, "IsIconic") && m_hWnd->widget->isMinimized(); }

void CWnd::GetClientRect(LPRECT lpRect) const {
    if (!lpRect) return;
    *lpRect = RECT{0, 0, 0, 0};
    // The origin is always 0,0 and the size is the widget's width and height, or all zeros when
    // there is no window.
    if (hasWindow(*this, "GetClientRect")) *lpRect = RECT{0, 0, m_hWnd->widget->width(), m_hWnd->widget->height()};
}

HICON CWnd::SetIcon(HICON hIcon, BOOL bBigIcon) {
    // Routed through SendMessage, so the icon is stored on the handle and the previous one comes
    // back.
    return (HICON)SendMessage(WM_SETICON, bBigIcon ? ICON_BIG : ICON_SMALL, (LPARAM)hIcon);
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (!hasWindow(*this, "SendMessage")) return 0;
    switch (message) {
        case WM_SETICON: {
            HICON icon = reinterpret_cast<HICON>(lParam);
            HICON previous = m_hWnd->icon;
            // A null icon is stored too, so the next call returns it as the previous one, though
            // the icon shown stays as it was.
            m_hWnd->icon = icon;
            // One icon serves the title bar and the task bar alike.
            if (icon) m_hWnd->widget->setWindowIcon(icon->icon);
            // The main window's big icon is the program's: the windows it
            // owns (About box, message boxes, file dialog) show it too.
            if (icon && wParam == ICON_BIG && m_hWnd->kind == ControlKind::Dialog && !m_hWnd->widget->parentWidget())
                QApplication::setWindowIcon(icon->icon);
            return (LRESULT)previous;
        }
        // Answered with 1 here and never passed to the dialog.
        case WM_ICONERASEBKGND: return 1;
        // Every other message goes to the dialog window's Deliver; on a control's handle the
        // result is 0.
        default: return m_hWnd->dialog ? m_hWnd->dialog->Deliver(message, wParam, lParam) : 0;
    }
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    FW_ASSERT(m_hWnd, "PostMessage on a CWnd that has no window");
    // Only the handle is checked here, not its widget; the post itself is left to PostMessageA.
    return PostMessageA(m_hWnd, message, wParam, lParam);
}

// The desktop's own way to ask for the user (the taskbar entry marked, or
// whatever the window system does); FLASHW_STOP asks for nothing.
BOOL CWnd::FlashWindowEx(DWORD dwFlags, UINT, DWORD) {
    if (!hasWindow(*this, "FlashWindowEx")) return FALSE;
    // FLASHW_STOP succeeds without counting a request.
    if (dwFlags == FLASHW_STOP) return TRUE;
    // attention counts each request for the user.
    ++m_hWnd->attention;
    QApplication::alert(m_hWnd->widget->window(), 0);
    return TRUE;
}

CMenu* CWnd::GetSystemMenu(BOOL) const {
    // Only a dialog's handle has a window menu; any other case returns null.
    if (!hasWindow(*this, "GetSystemMenu") || m_hWnd->kind != ControlKind::Dialog || !m_hWnd->dialog) return nullptr;
    // One CMenu per thread is reused: each call points it at the current dialog's menu, so a
    // pointer from an earlier call then names the later dialog's menu.
    static thread_local CMenu menu;
    menu.m_hMenu = m_hWnd->dialog->WindowMenu();
    return &menu;
}

BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }

void CWnd::OnSysCommand(UINT nID, LPARAM) {
    // The low four bits of the command are masked off before the compare; a close on a dialog goes
    // to its OnCancel, and every other command does nothing.
    if ((nID & 0xFFF0) == SC_CLOSE)
        if (auto* dialog = dynamic_cast<CDialog*>(this)) qtfw::CallOnCancel(*dialog);
}

void CWnd::OnPaint() {}  // the backend paints the dialog itself

BOOL CMenu::AppendMenu(UINT nFlags, UINT_PTR nIDNewItem, LPCSTR lpszNewItem) {
    if (!m_hMenu) return FALSE;
    // A null text is stored as empty; the items are only recorded here.
    m_hMenu->items.push_back({nFlags, nIDNewItem, lpszNewItem ? lpszNewItem : ""});
    return TRUE;
}

BOOL CDC::DrawIcon(int x, int y, HICON hIcon) {
    // The icon's stored pixmap is drawn at its own size, unscaled.
    if (!m_hDC || !m_hDC->painter || !hIcon) return FALSE;
    m_hDC->painter->drawPixmap(x, y, hIcon->pixmap);
    return TRUE;
}

CPaintDC::CPaintDC(CWnd* pWnd) : m_pWnd(pWnd) {
    // One HDC__ per thread is shared by every CPaintDC; each construction overwrites its painter,
    // so two CPaintDCs alive at once on a thread both draw with the newer one.
    static thread_local HDC__ dc;
    dc.painter = qtfw::CurrentPainter();
    m_hDC = &dc;
}

// Only the pointer is dropped; the shared HDC__ keeps its painter.
CPaintDC::~CPaintDC() { m_hDC = nullptr; }

int GetSystemMetrics(int nIndex) {
    switch (nIndex) {
        case SM_CXICON:
        // Icon metrics are fixed at 32, which CButton::SetIcon uses to pick its image; every other
        // index reports 0.
        case SM_CYICON: return 32;
        default: return 0;
    }
}

// ---- bitmaps and icons ------------------------------------------------------------

CBitmap::~CBitmap() { DeleteObject(); }

BOOL CBitmap::LoadBitmap(UINT nIDResource) {
    // Any earlier bitmap is dropped first, so a failed load leaves the CBitmap empty.
    DeleteObject();
    bool found = false;
    QPixmap pixmap = qtfw::BitmapResource(nIDResource, &found);
    if (!found) return FALSE;
    auto bitmap = std::make_unique<HBITMAP__>();
    bitmap->pixmap = pixmap;
    bitmap->resourceId = nIDResource;
    m_hObject = bitmap.get();
    // Ownership moves to the process-wide list; m_hObject keeps a pointer that does not own it.
    bitmaps().push_back(std::move(bitmap));
    return TRUE;
}

BOOL CBitmap::DeleteObject() {
    // FALSE when there was nothing to drop, such as on a second call.
    if (!m_hObject) return FALSE;
    // A button may still show it; the pixels stay until the process ends.
    m_hObject = nullptr;
    return TRUE;
}

HICON CWinApp::LoadIcon(UINT nIDResource) const {
    bool found = false;
    // The 48-pixel image is required; a 32-pixel image is added as a second size only when it is
    // found and differs in size, so a resource with one image size yields a single pixmap.
    QPixmap large = qtfw::IconResource(nIDResource, 48, &found);
    if (!found) return nullptr;
    auto icon = std::make_unique<HICON__>();
    icon->resourceId = nIDResource;
    icon->pixmap = large;
    icon->icon.addPixmap(large);
    bool small = false;
    QPixmap other = qtfw::IconResource(nIDResource, 32, &small);
    if (small && other.size() != large.size()) icon->icon.addPixmap(other);
    // The handle is taken before the move; the list then owns the icon until the process ends.
    HICON handle = icon.get();
    icons().push_back(std::move(icon));
    return handle;
}

// ---- controls ---------------------------------------------------------------------

HBITMAP CButton::SetBitmap(HBITMAP hBitmap) {
    // Only a PictureButton takes a picture; any other widget fails the assert and returns null.
    auto* button = widgetOf<qtfw::PictureButton>(m_hWnd, "CButton::SetBitmap");
    if (!button) return nullptr;
    HBITMAP previous = m_hWnd->bitmap;
    m_hWnd->bitmap = hBitmap;
    // A null bitmap clears the picture with an empty pixmap.
    button->SetPicture(hBitmap ? hBitmap->pixmap : QPixmap());
    return previous;
}

HICON CButton::SetIcon(HICON hIcon) {
    auto* button = widgetOf<qtfw::PictureButton>(m_hWnd, "CButton::SetIcon");
    if (!button) return nullptr;
    HICON previous = m_hWnd->icon;
    m_hWnd->icon = hIcon;
    QPixmap pixmap;
    if (hIcon) {
        // An icon button shows the image of the system's icon size.
        bool found = false;
        // The image is read again from the resource at 32 pixels; when that fails, the 48-pixel
        // pixmap stored by LoadIcon is shown.
        pixmap = qtfw::IconResource(hIcon->resourceId, GetSystemMetrics(SM_CXICON), &found);
        if (!found) pixmap = hIcon->pixmap;
    }
    button->SetPicture(pixmap);
    return previous;
}

// These return what was last set, without checking the widget.
HBITMAP CButton::GetBitmap() const { return m_hWnd ? m_hWnd->bitmap : nullptr; }
HICON CButton::GetIcon() const { return m_hWnd ? m_hWnd->icon : nullptr; }

int CComboBox::AddString(LPCSTR lpszString) {
    auto* combo = widgetOf<QComboBox>(m_hWnd, "CComboBox::AddString");
    if (!combo) return CB_ERR;
    // Added at the end, never sorted: item i is row i of the caller's table.
    combo->addItem(FromAnsi(lpszString));
    // QComboBox selects the first item added to an empty box; resetting to -1 keeps GetCurSel at
    // CB_ERR until SetCurSel is called.
    if (combo->count() == 1) combo->setCurrentIndex(-1);  // adding selects nothing
    // The index of the new last item: 0 for the first.
    return combo->count() - 1;
}

void CComboBox::ResetContent() {
    if (auto* combo = widgetOf<QComboBox>(m_hWnd, "CComboBox::ResetContent")) combo->clear();
}

int CComboBox::SetCurSel(int nSelect) {
    auto* combo = widgetOf<QComboBox>(m_hWnd, "CComboBox::SetCurSel");
    if (!combo) return CB_ERR;
    // An index out of range clears the selection and reports CB_ERR, e.g. 5 on a three-item box.
    if (nSelect < 0 || nSelect >= combo->count()) {
        combo->setCurrentIndex(-1);
        return CB_ERR;
    }
    combo->setCurrentIndex(nSelect);
    return nSelect;
}

int CComboBox::GetCurSel() const {
    auto* combo = widgetOf<QComboBox>(m_hWnd, "CComboBox::GetCurSel");
    if (!combo || combo->currentIndex() < 0) return CB_ERR;
    return combo->currentIndex();
}

int CComboBox::GetCount() const {
    auto* combo = widgetOf<QComboBox>(m_hWnd, "CComboBox::GetCount");
    return combo ? combo->count() : CB_ERR;
}

void CComboBox::GetLBText(int nIndex, CString& rString) const {
    auto* combo = widgetOf<QComboBox>(m_hWnd, "CComboBox::GetLBText");
    // An unbound control or an index out of range gives an empty string.
    rString = combo && nIndex >= 0 && nIndex < combo->count() ? ToAnsi(combo->itemText(nIndex)).c_str() : "";
}

void CProgressCtrl::SetRange(short nLower, short nUpper) {
    if (auto* bar = widgetOf<QProgressBar>(m_hWnd, "CProgressCtrl::SetRange")) bar->setRange(nLower, nUpper);
}

void CProgressCtrl::GetRange(int& nLower, int& nUpper) const {
    auto* bar = widgetOf<QProgressBar>(m_hWnd, "CProgressCtrl::GetRange");
    nLower = bar ? bar->minimum() : 0;
    nUpper = bar ? bar->maximum() : 0;
}

int CProgressCtrl::SetPos(int nPos) {
    auto* bar = widgetOf<QProgressBar>(m_hWnd, "CProgressCtrl::SetPos");
    if (!bar) return 0;
    const int previous = bar->value();
    // The value is clamped to the range, and the value from before is returned; with 0..100,
    // SetPos(150) shows 100.
    bar->setValue(std::clamp(nPos, bar->minimum(), bar->maximum()));
    return previous;
}

int CProgressCtrl::GetPos() const {
    auto* bar = widgetOf<QProgressBar>(m_hWnd, "CProgressCtrl::GetPos");
    return bar ? bar->value() : 0;
}

BOOL CAnimateCtrl::Open(UINT nID) {
    auto* animation = widgetOf<qtfw::AnimationWidget>(m_hWnd, "CAnimateCtrl::Open");
    // FALSE when the member is unbound or when the widget reports failure.
    return animation && animation->Open(nID) ? TRUE : FALSE;
}

BOOL CAnimateCtrl::Play(UINT nFrom, UINT nTo, UINT nRep) {
    auto* animation = widgetOf<qtfw::AnimationWidget>(m_hWnd, "CAnimateCtrl::Play");
    return animation && animation->Play(nFrom, nTo, nRep) ? TRUE : FALSE;
}

BOOL CAnimateCtrl::Stop() {
    auto* animation = widgetOf<qtfw::AnimationWidget>(m_hWnd, "CAnimateCtrl::Stop");
    return animation && animation->Stop() ? TRUE : FALSE;
}

BOOL CAnimateCtrl::Seek(UINT nTo) {
    auto* animation = widgetOf<qtfw::AnimationWidget>(m_hWnd, "CAnimateCtrl::Seek");
    return animation && animation->Seek(nTo) ? TRUE : FALSE;
}

BOOL CAnimateCtrl::Close() {
    auto* animation = widgetOf<qtfw::AnimationWidget>(m_hWnd, "CAnimateCtrl::Close");
    // Once the member is bound, Close always reports TRUE.
    if (!animation) return FALSE;
    animation->Close();
    return TRUE;
}

// Tooltips are the widgets' own; the control only hands out the texts.
BOOL CToolTipCtrl::Create(CWnd* pParentWnd, DWORD) {
    // Only records that a parent with a window was given; no widget is made.
    m_bCreated = pParentWnd && hasWindow(*pParentWnd, "CToolTipCtrl::Create");
    return m_bCreated ? TRUE : FALSE;
}

namespace {

// A screen reader reads the tip as the control's description; a picture
// button has no words but its tip, which is then its name as well.
void setTip(HWND tool, const QString& text) {
    // The text is kept on the handle as well as on the widget.
    tool->toolTip = text;
    tool->widget->setToolTip(text);
    tool->widget->setAccessibleDescription(text);
    if (tool->kind == ControlKind::PushButton && (tool->style & (BS_BITMAP | BS_ICON)))
        tool->widget->setAccessibleName(text);
}

}  // namespace

BOOL CToolTipCtrl::AddTool(CWnd* pWnd, LPCSTR lpszText, LPCRECT, UINT_PTR) {
    FW_ASSERT(m_bCreated, "CToolTipCtrl::AddTool before Create");
    FW_ASSERT(pWnd, "CToolTipCtrl::AddTool without a window");
    // AddTool fails before Create or without a window; marking the handle lets UpdateTipText
    // change its tip later.
    if (!m_bCreated || !pWnd || !hasWindow(*pWnd, "CToolTipCtrl::AddTool")) return FALSE;
    pWnd->m_hWnd->tool = true;
    setTip(pWnd->m_hWnd, FromAnsi(lpszText));
    return TRUE;
}

void CToolTipCtrl::UpdateTipText(LPCSTR lpszText, CWnd* pWnd, UINT_PTR) {
    FW_ASSERT(pWnd, "CToolTipCtrl::UpdateTipText without a window");
    if (!m_bCreated || !pWnd || !hasWindow(*pWnd, "CToolTipCtrl::UpdateTipText")) return;
    // Only a tool that was added has a tip to change.
    if (!pWnd->m_hWnd->tool) return;
    setTip(pWnd->m_hWnd, FromAnsi(lpszText));
}

void CToolTipCtrl::DelTool(CWnd* pWnd, UINT_PTR) {
    if (!m_bCreated || !pWnd || !hasWindow(*pWnd, "CToolTipCtrl::DelTool")) return;
    pWnd->m_hWnd->tool = false;
    // An empty tip clears the tooltip and the accessible description.
    setTip(pWnd->m_hWnd, QString());
}

void CToolTipCtrl::RelayEvent(MSG*) {}  // Qt sees the mouse itself

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl) {
    if (rControl.m_hWnd) return;  // bound once
    // The lookup goes through the dialog's GetDlgItem, which asserts when the id is missing; after
    // it the member shares the handle.
    CWnd* item = pDX->m_pDlgWnd->GetDlgItem(nIDC);
    if (!item) return;
    rControl.m_hWnd = item->m_hWnd;
    // With the back-pointer set, FromHandle returns this member for the handle, and its destructor
    // clears the pointer again.
    rControl.m_hWnd->wnd = &rControl;
}
