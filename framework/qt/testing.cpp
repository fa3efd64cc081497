// The seams for tests, on the Qt backend: the modal loop and the file
// dialog answered by a script, dialogs opened without their loop, what the
// user does, and every control's state read back.
#include "framework/qt/animation.h"
#include "framework/qt/qt_backend.h"
#include "framework/testing.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

namespace fwtest {

using qtfw::WindowOf;

// Forwards to the backend, so the test's handler answers DoModal in place of the modal loop.
// Passing nullptr brings the loop back.
void SetModalHandler(std::function<INT_PTR(CDialog&)> handler) { qtfw::SetModalHandler(std::move(handler)); }

// Installs the test's script as the answer to CFileDialog::DoModal. Passing nullptr puts Qt's
// dialog back.
void SetFileDialogHandler(std::function<INT_PTR(const FileDialogRequest&, std::string*)> handler) {
    qtfw::SetFileDialogHandler(std::move(handler));
}

// CreateDialogWindow builds the window from the template and runs OnInitDialog. The window is then
// shown without a modal loop, so the test drives it through the calls below. Returns FALSE when
// the dialog id has no template.
BOOL Open(CDialog& dialog) {
    qtfw::DialogWindow* window = qtfw::CreateDialogWindow(dialog);
    if (!window) return FALSE;
    window->show();
    return TRUE;
}

// Deleting the window runs DialogWindow's destructor, which leaves OpenDialogs, stops the timers
// and unbinds the objects still pointing at its handles. m_hWnd is cleared here as well, so a
// dialog that had no window ends in the same state.
void Close(CDialog& dialog) {
    if (qtfw::DialogWindow* window = WindowOf(dialog)) delete window;
    dialog.m_hWnd = nullptr;
}

// True only once DialogWindow::End has run. The window's own done() does nothing, so a close that
// never reaches End leaves this false.
bool Ended(CDialog& dialog) {
    qtfw::DialogWindow* window = WindowOf(dialog);
    return window && window->Ended();
}

// Gives 0 both when there is no window and when End has not run yet.
int Result(CDialog& dialog) {
    qtfw::DialogWindow* window = WindowOf(dialog);
    return window ? window->Result() : 0;
}

namespace {

HWND control(CDialog& dialog, int id) {
    qtfw::DialogWindow* window = WindowOf(dialog);
    return window ? window->Control(id) : nullptr;
}

// dynamic_cast gives nullptr when the widget is of another class, so asking for a button on an
// edit box makes the callers do nothing.
template <typename T>
T* widget(CDialog& dialog, int id) {
    HWND hwnd = control(dialog, id);
    return hwnd ? dynamic_cast<T*>(hwnd->widget.data()) : nullptr;
}

}  // namespace

// click() emits clicked. The button's connection turns that into WM_COMMAND BN_CLICKED, falling
// back to OnOK or OnCancel for IDOK and IDCANCEL.
void Click(CDialog& dialog, int id) {
    if (auto* button = widget<QPushButton>(dialog, id)) button->click();
}

// setCurrentIndex does not emit activated, and activated is the signal that sends CBN_SELCHANGE to
// the program. It is emitted here by hand to stand for the user's pick.
void Select(CDialog& dialog, int id, int index) {
    auto* combo = widget<QComboBox>(dialog, id);
    if (!combo) return;
    combo->setCurrentIndex(index);
    emit combo->activated(index);
}

// setText changes the box without sending the program any command.
void TypeText(CDialog& dialog, int id, const std::string& text) {
    if (auto* edit = widget<QLineEdit>(dialog, id)) edit->setText(qtfw::FromAnsi(text.c_str()));
}

// Focus moves first because Enter clicks the focused push button and F1 reports the focused
// control's id. A focusId of 0 leaves the focus where it is. Any key other than Enter or Escape is
// sent as F1.
void Press(CDialog& dialog, Key key, int focusId) {
    qtfw::DialogWindow* window = WindowOf(dialog);
    if (!window) return;
    if (HWND focus = focusId ? control(dialog, focusId) : nullptr) focus->widget->setFocus();
    const int code = key == Key::Enter ? Qt::Key_Return : key == Key::Escape ? Qt::Key_Escape : Qt::Key_F1;
    QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier);
    QApplication::sendEvent(window, &press);
}

// close() goes through closeEvent, which turns the close into OnCancel until the dialog has ended.
void CloseButton(CDialog& dialog) {
    if (qtfw::DialogWindow* window = WindowOf(dialog)) window->close();
}

// The program's map sees WM_SYSCOMMAND first. The dialog's default handler runs only when the map
// does not take it, as for a pick from the window menu.
void SystemCommand(CDialog& dialog, UINT id) {
    qtfw::DialogWindow* window = WindowOf(dialog);
    if (window && !window->Deliver(WM_SYSCOMMAND, id, 0)) qtfw::CallDefaultSysCommand(dialog, id);
}

// A separator reads back as "-", so the list keeps the menu's layout.
std::vector<std::string> WindowMenu(CDialog& dialog) {
    std::vector<std::string> items;
    if (qtfw::DialogWindow* window = WindowOf(dialog))
        for (const auto& item : window->WindowMenu()->items) items.push_back(item.flags & MF_SEPARATOR ? "-" : item.text);
    return items;
}

// Delivers WM_TIMER at once, whether or not a timer of that id is running, so the test need not
// wait out an interval.
void FireTimer(CDialog& dialog, UINT_PTR id) {
    if (qtfw::DialogWindow* window = WindowOf(dialog)) window->Deliver(WM_TIMER, id, 0);
}

bool TimerRunning(CDialog& dialog, UINT_PTR id) {
    qtfw::DialogWindow* window = WindowOf(dialog);
    return window && window->TimerRunning(id);
}

bool Exists(CDialog& dialog, int id) { return control(dialog, id) != nullptr; }

// Reads the text through CWnd::GetWindowText, the same path the program itself uses.
std::string Text(CDialog& dialog, int id) {
    HWND hwnd = control(dialog, id);
    if (!hwnd) return {};
    CString text;
    CWnd::FromHandle(hwnd)->GetWindowText(text);
    return (LPCSTR)text;
}

bool Enabled(CDialog& dialog, int id) {
    HWND hwnd = control(dialog, id);
    return hwnd && hwnd->widget && hwnd->widget->isEnabled();
}

bool Visible(CDialog& dialog, int id) {
    HWND hwnd = control(dialog, id);
    return hwnd && hwnd->widget && hwnd->widget->isVisible();
}

namespace {

// An icon static reports the template's image id only while its label holds a pixmap, so an icon
// that was not found reads 0. Any other control reports the resource id of the bitmap or icon
// stored on its handle, choosing by BS_BITMAP in its style.
UINT imageOf(HWND hwnd, UINT templateImage) {
    if (!hwnd) return 0;
    if (hwnd->kind == qtfw::ControlKind::Static) {
        auto* label = qobject_cast<QLabel*>(hwnd->widget.data());
        return (hwnd->style & 0x1F) == SS_ICON && label && !label->pixmap().isNull() ? templateImage : 0;
    }
    if (hwnd->style & BS_BITMAP) return hwnd->bitmap ? hwnd->bitmap->resourceId : 0;
    return hwnd->icon ? hwnd->icon->resourceId : 0;
}

// addControl makes one control per template entry, in order, so an index in Controls() is also the
// index of the control's template entry.
UINT templateImage(qtfw::DialogWindow* window, HWND hwnd) {
    const auto& controls = window->Controls();
    for (size_t i = 0; i < controls.size() && i < window->Template().controlCount; ++i)
        if (controls[i].get() == hwnd) return window->Template().controls[i].imageId;
    return 0;
}

}  // namespace

UINT ImageId(CDialog& dialog, int id) {
    HWND hwnd = control(dialog, id);
    return hwnd ? imageOf(hwnd, templateImage(WindowOf(dialog), hwnd)) : 0;
}

std::string ToolTip(CDialog& dialog, int id) {
    HWND hwnd = control(dialog, id);
    return hwnd && hwnd->widget ? qtfw::ToAnsi(hwnd->widget->toolTip()) : std::string();
}

std::vector<std::string> Items(CDialog& dialog, int id) {
    std::vector<std::string> items;
    if (auto* combo = widget<QComboBox>(dialog, id))
        for (int i = 0; i < combo->count(); ++i) items.push_back(qtfw::ToAnsi(combo->itemText(i)));
    return items;
}

// Gives CB_ERR when the control is not a combo box. A combo box with nothing selected gives -1.
int Selection(CDialog& dialog, int id) {
    auto* combo = widget<QComboBox>(dialog, id);
    return combo ? combo->currentIndex() : CB_ERR;
}

// Gives -1 when the control is not a progress bar. lower and upper may be null.
int ProgressPosition(CDialog& dialog, int id, int* lower, int* upper) {
    auto* bar = widget<QProgressBar>(dialog, id);
    if (!bar) return -1;
    if (lower) *lower = bar->minimum();
    if (upper) *upper = bar->maximum();
    return bar->value();
}

// All zero and not playing when the control is not an animation.
Animation AnimationState(CDialog& dialog, int id) {
    auto* animation = widget<qtfw::AnimationWidget>(dialog, id);
    if (!animation) return {0, false, 0, 0, 0};
    return {animation->Clip(), animation->Playing(), animation->Frame(), animation->FrameCount(),
            animation->FrameInterval()};
}

// Converts Qt's left, top, width and height to RECT's right and bottom. For example, x 10 and
// width 50 give left 10 and right 60.
RECT ControlRect(CDialog& dialog, int id) {
    HWND hwnd = control(dialog, id);
    if (!hwnd || !hwnd->widget) return {0, 0, 0, 0};
    const QRect r = hwnd->widget->geometry();
    return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

std::string Title(CDialog& dialog) {
    qtfw::DialogWindow* window = WindowOf(dialog);
    return window ? qtfw::ToAnsi(window->windowTitle()) : std::string();
}

// The number of FlashWindowEx calls recorded on the dialog's own handle.
int AttentionRequests(CDialog& dialog) { return dialog.m_hWnd ? dialog.m_hWnd->attention : 0; }

// The rectangle is compared edge by edge.
bool ControlState::operator==(const ControlState& o) const {
    return id == o.id && className == o.className && text == o.text && enabled == o.enabled && visible == o.visible &&
           image == o.image && toolTip == o.toolTip && rect.left == o.rect.left && rect.top == o.rect.top &&
           rect.right == o.rect.right && rect.bottom == o.rect.bottom;
}

// Gives one state per template entry, in template order. A control whose widget is gone reads as
// disabled and hidden, with an empty rectangle and tooltip.
std::vector<ControlState> Controls(CDialog& dialog) {
    std::vector<ControlState> states;
    qtfw::DialogWindow* window = WindowOf(dialog);
    if (!window) return states;
    const auto& controls = window->Controls();
    for (size_t i = 0; i < controls.size() && i < window->Template().controlCount; ++i) {
        HWND hwnd = controls[i].get();
        const DialogControl& c = window->Template().controls[i];
        CString text;
        CWnd::FromHandle(hwnd)->GetWindowText(text);
        QWidget* w = hwnd->widget;
        const QRect r = w ? w->geometry() : QRect();
        states.push_back({hwnd->id, c.className, (LPCSTR)text, w && w->isEnabled(), w && w->isVisible(),
                          imageOf(hwnd, c.imageId), w ? qtfw::ToAnsi(w->toolTip()) : std::string(),
                          RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}});
    }
    return states;
}

// processEvents lets pending layout and painting run first, so the picture shows what the test
// just set. Returns false when there is no window or the PNG cannot be written.
bool Screenshot(CDialog& dialog, const std::string& path) {
    qtfw::DialogWindow* window = WindowOf(dialog);
    if (!window) return false;
    QApplication::processEvents();
    return window->grab().save(qtfw::FromAnsi(path.c_str()), "PNG");
}

}  // namespace fwtest
