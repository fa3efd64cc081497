// The framework on Qt, on a dialog of its own: message maps, timers under a
// real message box, the animation control.
#include "framework/afxwin.h"
#include "framework/avi.h"
#include "framework/qt/qt_backend.h"
#include "framework/testing.h"
#include "platform/resources.h"
#include "res/resource.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Runs show while a timer looks once at the modal box it raises; look reads
// the box and answers it. Whether a box was seen.
bool WhileABoxIsUp(const std::function<void()>& show, const std::function<void(QMessageBox&)>& look) {
    // seen is the result and also a latch: once look has run, later ticks return early, so look
    // runs at most once even while the box is still closing.
    bool seen = false;
    // closer lives in this frame and its slot captures locals by reference, so it is stopped
    // before the function returns.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        // The active modal widget is polled every 5 ms; a modal widget that is not a QMessageBox
        // casts to null and the tick is skipped.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || seen) return;
        seen = true;
        look(*box);
    });
    // The timer starts before show because show blocks inside the box's own event loop, and the
    // ticks have to fire from within that nested loop.
    closer.start(5);
    // If show raises no box, it returns without a tick having seen one, and seen stays false;
    // callers assert on it.
    show();
    closer.stop();
    return seen;
}

// The resource id of the probe dialog; SetUp registers the template under it so that the CDialog
// constructor below can name it.
constexpr WORD kProbeDialog = 0x7A00;
// The template, both message maps and the tests all share these control ids; the help case expects
// 503 because F1 is pressed on kCombo.
constexpr int kButtonA = 501, kButtonB = 502, kCombo = 503, kAnimation = 504;

// Four visible child controls in dialog units: two push buttons, a drop-down list combo box and an
// animation control.
const DialogControl kProbeControls[] = {
    {kButtonA, "BUTTON", "A", 0, 10, 10, 50, 14, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0},
    {kButtonB, "BUTTON", "B", 0, 70, 10, 50, 14, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0},
    {kCombo, "COMBOBOX", "", 0, 130, 10, 60, 60, WS_CHILD | WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST, 0},
    {kAnimation, "SysAnimate32", "", 0, 10, 40, 264, 30, WS_CHILD | WS_VISIBLE | ACS_CENTER | ACS_TRANSPARENT, 0},
};

// The fields follow DialogTemplate's order; the control count comes from the array itself, so
// adding a control needs no second edit.
const DialogTemplate kProbeTemplate = {
    kProbeDialog,
    true,
    "Probe",
    0,
    0,
    282,
    90,
    WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SETFONT,
    0,
    {"MS Shell Dlg", 8, 0, 0, 1},
    kProbeControls,
    sizeof kProbeControls / sizeof kProbeControls[0],
};

// The template struct's own bytes are handed to the resource table as an RT_DIALOG entry; SetUp
// adds this one entry and TearDown removes it.
const platform::ResourceEntry kProbeResource[] = {
    {RT_DIALOG, kProbeDialog, 0x0409, reinterpret_cast<const BYTE*>(&kProbeTemplate), (DWORD)sizeof kProbeTemplate},
};

// Records which handler each message reached.
class ProbeDlg : public CDialog {
public:
    // Constructing the dialog creates no window; it only gets one through fwtest::Open, as the
    // never-opened dialog in the misuse test shows.
    ProbeDlg() : CDialog(kProbeDialog) {}

    // Each handler appends one string, so a test can compare the whole sequence of handlers
    // reached, in order.
    std::vector<std::string> calls;
    // An optional hook, run after the timer call is recorded; the timer test uses it to count
    // ticks.
    std::function<void(UINT_PTR)> onTimer;
    // Bound to the kAnimation control by DoDataExchange; the animation test drives it through this
    // member.
    CAnimateCtrl m_animation;
    CComboBox m_combo;

protected:
    // The base exchange runs first, then both members are bound to their controls by id.
    void DoDataExchange(CDataExchange* pDX) override {
        CDialog::DoDataExchange(pDX);
        DDX_Control(pDX, kAnimation, m_animation);
        DDX_Control(pDX, kCombo, m_combo);
    }
    void OnA() { calls.push_back("A"); }
    void OnB() { calls.push_back("B"); }
    void OnSelchange() { calls.push_back("selchange"); }
    void OnEditchange() { calls.push_back("editchange"); }
    // nID is recorded in decimal, so a wParam of 0x10 shows up as "syscommand 16".
    void OnSysCommand(UINT nID, LPARAM) { calls.push_back("syscommand " + std::to_string(nID)); }
    void OnTimer(UINT_PTR nIDEvent) {
        calls.push_back("timer " + std::to_string(nIDEvent));
        if (onTimer) onTimer(nIDEvent);
    }
    // info may be null, in which case -1 is recorded; it returns TRUE, which the map test reads
    // back through the result pointer.
    BOOL OnHelpInfo(HELPINFO* info) {
        calls.push_back("help " + std::to_string(info ? info->iCtrlId : -1));
        return TRUE;
    }
    // Returns the dialog's own address as the cursor handle, a value the map test can compare
    // result against.
    HCURSOR OnQueryDragIcon() {
        calls.push_back("dragicon");
        return reinterpret_cast<HCURSOR>(this);
    }

    DECLARE_MESSAGE_MAP()
};

// For WM_COMMAND an entry matches only if both the control id and the notification code match; the
// other entries match on the message alone.
BEGIN_MESSAGE_MAP(ProbeDlg, CDialog)
ON_BN_CLICKED(kButtonA, ProbeDlg::OnA)
ON_BN_CLICKED(kButtonB, ProbeDlg::OnB)
ON_CBN_SELCHANGE(kCombo, ProbeDlg::OnSelchange)
ON_CBN_EDITCHANGE(kCombo, ProbeDlg::OnEditchange)
ON_WM_SYSCOMMAND()
ON_WM_TIMER()
ON_WM_HELPINFO()
ON_WM_QUERYDRAGICON()
END_MESSAGE_MAP()

// Its own entry for B comes before the base's; A still reaches the base's.
class DerivedDlg : public ProbeDlg {
protected:
    // Takes over B for this class only; the map test shows the derived entry is found before the
    // base's, and unmatched ids fall through to ProbeDlg.
    void OnOwnB() { calls.push_back("own B"); }
    DECLARE_MESSAGE_MAP()
};

// Naming ProbeDlg as the base is what lets A and the other messages fall through to ProbeDlg's
// entries.
BEGIN_MESSAGE_MAP(DerivedDlg, ProbeDlg)
ON_BN_CLICKED(kButtonB, DerivedDlg::OnOwnB)
END_MESSAGE_MAP()

class FrameworkDialog : public ::testing::Test {
protected:
    // Registers the probe template before each test, because every ProbeDlg constructed in a test
    // refers to it.
    void SetUp() override { platform::RegisterResources(kProbeResource, 1); }
    // Undoes SetUp and resets the global state a test may have changed: the modal handler and the
    // installed backend.
    void TearDown() override {
        platform::RemoveResources(kProbeResource, 1);
        fwtest::SetModalHandler(nullptr);
        qtfw::InstallQtBackend();
    }

    // Runs the event loop until done says so; false if it never does.
    static bool PumpUntil(const std::function<bool()>& done, int limitMs = 20000) {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > limitMs) return false;
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return true;
    }
};

TEST_F(FrameworkDialog, MessageMapFindsHandlerByMessageCodeAndId) {
    // Each case gives a message, its wParam, whether the map should claim it, and the string each
    // class is expected to record.
    struct Case {
        UINT message;
        WPARAM wParam;
        bool handled;
        const char* call;  // for the base class, then for the derived one
        const char* derivedCall;
    };
    // Used only by the WM_HELP case, whose lParam points at it; iCtrlId 1003 becomes "help 1003".
    HELPINFO help{};
    help.iCtrlId = 1003;
    // For WM_COMMAND, MAKELPARAM puts the control id in the low word and the notification code in
    // the high word.
    const Case cases[] = {
        {WM_COMMAND, MAKELPARAM(kButtonA, BN_CLICKED), true, "A", "A"},
        {WM_COMMAND, MAKELPARAM(kButtonB, BN_CLICKED), true, "B", "own B"},
        {WM_COMMAND, MAKELPARAM(kCombo, CBN_SELCHANGE), true, "selchange", "selchange"},
        {WM_COMMAND, MAKELPARAM(kCombo, CBN_EDITCHANGE), true, "editchange", "editchange"},
        // The right id with another code, or the right code with another id: nobody.
        {WM_COMMAND, MAKELPARAM(kButtonA, CBN_SELCHANGE), false, "", ""},
        {WM_COMMAND, MAKELPARAM(kCombo, BN_CLICKED), false, "", ""},
        {WM_COMMAND, MAKELPARAM(999, BN_CLICKED), false, "", ""},
        {WM_SYSCOMMAND, 0x10, true, "syscommand 16", "syscommand 16"},
        {WM_SYSCOMMAND, 0xF060, true, "syscommand 61536", "syscommand 61536"},
        {WM_TIMER, 7, true, "timer 7", "timer 7"},
        {WM_HELP, 0, true, "help 1003", "help 1003"},
        {WM_QUERYDRAGICON, 0, true, "dragicon", "dragicon"},
        {WM_PAINT, 0, false, "", ""},
    };
    for (const Case& c : cases) {
        // Fresh dialogs for each case, so calls holds only what this message produced.
        ProbeDlg base;
        DerivedDlg derived;
        // Only WM_HELP carries a pointer; every other message gets 0.
        const LPARAM lParam = c.message == WM_HELP ? (LPARAM)&help : 0;
        // Starts at -1 so an untouched result would show; only the help and drag-icon cases check
        // it.
        LRESULT result = -1;
        EXPECT_EQ(base.OnCmdMsgMap(c.message, c.wParam, lParam, &result) != FALSE, c.handled) << c.call;
        // The derived dialog is given a null result pointer, which its map has to accept.
        EXPECT_EQ(derived.OnCmdMsgMap(c.message, c.wParam, lParam, nullptr) != FALSE, c.handled) << c.call;
        // An unclaimed message must also leave calls empty, not just return FALSE.
        EXPECT_EQ(base.calls, c.handled ? std::vector<std::string>{c.call} : std::vector<std::string>{});
        EXPECT_EQ(derived.calls, c.handled ? std::vector<std::string>{c.derivedCall} : std::vector<std::string>{});
        if (c.message == WM_HELP) {
            EXPECT_EQ(result, TRUE);
        }
        if (c.message == WM_QUERYDRAGICON) {
            // OnQueryDragIcon returned base's address as the cursor handle, so that is the
            // expected result.
            EXPECT_EQ(result, (LRESULT)&base);
        }
    }
}

// The same handlers as the map test, but reached through the Qt widgets by the fwtest helpers.
TEST_F(FrameworkDialog, ControlsReachTheirHandlersThroughQt) {
    DerivedDlg dialog;
    // Strings are added only after the dialog is open, because m_combo has no control until then.
    ASSERT_TRUE(fwtest::Open(dialog));
    dialog.m_combo.AddString("F");
    dialog.m_combo.AddString("E");
    fwtest::Click(dialog, kButtonA);
    fwtest::Click(dialog, kButtonB);
    fwtest::Select(dialog, kCombo, 1);
    // F1 pressed with kCombo as the target reaches OnHelpInfo with control id 503.
    fwtest::Press(dialog, fwtest::Key::F1, kCombo);
    fwtest::SystemCommand(dialog, 0x20);
    // B reaches the derived handler; the entries come in the same order as the actions above.
    EXPECT_EQ(dialog.calls, (std::vector<std::string>{"A", "own B", "selchange", "help 503", "syscommand 32"}));
    EXPECT_EQ(dialog.m_combo.GetCurSel(), 1);
    fwtest::Close(dialog);
}

// A call the framework cannot carry out returns as it always has, and in a
// debug build says so on standard error; a call it can carry out is quiet.
TEST_F(FrameworkDialog, MisusesAreLoudInDebugBuilds) {
#if defined(NDEBUG)
    // In a release build no diagnostics are expected, so every case must leave stderr empty.
    constexpr bool kLoud = false;
#else
    constexpr bool kLoud = true;
#endif
    ProbeDlg open;
    ASSERT_TRUE(fwtest::Open(open));
    ProbeDlg closed;  // never opened: no window
    // Never passed to DDX_Control, so SetPos on it is a misuse that returns 0.
    CProgressCtrl unbound;
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* said;  // nullptr: nothing to say
    };
    // Each case pairs a call with a fragment expected on stderr; nullptr marks a valid call that
    // has to stay silent.
    const Case cases[] = {
        {"an id no control has",
         [&] { EXPECT_EQ(open.GetDlgItem(9999), nullptr); },
         "GetDlgItem: the dialog has no control of id 9999"},
        {"text for an id no control has",
         [&] { open.SetDlgItemText(9998, "x"); },
         "no control of id 9998"},
        {"a control member never bound",
         [&] { EXPECT_EQ(unbound.SetPos(5), 0); },
         "CProgressCtrl::SetPos on a control member that is not bound"},
        {"a call on a dialog that has no window",
         [&] { EXPECT_FALSE(closed.EnableWindow(FALSE)); },
         "EnableWindow on a CWnd that has no window"},
        {"an item of a dialog that has no window",
         [&] { EXPECT_EQ(closed.GetDlgItem(kButtonA), nullptr); },
         "GetDlgItem(501) on a CWnd that has no window"},
        {"an id that is there", [&] { EXPECT_NE(open.GetDlgItem(kButtonA), nullptr); }, nullptr},
        {"a bound member", [&] { EXPECT_EQ(open.m_combo.GetCount(), 0); }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::testing::internal::CaptureStderr();
        // Only this call runs while stderr is captured, so nothing else can satisfy or break the
        // check.
        c.call();
        const std::string said = ::testing::internal::GetCapturedStderr();
        // A substring match, so the diagnostic may carry more text around the fragment.
        if (kLoud && c.said) {
            EXPECT_NE(said.find(c.said), std::string::npos) << said;
        } else {
            EXPECT_EQ(said, "");
        }
    }
    fwtest::Close(open);
}

TEST_F(FrameworkDialog, TimersTickUnderARealMessageBoxUntilKilled) {
    ProbeDlg dialog;
    ASSERT_TRUE(fwtest::Open(dialog));
    // ticks count every tick of each timer; underBox counts only the ticks that came while a
    // QMessageBox was the active modal widget.
    int underBox7 = 0, underBox9 = 0, ticks7 = 0, ticks9 = 0;
    dialog.onTimer = [&](UINT_PTR id) {
        const bool boxUp = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr;
        (id == 7 ? ticks7 : ticks9)++;
        if (boxUp) (id == 7 ? underBox7 : underBox9)++;
    };
    // On success SetTimer returns the id it was given.
    EXPECT_EQ(dialog.SetTimer(7, 10, nullptr), 7u);
    EXPECT_EQ(dialog.SetTimer(9, 15, nullptr), 9u);
    EXPECT_TRUE(fwtest::TimerRunning(dialog, 7));

    // Closes the box once both timers have ticked under it; the time limit
    // only ends a test that would otherwise hang.
    QElapsedTimer clock;
    // The clock starts just before the box, so the 20 s limit measures only how long the box stays
    // up.
    clock.start();
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // OK is clicked once timer 7 has ticked three times and timer 9 twice under the box; at 10
        // ms and 15 ms intervals that takes about 30 ms.
        if (box && ((underBox7 >= 3 && underBox9 >= 2) || clock.elapsed() > 20000)) box->button(QMessageBox::Ok)->click();
    });
    closer.start(5);
    // MessageBox blocks in a nested event loop; what is under test is that the timers still reach
    // OnTimer while it runs.
    const int answer = dialog.MessageBox("Timers run under this box.", "Message", MB_OK | MB_ICONINFORMATION);
    closer.stop();
    EXPECT_EQ(answer, IDOK);
    EXPECT_GE(underBox7, 3);
    EXPECT_GE(underBox9, 2);

    EXPECT_TRUE(dialog.KillTimer(7));
    // Killing the same id a second time fails because that timer no longer exists.
    EXPECT_FALSE(dialog.KillTimer(7));
    EXPECT_FALSE(fwtest::TimerRunning(dialog, 7));
    EXPECT_TRUE(fwtest::TimerRunning(dialog, 9));
    // Timer 9 goes on ticking; 7 stays silent all the while.
    const int killedAt = ticks7, nineAt = ticks9;
    // While timer 9 ticks five more times, timer 7 would have ticked several times had it still
    // been live.
    EXPECT_TRUE(PumpUntil([&] { return ticks9 >= nineAt + 5; }));
    EXPECT_EQ(ticks7, killedAt);
    EXPECT_TRUE(dialog.KillTimer(9));
    fwtest::Close(dialog);
}

TEST_F(FrameworkDialog, AnimationPlaysTheClipWithMagentaClear) {
    ProbeDlg dialog;
    ASSERT_TRUE(fwtest::Open(dialog));
    // An id with no clip behind it does not open.
    EXPECT_FALSE(dialog.m_animation.Open(9999));
    ASSERT_TRUE(dialog.m_animation.Open(IDR_AVI_BACKUP));
    fwtest::Animation state = fwtest::AnimationState(dialog, kAnimation);
    EXPECT_EQ(state.clip, (UINT)IDR_AVI_BACKUP);
    // The frame count and the interval come from the stored clip.
    EXPECT_EQ(state.frames, 17);
    EXPECT_EQ(state.intervalMs, 100);
    EXPECT_FALSE(state.playing);

    // The clip as stored: frame 0's corner is the magenta ground; some pixel
    // is not.
    HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCEA(IDR_AVI_BACKUP), "AVI");
    ASSERT_NE(found, nullptr);
    // The resource is decoded here, apart from the control, so the test knows what the control
    // ought to draw.
    const BYTE* bytes = static_cast<const BYTE*>(LockResource(LoadResource(nullptr, found)));
    const size_t size = SizeofResource(nullptr, found);
    AviClip clip;
    std::vector<std::vector<BYTE>> frames;
    ASSERT_TRUE(ReadAvi(bytes, size, &clip));
    ASSERT_TRUE(DecodeAviFrames(bytes, size, clip, &frames));
    const PaletteColor magenta{255, 0, 255};
    // The palette entry of frame 0's first pixel, its top-left corner, is the magenta ground.
    ASSERT_EQ(clip.palette[frames[0][0]], magenta);
    size_t drawn = 0;
    while (drawn < frames[0].size() && clip.palette[frames[0][drawn]] == magenta) ++drawn;
    // drawn is the first pixel, in row-major order, whose colour is not magenta; there has to be
    // one.
    ASSERT_LT(drawn, frames[0].size());

    // As the dialog shows it: the ground is the dialog's, the picture its own.
    const RECT r = fwtest::ControlRect(dialog, kAnimation);
    // The clip is centred in the control, offset by half the spare space; for a rect from 10 to
    // 274 and a clip 100 wide, left = 10 + 82 = 92.
    const int left = r.left + (r.right - r.left - clip.width) / 2;
    const int top = r.top + (r.bottom - r.top - clip.height) / 2;
    const QImage shot = dialog.m_hWnd->widget->grab().toImage();
    // A pixel near the dialog's bottom-left edge, outside every control, serves as the dialog's
    // background colour.
    const QRgb background = shot.pixel(2, shot.height() - 3);
    // Magenta is not painted, so the clip's corner shows the dialog background instead.
    EXPECT_EQ(shot.pixel(left, top), background);
    EXPECT_NE(shot.pixel(left, top), qRgb(255, 0, 255));
    const PaletteColor c = clip.palette[frames[0][drawn]];
    // drawn becomes x = drawn % width and y = drawn / width inside the clip, offset by the clip's
    // origin.
    EXPECT_EQ(shot.pixel(left + (int)(drawn % clip.width), top + (int)(drawn / clip.width)), qRgb(c.r, c.g, c.b));

    // The check below expects play with these arguments to run on by itself and wrap from frame 16
    // back to an earlier frame.
    ASSERT_TRUE(dialog.m_animation.Play(0, 0xFFFF, (UINT)-1));
    EXPECT_TRUE(fwtest::AnimationState(dialog, kAnimation).playing);
    // It moves on by itself and goes round: past the last frame back to 0.
    bool sawLast = false;
    // Done once frame 16, the last of 17, has been seen and a later reading is below it, which
    // shows the wrap.
    EXPECT_TRUE(PumpUntil([&] {
        const int frame = fwtest::AnimationState(dialog, kAnimation).frame;
        sawLast |= frame == 16;
        return sawLast && frame < 16;
    }));
    EXPECT_TRUE(dialog.m_animation.Stop());
    // The frame at the moment of stopping; after pending events run, it must not have moved.
    const int stoppedAt = fwtest::AnimationState(dialog, kAnimation).frame;
    EXPECT_FALSE(fwtest::AnimationState(dialog, kAnimation).playing);
    QApplication::processEvents();
    EXPECT_EQ(fwtest::AnimationState(dialog, kAnimation).frame, stoppedAt);
    EXPECT_TRUE(dialog.m_animation.Close());
    // After Close the control reports no clip, as 0.
    EXPECT_EQ(fwtest::AnimationState(dialog, kAnimation).clip, 0u);
    fwtest::Close(dialog);
}

}  // namespace

namespace {

// The three forms of box the program shows, as Qt shows them: caption,
// icon, buttons, the answer, and each line of the text kept whole.
TEST_F(FrameworkDialog, MessageBoxesShowTheirFormAndAnswer) {
    ProbeDlg dialog;
    ASSERT_TRUE(fwtest::Open(dialog));
    struct Case {
        UINT type;
        const char* caption;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton press;
        int answer;
    };
    const Case cases[] = {
        {MB_YESNO | MB_ICONINFORMATION, "Message", QMessageBox::Information, QMessageBox::Yes | QMessageBox::No,
         QMessageBox::Yes, IDYES},
        {MB_YESNO | MB_ICONINFORMATION, "Message", QMessageBox::Information, QMessageBox::Yes | QMessageBox::No,
         QMessageBox::No, IDNO},
        {MB_OK | MB_ICONINFORMATION, "Message", QMessageBox::Information, QMessageBox::Ok, QMessageBox::Ok, IDOK},
        {MB_OK | MB_ICONERROR, "Error", QMessageBox::Critical, QMessageBox::Ok, QMessageBox::Ok, IDOK},
    };
    // The text has one explicit line break; the label check expects exactly 2 lines, so neither
    // half may wrap.
    const char* text = "Size of the data to be recovered is too large.\n"
                       "Check each capacity of a device and data, and execute the recovering again.";
    for (const Case& c : cases) {
        QString title;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        QWidget* parent = nullptr;
        int labelLines = 0;
        int answer = 0;
        // show runs MessageBox; look records what Qt built and then presses c.press, which ends
        // the box, so answer is set when show returns.
        const bool seen = WhileABoxIsUp([&] { answer = dialog.MessageBox(text, c.caption, c.type); },
                                        [&](QMessageBox& box) {
                                            title = box.windowTitle();
                                            icon = box.icon();
                                            buttons = box.standardButtons();
                                            parent = box.parentWidget();
                                            // The text label is found by the object name
                                            // QMessageBox gives it; if it is missing, labelLines
                                            // stays 0 and the check fails.
                                            auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
                                            // Lines are counted from the label's height; for a
                                            // height of 30 and a line spacing of 16, (30 + 2) / 16
                                            // = 2, and the +2 allows for a label slightly short of
                                            // two spacings.
                                            if (label)
                                                labelLines = (label->height() + 2) /
                                                             QFontMetrics(label->font()).lineSpacing();
                                            box.button(c.press)->click();
                                        });
        EXPECT_EQ(answer, c.answer);
        ASSERT_TRUE(seen);
        EXPECT_EQ(title, QString::fromUtf8(c.caption));
        EXPECT_EQ(icon, c.icon);
        EXPECT_EQ(buttons, c.buttons);
        // The box is parented to the dialog's own widget rather than shown without a parent.
        EXPECT_EQ(parent, dialog.m_hWnd->widget.data());
        EXPECT_EQ(labelLines, 2);
    }
    fwtest::Close(dialog);
}

}  // namespace

namespace {

// The interface language for one scope: the locale in LC_ALL, no LANGUAGE
// list over it; Qt's words follow it as the program's start-up loads them.
class InterfaceLanguage {
public:
    // Saves LC_ALL and LANGUAGE, with optional telling an unset variable apart from an empty one,
    // then sets the locale and clears LANGUAGE so that it cannot override the locale.
    explicit InterfaceLanguage(const char* locale) {
        for (const char* name : {"LC_ALL", "LANGUAGE"}) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        setenv("LC_ALL", locale, 1);
        unsetenv("LANGUAGE");
    }
    // Restores each variable, unsetting those that were unset, then reloads Qt's translations so
    // that later cases see the restored language.
    ~InterfaceLanguage() {
        for (const auto& [name, value] : saved_)
            if (value)
                setenv(name, value->c_str(), 1);
            else
                unsetenv(name);
        qtfw::InstallQtTranslations();
    }

private:
    // The names point at string literals in the constructor, so they stay valid for the object's
    // whole lifetime.
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// The boxes' buttons carry Qt's own words in the interface language, as the
// system's boxes do on Windows; the caption stays the program's.
TEST_F(FrameworkDialog, MessageBoxButtonsSpeakTheInterfaceLanguage) {
    // Qt's own Japanese catalogue supplies the expected button words, so they are not typed into
    // the cases by hand.
    QTranslator japanese;
    ASSERT_TRUE(japanese.load(QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        << "Qt's Japanese translation is missing (Debian package qt6-translations-l10n)";
    // The words as Qt's translation gives them for its standard buttons.
    auto ja = [&](const char* english) { return japanese.translate("QPlatformTheme", english).toStdString(); };
    // A catalogue that words these buttons differently fails here rather than in the cases below.
    ASSERT_EQ(ja("&Yes"), "はい(&Y)");
    ASSERT_EQ(ja("&No"), "いいえ(&N)");

    ProbeDlg dialog;
    ASSERT_TRUE(fwtest::Open(dialog));
    using Buttons = std::vector<std::pair<QMessageBox::StandardButton, std::string>>;
    struct Case {
        const char* locale;
        UINT type;
        const char* caption;
        Buttons buttons;
    };
    const Case cases[] = {
        {"ja_JP.UTF-8", MB_YESNO | MB_ICONINFORMATION, "Message",
         {{QMessageBox::Yes, ja("&Yes")}, {QMessageBox::No, ja("&No")}}},
        {"ja_JP.UTF-8", MB_OK | MB_ICONERROR, "Error", {{QMessageBox::Ok, ja("OK")}}},
        // Back in English, the Japanese words go.
        {"en_US.UTF-8", MB_YESNO | MB_ICONINFORMATION, "Message",
         {{QMessageBox::Yes, "&Yes"}, {QMessageBox::No, "&No"}}},
        {"en_US.UTF-8", MB_OK | MB_ICONINFORMATION, "Message", {{QMessageBox::Ok, "OK"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.caption);
        // Lives for one iteration, so each case's environment is restored before the next case
        // begins.
        InterfaceLanguage language(c.locale);
        // Translations are reloaded after the environment has changed, since they follow the
        // locale at load time.
        ASSERT_TRUE(qtfw::InstallQtTranslations());
        QString title;
        Buttons buttons;
        const bool seen = WhileABoxIsUp([&] { dialog.MessageBox("Do you overwrite?", c.caption, c.type); },
                                        [&](QMessageBox& box) {
                                            title = box.windowTitle();
                                            for (const auto& expected : c.buttons)
                                                if (QAbstractButton* button = box.button(expected.first))
                                                    buttons.emplace_back(expected.first,
                                                                         button->text().toStdString());
                                            // Presses the last listed button, No or OK, to close
                                            // the box.
                                            box.button(c.buttons.back().first)->click();
                                        });
        ASSERT_TRUE(seen);
        EXPECT_EQ(title, QString::fromUtf8(c.caption));
        EXPECT_EQ(buttons, c.buttons);
    }
    fwtest::Close(dialog);
}

}  // namespace
