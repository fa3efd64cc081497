// The framework's Win32 backend on real windows (under Wine, on Xvfb): the
// program's dialogs built from the compiled templates, their controls bound
// and set up by the program's own code, and the messages that reach its
// handlers. Each test runs a dialog's real modal loop and acts from inside
// it, one step per tick of a thread timer.
#include "app/AboutDlg.h"
#include "res/resource.h"
#include "res/strings.h"
#include "res/templates.h"
#include "tests/win32/modal_steps.h"
#include "transfer/TransferJob.h"
#include "ui/CorvaneDlg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using modal::English;
using modal::RunModal;
using modal::Text;

class TestApp : public CWinApp {};
TestApp theTestApp;

// The picture a button shows.
HANDLE Image(CWnd& dialog, int id, WPARAM type) {
    return (HANDLE)SendMessageA(GetDlgItem(dialog.m_hWnd, id), BM_GETIMAGE, type, 0);
}

// The predefined classes' names as the system spells them.
std::string SystemClass(const char* templateClass) {
    const std::string name = templateClass;
    if (name == "BUTTON") return "Button";
    if (name == "EDIT") return "Edit";
    if (name == "STATIC") return "Static";
    if (name == "COMBOBOX") return "ComboBox";
    return name;
}

TEST(MainDialog, IsBuiltFromItsTemplateControlByControl) {
    CCorvaneDlg dlg(nullptr);
    RunModal(dlg, {[&] {
                       EXPECT_EQ(Text(dlg.m_hWnd), g_mainDialog.caption);
                       HWND child = GetWindow(dlg.m_hWnd, GW_CHILD);
                       for (size_t i = 0; i < g_mainDialog.controlCount; ++i) {
                           const DialogControl& c = g_mainDialog.controls[i];
                           SCOPED_TRACE(c.text ? c.text : "");
                           // Template order is the order of the children, the tab order.
                           ASSERT_NE(child, nullptr);
                           EXPECT_EQ((WORD)GetDlgCtrlID(child), (WORD)c.id);
                           char cls[64] = {};
                           GetClassNameA(child, cls, sizeof cls);
                           EXPECT_STRCASEEQ(cls, SystemClass(c.className).c_str());
                           // As the dialog manager places a control: its position
                           // and its size, each turned into pixels.
                           RECT expected{c.x, c.y, c.cx, c.cy};
                           MapDialogRect(dlg.m_hWnd, &expected);
                           expected.right += expected.left;
                           expected.bottom += expected.top;
                           RECT actual{};
                           GetWindowRect(child, &actual);
                           MapWindowPoints(nullptr, dlg.m_hWnd, reinterpret_cast<POINT*>(&actual), 2);
                           EXPECT_EQ(actual.left, expected.left);
                           EXPECT_EQ(actual.top, expected.top);
                           EXPECT_EQ(actual.right, expected.right);
                           // A drop-down list is as high as its closed box; the
                           // template's height is the list's.
                           if (std::string(c.className) != "COMBOBOX") {
                               EXPECT_EQ(actual.bottom, expected.bottom);
                           }
                           child = GetWindow(child, GW_HWNDNEXT);
                       }
                       EXPECT_EQ(child, nullptr) << "more children than the template has";
                       dlg.m_btnQuit.SendMessage(BM_CLICK);
                   }});
}

TEST(MainDialog, StartsAsTheProgramSetsItUp) {
    CCorvaneDlg dlg(nullptr);
    const INT_PTR result = RunModal(dlg, {[&] {
        EXPECT_EQ(Text(GetDlgItem(dlg.m_hWnd, IDC_FILE_NAME)), "C:\\Drive.bin");
        EXPECT_EQ(Text(GetDlgItem(dlg.m_hWnd, IDC_PERCENT)), "0");
        int lower = -1, upper = -1;
        dlg.m_progress.GetRange(lower, upper);
        EXPECT_EQ(lower, 0);
        EXPECT_EQ(upper, 100);
        EXPECT_EQ(dlg.m_progress.GetPos(), 0);
        EXPECT_EQ(dlg.m_comboDrive.GetCount(), 0);
        EXPECT_EQ(dlg.m_comboDrive.GetCurSel(), CB_ERR);

        // Each picture button shows what the program gave it.
        EXPECT_EQ(Image(dlg, IDC_BACKUP, IMAGE_BITMAP), (HANDLE)dlg.m_bmpBackupOff.m_hObject);
        EXPECT_EQ(Image(dlg, IDC_RESTORE, IMAGE_BITMAP), (HANDLE)dlg.m_bmpRestoreOff.m_hObject);
        EXPECT_EQ(Image(dlg, IDC_QUIT, IMAGE_BITMAP), (HANDLE)dlg.m_bmpQuit.m_hObject);
        EXPECT_NE(dlg.m_bmpQuit.m_hObject, nullptr);
        EXPECT_EQ(Image(dlg, IDC_BROWSE, IMAGE_ICON), (HANDLE)dlg.m_hIconBrowse);
        EXPECT_EQ(Image(dlg, IDC_REFRESH, IMAGE_ICON), (HANDLE)dlg.m_hIconRefresh);
        EXPECT_NE(dlg.m_hIconRefresh, nullptr);

        // No window menu: the template has no system-menu style, so the
        // About item has nowhere to go (the command still works, below).
        EXPECT_EQ(dlg.GetSystemMenu(FALSE), nullptr);

        // A tip on each of seven controls, in the string table's words.
        HWND tips = FindWindowExA(nullptr, nullptr, TOOLTIPS_CLASSA, nullptr);
        while (tips && GetWindow(tips, GW_OWNER) != dlg.m_hWnd) tips = FindWindowExA(nullptr, tips, TOOLTIPS_CLASSA, nullptr);
        ASSERT_NE(tips, nullptr);
        // Made as the dialog asks for it (style 0): tips only while the
        // dialog is active, and no window above all others.
        EXPECT_EQ(GetWindowLongA(tips, GWL_STYLE) & TTS_ALWAYSTIP, 0);
        EXPECT_EQ(GetWindowLongA(tips, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
        EXPECT_EQ(SendMessageA(tips, TTM_GETTOOLCOUNT, 0, 0), 7);
        const struct {
            int control;
            UINT text;
        } expected[] = {{IDC_BACKUP, IDS_TIP_BACKUP},   {IDC_RESTORE, IDS_TIP_RESTORE}, {IDC_QUIT, IDS_TIP_QUIT},
                        {IDC_BROWSE, IDS_TIP_BROWSE},   {IDC_REFRESH, IDS_TIP_REFRESH}, {IDC_DRIVE, IDS_TIP_DRIVE},
                        {IDC_FILE_NAME, IDS_TIP_FILE_NAME}};
        for (const auto& e : expected) {
            char text[256] = {};
            TTTOOLINFOA tool{};
            tool.cbSize = sizeof tool;
            tool.hwnd = dlg.m_hWnd;
            tool.uId = (UINT_PTR)GetDlgItem(dlg.m_hWnd, e.control);
            tool.lpszText = text;
            SendMessageA(tips, TTM_GETTEXTA, sizeof text, (LPARAM)&tool);
            EXPECT_EQ(std::string(text), English(e.text)) << e.control;
        }
        dlg.m_btnQuit.SendMessage(BM_CLICK);
    }});
    EXPECT_EQ(result, IDCANCEL);
}

TEST(MainDialog, ButtonStatesAndTheBusyLookSwapThePictures) {
    CCorvaneDlg dlg(nullptr);
    RunModal(dlg, {[&] {
        dlg.SetActionButtonStates(1, 1);
        EXPECT_EQ(Image(dlg, IDC_BACKUP, IMAGE_BITMAP), (HANDLE)dlg.m_bmpBackupOn.m_hObject);
        EXPECT_EQ(Image(dlg, IDC_RESTORE, IMAGE_BITMAP), (HANDLE)dlg.m_bmpRestoreOn.m_hObject);
        dlg.SetActionButtonStates(2, 0);  // 2 leaves the button as it is
        EXPECT_EQ(Image(dlg, IDC_BACKUP, IMAGE_BITMAP), (HANDLE)dlg.m_bmpBackupOn.m_hObject);
        EXPECT_EQ(Image(dlg, IDC_RESTORE, IMAGE_BITMAP), (HANDLE)dlg.m_bmpRestoreOff.m_hObject);

        dlg.ApplyBusyLook();
        EXPECT_EQ(Image(dlg, IDC_BACKUP, IMAGE_BITMAP), (HANDLE)dlg.m_bmpBackupOff.m_hObject);
        EXPECT_EQ(Image(dlg, IDC_BROWSE, IMAGE_ICON), (HANDLE)dlg.m_hIconBrowseBusy);
        EXPECT_EQ(Image(dlg, IDC_REFRESH, IMAGE_ICON), (HANDLE)dlg.m_hIconRefreshBusy);
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dlg.m_hWnd, IDC_FILE_NAME)));
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dlg.m_hWnd, IDC_DRIVE)));
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dlg.m_hWnd, IDC_QUIT)));

        dlg.m_progress.SetPos(42);
        EXPECT_EQ(dlg.m_progress.GetPos(), 42);
        dlg.SetDlgItemInt(IDC_PERCENT, 42, TRUE);
        EXPECT_EQ(Text(GetDlgItem(dlg.m_hWnd, IDC_PERCENT)), "42");
        dlg.m_btnQuit.SendMessage(BM_CLICK);
    }});
}

TEST(MainDialog, EnterEscAndTheWindowsCloseLeaveItOpenQuitEndsIt) {
    CCorvaneDlg dlg(nullptr);
    const INT_PTR result = RunModal(dlg, {
        [&] {
            PostMessageA(dlg.m_hWnd, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
            PostMessageA(dlg.m_hWnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
            PostMessageA(dlg.m_hWnd, WM_CLOSE, 0, 0);
            // Keys go to the focused control and through the dialog manager.
            HWND edit = GetDlgItem(dlg.m_hWnd, IDC_FILE_NAME);
            SetFocus(edit);
            PostMessageA(edit, WM_KEYDOWN, VK_RETURN, 0);
            PostMessageA(edit, WM_KEYDOWN, VK_ESCAPE, 0);
        },
        [&] {
            EXPECT_TRUE(IsWindow(dlg.m_hWnd));
            EXPECT_TRUE(IsWindowVisible(dlg.m_hWnd));
            PostMessageA(GetDlgItem(dlg.m_hWnd, IDC_QUIT), BM_CLICK, 0, 0);
        },
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(dlg.m_hWnd, nullptr);
    EXPECT_EQ(dlg.m_btnQuit.m_hWnd, nullptr) << "the controls are let go with their window";
}

TEST(MainDialog, TheWindowMenusCommandOpensTheAboutBoxOverIt) {
    CCorvaneDlg dlg(nullptr);
    HWND about = nullptr;
    RunModal(dlg, {
        // Runs until the About box closes; the next steps run inside its loop.
        [&] { SendMessageA(dlg.m_hWnd, WM_SYSCOMMAND, IDM_ABOUTBOX, 0); },
        [&] {
            about = FindWindowA(nullptr, g_aboutDialog.caption);
            ASSERT_NE(about, nullptr);
            EXPECT_TRUE(IsWindowVisible(about));
            EXPECT_EQ(GetWindow(about, GW_OWNER), dlg.m_hWnd);
            EXPECT_FALSE(IsWindowEnabled(dlg.m_hWnd)) << "the main window waits for the box";
            // The icon static shows the program's icon.
            HWND icon = GetWindow(about, GW_CHILD);
            EXPECT_NE(SendMessageA(icon, STM_GETICON, 0, 0), 0);
            PostMessageA(GetDlgItem(about, IDOK), BM_CLICK, 0, 0);
        },
        [&] {
            EXPECT_FALSE(IsWindow(about));
            EXPECT_TRUE(IsWindowEnabled(dlg.m_hWnd));
            dlg.m_btnQuit.SendMessage(BM_CLICK);
        },
    });
}

// A dialog of the About box's template whose own map takes OK and the
// timers, as the program's dialogs take theirs.
class MapDialog : public CDialog {
public:
    MapDialog() : CDialog(IDD_ABOUTBOX) {}
    std::vector<UINT_PTR> ticks;
    int oks = 0;

    void OnTimer(UINT_PTR id) {
        ticks.push_back(id);
        KillTimer(id);
    }
    void OnOwnOK() { ++oks; }

    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(MapDialog, CDialog)
ON_WM_TIMER()
ON_BN_CLICKED(IDOK, MapDialog::OnOwnOK)
END_MESSAGE_MAP()

TEST(MessageMaps, TimersAndClicksReachTheHandlersUnmappedCommandsTheSystem) {
    MapDialog dlg;
    const INT_PTR result = RunModal(dlg, {
        [&] {
            // Timer 0 is a timer like any other.
            EXPECT_NE(dlg.SetTimer(0, 10, nullptr), 0u);
            EXPECT_NE(dlg.SetTimer(2, 10, nullptr), 0u);
            PostMessageA(GetDlgItem(dlg.m_hWnd, IDOK), BM_CLICK, 0, 0);
        },
        [&] {
            EXPECT_EQ(dlg.oks, 1) << "the map's handler, not OnOK";
            EXPECT_TRUE(IsWindow(dlg.m_hWnd));
            std::vector<UINT_PTR> ticks = dlg.ticks;
            std::sort(ticks.begin(), ticks.end());
            EXPECT_EQ(ticks, (std::vector<UINT_PTR>{0, 2}));
            // Not in the map: the system closes the box, which is Cancel.
            PostMessageA(dlg.m_hWnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        },
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(dlg.ticks.size(), 2u) << "a killed timer ticks no more";
}

// The system's file dialog, as Browse opens it: its file types from the
// program's filter, its answer the path chosen.
TEST(FileDialog, OffersTheProgramsTypesAndGivesThePathChosen) {
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    const std::string path = std::string(temp) + "corvane-chosen.bin";
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);

    CCorvaneDlg dlg(nullptr);
    CFileDialog chooser(TRUE, nullptr, "*.bin", OFN_OVERWRITEPROMPT | OFN_FILEMUSTEXIST | OFN_CREATEPROMPT,
                        "bin( *.bin )|*.bin|all( *.* )|*.*||", &dlg);
    INT_PTR answer = 0;
    std::vector<std::string> types;
    RunModal(dlg, {
        // Runs until the file dialog closes; the next step runs inside it.
        [&] { answer = chooser.DoModal(); },
        [&] {
            HWND box = GetLastActivePopup(dlg.m_hWnd);
            ASSERT_NE(box, dlg.m_hWnd) << "no file dialog";
            // The dialog's file type list (cmb1) and file name box (cmb13).
            HWND typeList = GetDlgItem(box, 0x470);
            ASSERT_NE(typeList, nullptr);
            for (int i = 0; i < (int)SendMessageA(typeList, CB_GETCOUNT, 0, 0); ++i) {
                char text[64] = {};
                SendMessageA(typeList, CB_GETLBTEXT, (WPARAM)i, (LPARAM)text);
                types.push_back(text);
            }
            SetDlgItemTextA(box, 0x47C, path.c_str());
            PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        },
        [&] { dlg.m_btnQuit.SendMessage(BM_CLICK); },
    });
    EXPECT_EQ(types, (std::vector<std::string>{"bin( *.bin )", "all( *.* )"}));
    EXPECT_EQ(answer, IDOK);
    EXPECT_STRCASEEQ((LPCSTR)chooser.GetPathName(), path.c_str());
    DeleteFileA(path.c_str());
}

// A dialog that ends while it starts.
class EndsAtOnce : public CDialog {
public:
    EndsAtOnce() : CDialog(IDD_ABOUTBOX) {}

protected:
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        EndDialog(7);
        return TRUE;
    }
};

TEST(Dialogs, OneEndedByItsOwnStartReturnsAtOnceUnseen) {
    EndsAtOnce dlg;
    EXPECT_EQ(RunModal(dlg, {}), 7);
    EXPECT_EQ(dlg.m_hWnd, nullptr);
    EXPECT_EQ(FindWindowA(nullptr, g_aboutDialog.caption), nullptr);
}

TEST(Animation, TheProgramsClipsOpenPlayAndClose) {
    CCorvaneDlg dlg(nullptr);
    RunModal(dlg, {
        [&] {
            for (UINT clip : {IDR_AVI_BACKUP, IDR_AVI_RESTORE}) {
                SCOPED_TRACE(clip);
                EXPECT_TRUE(dlg.m_animation.Open(clip));
                EXPECT_TRUE(dlg.m_animation.Play(0, 0xFFFF, (UINT)-1));
                EXPECT_TRUE(dlg.m_animation.Seek(0));
                EXPECT_TRUE(dlg.m_animation.Close());
            }
            EXPECT_FALSE(dlg.m_animation.Open(IDR_AVI_BACKUP + 1)) << "no such clip";
            dlg.m_btnQuit.SendMessage(BM_CLICK);
        },
    });
}

}  // namespace

int main(int argc, char** argv) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES | ICC_ANIMATE_CLASS | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
