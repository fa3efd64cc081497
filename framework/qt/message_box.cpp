// Message boxes on Qt: the box set up from the Win32 type (buttons, icon),
// the UI thread's boxes, which wait for their answer, and a worker's box,
// which the UI thread shows and leaves to its event loop.
#include "framework/qt/qt_backend.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QThread>

#include <algorithm>
#include <future>
#include <memory>

namespace {

// The answer of a box nobody can answer: a question is declined, never
// taken as a Yes.
int unanswered(UINT type) { return (type & MB_TYPEMASK) == MB_YESNO ? IDNO : IDOK; }

// A box breaks its text only where the text does, as long as its longest
// line fits well on the screen; Qt's own wrapping would break a sentence of
// one line after a few words.
void keepLines(QMessageBox& box) {
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    if (!label) return;
    const QScreen* screen = box.screen() ? box.screen() : QGuiApplication::primaryScreen();
    const int room = screen ? screen->availableGeometry().width() * 5 / 8 : 640;
    QFontMetrics metrics(label->font());
    int widest = 0;
    for (const QString& line : box.text().split('\n')) widest = std::max(widest, metrics.horizontalAdvance(line));
    // Qt decides on wrapping as the box is shown; a label that needs the
    // width of its longest line gets it.
    label->setMinimumWidth(std::min(widest + 1, room));
}

void setUpBox(QMessageBox& box, const std::string& text, const std::string& caption, UINT type) {
    box.setWindowTitle(qtfw::FromAnsi(caption.c_str()));
    box.setTextFormat(Qt::PlainText);
    box.setText(qtfw::FromAnsi(text.c_str()));
    keepLines(box);
    switch (type & MB_ICONMASK) {
        case MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
        case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
        case MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
        case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
        default: break;
    }
    switch (type & MB_TYPEMASK) {
        case MB_YESNO: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
        case MB_OKCANCEL: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
        default: box.setStandardButtons(QMessageBox::Ok); break;
    }
}

int answerOf(const QMessageBox& box, UINT type) {
    switch (box.standardButton(box.clickedButton())) {
        case QMessageBox::Yes: return IDYES;
        case QMessageBox::No: return IDNO;
        case QMessageBox::Cancel: return IDCANCEL;
        default: return unanswered(type);
    }
}

// A box of the dialog's thread: its caller waits for the answer.
int showBox(HWND owner, const std::string& text, const std::string& caption, UINT type) {
    QWidget* parent = owner && owner->widget ? owner->widget->window() : nullptr;
    QMessageBox box(parent);
    setUpBox(box, text, caption, type);
    if (parent) {
        // QMessageBox's own setWindowModality makes a window-modal box a
        // sheet, which a Wayland compositor shows with no title bar: the
        // box stays a dialog, modal to its window all the same.
        static_cast<QWidget&>(box).setWindowModality(Qt::WindowModal);
        box.exec();
    } else {
        // A box without an owner blocks only whoever asked, not the dialog.
        box.setWindowModality(Qt::NonModal);
        QEventLoop loop;
        QObject::connect(&box, &QMessageBox::finished, &loop, &QEventLoop::quit);
        box.show();
        loop.exec();
    }
    return answerOf(box, type);
}

// A worker's box: shown by the dialog's thread and left to the event loop,
// which hands the answer to the waiting worker. No loop of its own runs on
// the dialog's thread, so whatever that thread does meanwhile (Quit waiting
// for this very worker) never stands between the box and its answer. It
// belongs to the main dialog without being modal to it: a window outside the
// modal dialog's family would take no input at all while the dialog runs.
void showWorkerBox(const std::string& text, const std::string& caption, UINT type,
                   std::shared_ptr<std::promise<int>> answer) {
    const auto& open = qtfw::OpenDialogs();
    auto* box = new QMessageBox(open.empty() ? nullptr : open.front());
    setUpBox(*box, text, caption, type);
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    auto answered = std::make_shared<bool>(false);
    QObject::connect(box, &QMessageBox::finished, box, [box, type, answer, answered] {
        if (!*answered) answer->set_value(answerOf(*box, type));
        *answered = true;
    });
    // Gone with its dialog before anyone answered: the worker is not left waiting.
    QObject::connect(box, &QObject::destroyed, [type, answer, answered] {
        if (!*answered) answer->set_value(unanswered(type));
        *answered = true;
    });
    box->show();
}

}  // namespace

int qtfw::ShowMessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type) {
    if (!qApp) return unanswered(type);
    if (QThread::currentThread() == qApp->thread()) return showBox(owner, text, caption, type);
    // A worker's box is shown by the UI thread; the worker waits for it.
    auto answer = std::make_shared<std::promise<int>>();
    std::future<int> shown = answer->get_future();
    OnUiThread([=] { showWorkerBox(text, caption, type, answer); });
    return shown.get();
}
