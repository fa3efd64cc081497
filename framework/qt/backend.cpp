// The Qt backend's set-up: InstallQtBackend, the courier that carries calls
// from other threads to the UI thread (PostMessageA, PostQuitMessage and a
// worker's box ride on it), and the wait pump of the UI thread.
#include "framework/qt/qt_backend.h"

#include "platform/backend.h"
#include "platform/instance.h"

#include <QApplication>
#include <QEvent>
#include <QMetaObject>
#include <QThread>

#include <mutex>
#include <vector>

namespace {

// Carries calls from other threads to the UI thread. The calls wait in our
// own queue under a std::mutex, so that the hand-over is one the thread
// sanitizer sees (Qt's event queue is not instrumented); Qt's event only
// wakes the UI thread to run them.
class Courier : public QObject {
public:
    void Post(std::function<void()> call) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            calls_.push_back(std::move(call));
        }
        QCoreApplication::postEvent(this, new QEvent(QEvent::User));
    }

protected:
    void customEvent(QEvent*) override {
        std::vector<std::function<void()>> calls;
        {
            std::lock_guard<std::mutex> guard(lock_);
            calls.swap(calls_);
        }
        for (auto& call : calls) call();
    }

private:
    std::mutex lock_;
    std::vector<std::function<void()>> calls_;
};

// Made on the UI thread, by InstallQtBackend, before any other thread can
// post; it lives as long as the process.
Courier* courier() {
    static Courier* made = new Courier;
    return made;
}

// Waiting for a worker, the dialogs' controls take no input but a worker's
// box, a window of the dialog's own, still shows and answers. The controls
// are disabled one by one: a disabled dialog would disable that box too.
void waitPump(platform::WaitPhase phase) {
    static std::vector<QPointer<QWidget>> disabled;
    switch (phase) {
        case platform::WaitPhase::Start:
            for (qtfw::DialogWindow* window : qtfw::OpenDialogs())
                for (const auto& control : window->Controls()) {
                    QWidget* widget = control->widget;
                    if (widget && widget != window && widget->isEnabled()) {
                        widget->setEnabled(false);
                        disabled.push_back(widget);
                    }
                }
            break;
        case platform::WaitPhase::Pump: QApplication::processEvents(QEventLoop::AllEvents, 10); break;
        case platform::WaitPhase::End:
            for (auto& widget : disabled)
                if (widget) widget->setEnabled(true);
            disabled.clear();
            break;
    }
}

}  // namespace

void qtfw::OnUiThread(std::function<void()> call) {
    if (!qApp) return;
    if (QThread::currentThread() == qApp->thread())
        call();
    else
        courier()->Post(std::move(call));
}

void PostQuitMessage(int nExitCode) {
    if (qApp) QMetaObject::invokeMethod(qApp, [nExitCode] { qApp->exit(nExitCode); }, Qt::QueuedConnection);
}

BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    if (!hWnd || !hWnd->dialog) return FALSE;
    QPointer<QWidget> alive = hWnd->widget;
    qtfw::DialogWindow* dialog = hWnd->dialog;
    qtfw::OnUiThread([alive, dialog, Msg, wParam, lParam] {
        // WM_NULL only wakes the loop; a window gone meanwhile gets nothing.
        if (alive && Msg != WM_NULL) dialog->Deliver(Msg, wParam, lParam);
    });
    return TRUE;
}

void qtfw::InstallQtBackend() {
    courier();
    platform::SetMessageBoxHandler(ShowMessageBox);
    platform::SetWaitPump(waitPump);
    platform::SetActivateHandler(ActivateFromOtherInstance);
}
