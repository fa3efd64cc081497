// Dialogs built from their templates, and the controls on them, in Qt.
#include "framework/qt/animation.h"
#include "framework/qt/picture_button.h"
#include "framework/qt/qt_backend.h"

#include "framework/images.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstring>

namespace qtfw {
namespace {

// The faces the templates name, as this system has them.
QFont dialogFont(const DialogFont& f) {
    // Every face a template names is drawn in DejaVu Sans. The SansSerif hint lets Qt pick another
    // sans font where that one is absent.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    // A point size of 0 in the template falls back to 8.
    font.setPointSize(f.pointSize ? f.pointSize : 8);
    // A weight of 700 or more is bold; any lower weight stays regular.
    if (f.weight >= 700) font.setBold(true);
    font.setItalic(f.italic != 0);
    return font;
}

ControlKind kindOf(const DialogControl& c) {
    const std::string cls = c.className;
    if (cls == "EDIT") return ControlKind::Edit;
    if (cls == "COMBOBOX") return ControlKind::ComboBox;
    if (cls == "msctls_progress32") return ControlKind::Progress;
    if (cls == "SysAnimate32") return ControlKind::Animation;
    if (cls == "STATIC") return ControlKind::Static;
    // Only the group-box style in the low four bits makes a frame; any other button style becomes
    // a push button. Unknown class names fall to Other and get a plain QWidget.
    if (cls == "BUTTON") return (c.style & 0x0F) == BS_GROUPBOX ? ControlKind::GroupBox : ControlKind::PushButton;
    return ControlKind::Other;
}

Qt::Alignment staticAlignment(DWORD style) {
    // SS_CENTERIMAGE centres the text vertically; otherwise it sits at the top. The low four style
    // bits choose the horizontal alignment.
    Qt::Alignment vertical = (style & SS_CENTERIMAGE) ? Qt::AlignVCenter : Qt::AlignTop;
    switch (style & 0x0F) {
        case SS_RIGHT: return Qt::AlignRight | vertical;
        case SS_CENTER: return Qt::AlignHCenter | vertical;
        default: return Qt::AlignLeft | vertical;
    }
}

}  // namespace

// Both directions use UTF-8, so the program's "ANSI" text is UTF-8 bytes here. A null pointer
// becomes an empty string.
QString FromAnsi(const char* text) { return QString::fromUtf8(text ? text : ""); }
std::string ToAnsi(const QString& text) { return text.toUtf8().toStdString(); }

std::vector<DialogWindow*>& OpenDialogs() {
    // The constructor appends each window and the destructor removes it, so the order is the order
    // of opening, innermost last.
    static std::vector<DialogWindow*> dialogs;
    return dialogs;
}

const DialogTemplate* FindTemplate(UINT id) {
    HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCEA(id), RT_DIALOG);
    // The resource is read in place as a DialogTemplate, so it must be exactly that size. A
    // resource of any other size, or none at all, gives nullptr.
    if (!found || SizeofResource(nullptr, found) != sizeof(DialogTemplate)) return nullptr;
    return static_cast<const DialogTemplate*>(LockResource(LoadResource(nullptr, found)));
}

namespace {

QImage toImage(const IndexedImage& indexed, bool masked) {
    QImage image(indexed.width, indexed.height, QImage::Format_ARGB32);
    for (int y = 0; y < indexed.height; ++y)
        for (int x = 0; x < indexed.width; ++x) {
            const size_t at = (size_t)y * indexed.width + x;
            // Where a mask exists and marks the pixel, it becomes fully transparent. Images
            // without a mask, or calls with masked false, draw every pixel.
            if (masked && !indexed.transparent.empty() && indexed.transparent[at]) {
                image.setPixel(x, y, qRgba(0, 0, 0, 0));
                continue;
            }
            const BYTE index = indexed.pixels[at];
            // An index past the end of the palette draws black.
            PaletteColor c = index < indexed.palette.size() ? indexed.palette[index] : PaletteColor{0, 0, 0};
            image.setPixel(x, y, qRgb(c.r, c.g, c.b));
        }
    return image;
}

}  // namespace

QPixmap BitmapResource(UINT id, bool* found) {
    *found = false;
    HRSRC r = FindResourceA(nullptr, MAKEINTRESOURCEA(id), RT_BITMAP);
    IndexedImage image;
    // found stays false for a missing resource or a DIB that DecodeDib rejects.
    if (!r || !DecodeDib(static_cast<const BYTE*>(LockResource(LoadResource(nullptr, r))), SizeofResource(nullptr, r),
                         &image))
        return {};
    *found = true;
    return QPixmap::fromImage(toImage(image, false));
}

QPixmap IconResource(UINT id, int size, bool* found) {
    *found = false;
    HRSRC group = FindResourceA(nullptr, MAKEINTRESOURCEA(id), RT_GROUP_ICON);
    std::vector<IconDirEntry> entries;
    if (!group || !ReadGroupIconDirectory(static_cast<const BYTE*>(LockResource(LoadResource(nullptr, group))),
                                          SizeofResource(nullptr, group), &entries) ||
        entries.empty())
        return {};
    // The image of the size asked for, else the largest.
    const IconDirEntry* best = &entries[0];
    for (const IconDirEntry& e : entries) {
        int w = e.width ? e.width : 256;
        int bw = best->width ? best->width : 256;
        // A width of 0 in the directory means 256. An exact match wins and is not displaced
        // afterwards; until one appears, the wider entry replaces the current pick. For example,
        // with entries 16, 32 and 48, a request for 32 gives 32 and a request for 24 gives 48.
        if (w == size || (bw != size && w > bw)) best = &e;
    }
    // The chosen entry's id names the RT_ICON resource that holds its image. It is decoded with
    // its mask, so the icon keeps its transparency.
    HRSRC r = FindResourceA(nullptr, MAKEINTRESOURCEA(best->id), RT_ICON);
    IndexedImage image;
    if (!r || !DecodeIconImage(static_cast<const BYTE*>(LockResource(LoadResource(nullptr, r))),
                               SizeofResource(nullptr, r), &image))
        return {};
    *found = true;
    return QPixmap::fromImage(toImage(image, true));
}

// ---- the dialog window ------------------------------------------------------------

DialogWindow::DialogWindow(CDialog* owner, const DialogTemplate& tmpl, QWidget* parent)
    : QDialog(parent), owner_(owner), tmpl_(tmpl) {
    // The dialog's own handle points at this window and is bound to the owning CDialog. It is not
    // in controls_, so Control(id) never returns it.
    self_.widget = this;
    self_.kind = ControlKind::Dialog;
    self_.dialog = this;
    self_.wnd = owner;
    self_.style = tmpl.style;
    build();
    // The window is registered only after build, so lookups through OpenDialogs never meet a
    // half-built window.
    OpenDialogs().push_back(this);
}

DialogWindow::~DialogWindow() {
    auto& open = OpenDialogs();
    open.erase(std::remove(open.begin(), open.end(), this), open.end());
    // The timers are stopped so none delivers WM_TIMER into a window being destroyed.
    for (auto& [id, timer] : timers_) timer->stop();
    for (auto& control : controls_)
        if (control->wnd && control->wnd->m_hWnd == control.get()) control->wnd->m_hWnd = nullptr;
    if (owner_ && owner_->m_hWnd == &self_) owner_->m_hWnd = nullptr;
}

QRect DialogWindow::MapDialogRect(int x, int y, int cx, int cy) const {
    auto px = [this](int v) { return (int)(v * unitX_ + 0.5); };
    auto py = [this](int v) { return (int)(v * unitY_ + 0.5); };
    // Each edge is rounded rather than the size, so controls that share an edge in dialog units
    // share it in pixels. For example, with unitX 1.5, x 3 and cx 5 give px(3) = 5 and px(8) = 12,
    // so the width is 7.
    return QRect(px(x), py(y), px(x + cx) - px(x), py(y + cy) - py(y));
}

void DialogWindow::build() {
    QFont font = dialogFont(tmpl_.font);
    setFont(font);
    // Dialog units from the font's average character and its height, as the
    // dialog manager measures them.
    QFontMetrics metrics(font);
    const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // The advance of 52 letters divided by 26 is twice the average width; adding 1 and halving
    // rounds it. For example, 312 px gives (12 + 1) / 2 = 6, so unitX is 1.5. A height of 13 gives
    // unitY 1.625, which are the defaults.
    const int average = (metrics.horizontalAdvance(alphabet) / 26 + 1) / 2;
    unitX_ = average / 4.0;
    unitY_ = metrics.height() / 8.0;
    setWindowTitle(FromAnsi(tmpl_.caption));
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint;
    // The close button and system menu appear only when the template has WS_SYSMENU.
    if (tmpl_.style & WS_SYSMENU) flags |= Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint;
    setWindowFlags(flags);
    setFixedSize(MapDialogRect(0, 0, tmpl_.cx, tmpl_.cy).size());
    setSizeGripEnabled(false);
    // One control per template entry, in order, so an index in controls_ matches its index in the
    // template. nameUnlabelledControls and the test seams rely on that.
    for (size_t i = 0; i < tmpl_.controlCount; ++i) addControl(tmpl_.controls[i], font);
    // Frames lie behind the controls they surround.
    for (auto& control : controls_)
        if (control->kind == ControlKind::GroupBox) control->widget->lower();
    // This runs after every control exists, because a label may come later in the template than
    // the box it names.
    nameUnlabelledControls();
    // The filter on the dialog itself sends its mouse events to PreTranslateMessage, just as the
    // filter that addControl installs does for each control.
    installEventFilter(this);
}

// A box, a list or a bar says nothing of what it is for: a screen reader
// names it after the text that stands before it on its row ("File Name"
// before the file name box). One with no such text takes the title the
// template gives it, without the number the resource editor adds
// ("Progress1" is a progress bar's "Progress").
void DialogWindow::nameUnlabelledControls() {
    for (size_t i = 0; i < tmpl_.controlCount; ++i) {
        const DialogControl& c = tmpl_.controls[i];
        const ControlKind kind = controls_[i]->kind;
        if (kind != ControlKind::Edit && kind != ControlKind::ComboBox && kind != ControlKind::Progress) continue;
        // The nearest control wholly to its left on its row.
        const DialogControl* before = nullptr;
        size_t beforeIndex = 0;
        for (size_t j = 0; j < tmpl_.controlCount; ++j) {
            const DialogControl& o = tmpl_.controls[j];
            if (j == i || controls_[j]->kind == ControlKind::GroupBox) continue;
            // Two controls share a row when their vertical spans overlap. For example, y 10 with
            // cy 12 and y 14 with cy 8 overlap from 14 to 22.
            const bool sameRow = o.y < c.y + c.cy && c.y < o.y + o.cy;
            // Of the controls ending at or before this one's left edge, the one whose right edge
            // lies furthest right wins. Group boxes were skipped above, since a frame surrounds
            // rather than names.
            if (sameRow && o.x + o.cx <= c.x && (!before || o.x + o.cx > before->x + before->cx)) {
                before = &o;
                beforeIndex = j;
            }
        }
        QWidget* widget = controls_[i]->widget;
        // Only a label with text gives the name. An icon static, an empty label or a control of
        // another kind falls through to the template's title.
        auto* label = before ? qobject_cast<QLabel*>(controls_[beforeIndex]->widget.data()) : nullptr;
        if (label && !label->text().isEmpty()) {
            // setBuddy also lets the label's mnemonic move the focus to the box.
            label->setBuddy(widget);
            widget->setAccessibleName(label->text());
            continue;
        }
        QString title = FromAnsi(c.text);
        while (!title.isEmpty() && title.back().isDigit()) title.chop(1);
        if (!title.isEmpty()) widget->setAccessibleName(title);
    }
}

HWND DialogWindow::addControl(const DialogControl& c, const QFont& font) {
    auto hwnd = std::make_unique<HWND__>();
    hwnd->kind = kindOf(c);
    hwnd->id = c.id;
    hwnd->style = c.style;
    hwnd->dialog = this;
    const QRect rect = MapDialogRect(c.x, c.y, c.cx, c.cy);
    QWidget* widget = nullptr;
    const QString text = FromAnsi(c.text);
    // The lambdas below capture this raw pointer. It stays valid while the window lives, because
    // controls_ owns the HWND__ and the connections belong to widgets of this window.
    HWND raw = hwnd.get();
    switch (hwnd->kind) {
        case ControlKind::Edit: {
            auto* edit = new QLineEdit(this);
            edit->setText(text);
            widget = edit;
            break;
        }
        case ControlKind::PushButton: {
            // A button that shows a picture does not draw its text.
            const bool picture = (c.style & (BS_BITMAP | BS_ICON)) != 0;
            QPushButton* button = picture ? new PictureButton(this) : new QPushButton(this);
            // Auto-default and default are turned off so that Qt never clicks a button on Enter by
            // itself; keyPressEvent decides what Enter does.
            button->setAutoDefault(false);
            button->setDefault(false);
            if (!picture) button->setText(text);
            const int id = c.id;
            connect(button, &QPushButton::clicked, this, [this, id, raw] {
                // wParam carries the id in its low word and BN_CLICKED in its high word; lParam
                // carries the button's handle.
                if (Deliver(WM_COMMAND, MAKELPARAM(id, BN_CLICKED), (LPARAM)raw)) return;
                // What the dialog's own map does with the two commands every
                // dialog knows, when the program's map does not take them.
                if (id == IDOK)
                    CallOnOK(*owner_);
                else if (id == IDCANCEL)
                    CallOnCancel(*owner_);
            });
            widget = button;
            break;
        }
        case ControlKind::GroupBox: {
            auto* frame = new QGroupBox(text, this);
            frame->setFocusPolicy(Qt::NoFocus);
            widget = frame;
            break;
        }
        case ControlKind::Static: {
            auto* label = new QLabel(this);
            if ((c.style & 0x1F) == SS_ICON) {
                bool found = false;
                // A 32-pixel image is asked for, but the group may hold none of that size, and
                // then the largest comes back and is scaled below.
                QPixmap icon = IconResource(c.imageId, 32, &found);
                // Drawn at the system's icon size, as an icon static is.
                if (found) label->setPixmap(icon.width() == 32 ? icon : icon.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation));
                label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            } else {
                label->setText(text);
                label->setTextFormat(Qt::PlainText);
                label->setAlignment(staticAlignment(c.style));
            }
            widget = label;
            break;
        }
        case ControlKind::ComboBox: {
            auto* combo = new QComboBox(this);
            combo->setEditable(false);
            combo->setInsertPolicy(QComboBox::InsertAtBottom);
            const int id = c.id;
            // activated fires only on the user's pick, not on setCurrentIndex, so changes made by
            // the program send no CBN_SELCHANGE.
            connect(combo, QOverload<int>::of(&QComboBox::activated), this,
                    [this, id, raw] { Deliver(WM_COMMAND, MAKELPARAM(id, CBN_SELCHANGE), (LPARAM)raw); });
            widget = combo;
            break;
        }
        case ControlKind::Progress: {
            auto* bar = new QProgressBar(this);
            bar->setTextVisible(false);
            // The range starts at 0 to 100 with position 0 until the program sets others.
            bar->setRange(0, 100);
            bar->setValue(0);
            widget = bar;
            break;
        }
        case ControlKind::Animation: widget = new AnimationWidget(this); break;
        default: widget = new QWidget(this); break;
    }
    widget->setFont(font);
    if (hwnd->kind == ControlKind::ComboBox) {
        // The template's height is that of the dropped list; the closed box
        // has the height of one line.
        const int height = std::max(widget->sizeHint().height(), MapDialogRect(0, 0, 0, 12).height());
        widget->setGeometry(rect.x(), rect.y(), rect.width(), height);
    } else {
        widget->setGeometry(rect);
    }
    // A control without WS_TABSTOP is skipped by Tab but still takes the focus on a click. Widgets
    // that take no focus at all stay that way.
    if (!(c.style & WS_TABSTOP) && widget->focusPolicy() != Qt::NoFocus) widget->setFocusPolicy(Qt::ClickFocus);
    if (c.style & WS_DISABLED) widget->setEnabled(false);
    // A control without WS_VISIBLE is hidden but still exists and can be found by its id.
    widget->setVisible((c.style & WS_VISIBLE) != 0);
    // Mouse events on the control reach PreTranslateMessage with the control's own handle.
    widget->installEventFilter(this);
    hwnd->widget = widget;
    controls_.push_back(std::move(hwnd));
    return raw;
}

// The first control with the id wins, so a later control with a duplicate id cannot be reached
// through it.
HWND DialogWindow::Control(int id) {
    for (auto& control : controls_)
        if (control->id == id) return control.get();
    return nullptr;
}

bool DialogWindow::Deliver(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    // A window without an owner takes no message. result may be null.
    if (!owner_) return false;
    return owner_->OnCmdMsgMap(message, wParam, lParam, result) != FALSE;
}

void DialogWindow::StartTimer(UINT_PTR id, UINT elapse) {
    // operator[] makes an empty entry for a new id, so each id gets one timer that is reused.
    // Starting an id again restarts its interval at the new elapse.
    QTimer*& timer = timers_[id];
    if (!timer) {
        timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this, id] { Deliver(WM_TIMER, id, 0); });
    }
    timer->start((int)elapse);
}

bool DialogWindow::StopTimer(UINT_PTR id) {
    auto it = timers_.find(id);
    // Gives false for an unknown id or a timer that is already stopped.
    if (it == timers_.end() || !it->second->isActive()) return false;
    it->second->stop();
    return true;
}

bool DialogWindow::TimerRunning(UINT_PTR id) const {
    auto it = timers_.find(id);
    return it != timers_.end() && it->second->isActive();
}

void DialogWindow::End(int result) {
    // ended_ is set before QDialog::done, so a closeEvent that follows accepts the close instead
    // of turning it into Cancel. The base class's done is called directly because this class's own
    // done does nothing.
    ended_ = true;
    result_ = result;
    for (auto& [id, timer] : timers_) timer->stop();
    QDialog::done(result);
}

void DialogWindow::done(int) {
    // Only EndDialog ends the dialog; Qt's own ways to close it go through
    // OnOK and OnCancel.
}

// Qt's accept and reject go to OnOK and OnCancel, which decide whether EndDialog ends the dialog.
void DialogWindow::accept() { CallOnOK(*owner_); }
void DialogWindow::reject() { CallOnCancel(*owner_); }

void DialogWindow::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Enter clicks the push button that has the focus; elsewhere it is IDOK.
            if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
                button->click();
            } else {
                CallOnOK(*owner_);
            }
            return;
        case Qt::Key_Escape: CallOnCancel(*owner_); return;
        case Qt::Key_F1: {
            // iCtrlId stays 0 when the focus is on no template control.
            HELPINFO info{};
            info.cbSize = sizeof info;
            QWidget* focus = focusWidget();
            for (auto& control : controls_)
                if (control->widget == focus) info.iCtrlId = control->id;
            Deliver(WM_HELP, 0, (LPARAM)&info);
            return;
        }
        default: QDialog::keyPressEvent(event);
    }
}

void DialogWindow::closeEvent(QCloseEvent* event) {
    // A dialog that End has finished closes. Otherwise the close is ignored and OnCancel decides
    // whether it ends.
    if (ended_) {
        event->accept();
        return;
    }
    event->ignore();
    // The window manager's close is the dialog's Cancel.
    CallOnCancel(*owner_);
}

void DialogWindow::contextMenuEvent(QContextMenuEvent* event) {
    bool any = false;
    // Only items that are not separators count, so a menu made only of separators shows nothing.
    for (const auto& item : menu_.items) any |= !(item.flags & MF_SEPARATOR);
    if (!any) return;
    QMenu menu(this);
    for (const auto& item : menu_.items) {
        if (item.flags & MF_SEPARATOR) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(FromAnsi(item.text.c_str()));
        const UINT_PTR id = item.id;
        connect(action, &QAction::triggered, this, [this, id] {
            // The program's map sees the command first; the dialog's default handler runs only
            // when the map does not take it.
            if (!Deliver(WM_SYSCOMMAND, id, 0)) CallDefaultSysCommand(*owner_, (UINT)id);
        });
    }
    // exec blocks until the menu closes, so triggered fires while the menu and its connections
    // still exist.
    menu.exec(event->globalPos());
}

namespace {
// The painter of the paint event in progress, handed to drawing calls through CurrentPainter while
// WM_PAINT runs; nullptr outside of one.
QPainter* g_paintPainter = nullptr;
}

QPainter* CurrentPainter() { return g_paintPainter; }

void DialogWindow::paintEvent(QPaintEvent* event) {
    // The base class paints first, so the program's WM_PAINT draws on top of the dialog's
    // background.
    QDialog::paintEvent(event);
    QPainter painter(this);
    // The painter is saved and restored, so a nested paint event leaves the outer painter in
    // place.
    QPainter* previous = g_paintPainter;
    g_paintPainter = &painter;
    Deliver(WM_PAINT, 0, 0);
    g_paintPainter = previous;
}

bool DialogWindow::eventFilter(QObject* watched, QEvent* event) {
    UINT message = 0;
    switch (event->type()) {
        case QEvent::MouseMove: message = WM_MOUSEMOVE; break;
        case QEvent::MouseButtonPress:
            // Only the left button maps to a message; other buttons and other events pass through
            // untouched.
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) message = WM_LBUTTONDOWN;
            break;
        case QEvent::MouseButtonRelease:
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) message = WM_LBUTTONUP;
            break;
        default: break;
    }
    if (message && owner_) {
        MSG msg{};
        msg.message = message;
        // The message is addressed to the dialog's handle unless the watched object is one of its
        // controls.
        msg.hwnd = &self_;
        for (auto& control : controls_)
            if (control->widget == watched) msg.hwnd = control.get();
        // The cast holds because message is set only for the mouse event types above.
        auto* mouse = static_cast<QMouseEvent*>(event);
        msg.pt = {mouse->globalPosition().toPoint().x(), mouse->globalPosition().toPoint().y()};
        // When PreTranslateMessage returns true, the event is consumed and never reaches the
        // widget.
        if (owner_->PreTranslateMessage(&msg)) return true;
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace qtfw
