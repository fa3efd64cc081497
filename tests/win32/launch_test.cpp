// The launches' refusals that hang on what Corvane.exe is and on Windows'
// own meaning of a name, on the real dialog: a format this build does not
// read or write, and a name relative to a drive's current folder. Each is
// refused with its box from the name alone; a name that is taken goes on to
// the card, of which Wine has none, and fails there. Either way the folder
// keeps what it held.
#include "res/resource.h"
#include "tests/win32/modal_steps.h"
#include "ui/CorvaneDlg.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using modal::English;
using modal::RunModal;
using modal::Text;

struct LaunchCase {
    const char* name;  // typed into the file name box; a bare name is in the folder
    int button;
    UINT box;  // the one failure box the click shows
};

class Launches : public ::testing::Test {
protected:
    void SetUp() override {
        char temp[MAX_PATH] = {};
        ASSERT_NE(GetTempPathA(MAX_PATH, temp), 0u);
        folder_ = std::string(temp) + "corvane-launch-" + std::to_string(GetCurrentProcessId());
        ASSERT_TRUE(CreateDirectoryA(folder_.c_str(), nullptr));
        char current[MAX_PATH] = {};
        GetCurrentDirectoryA(MAX_PATH, current);
        previous_ = current;
        // The folder is the current one of its drive, and of the process.
        ASSERT_TRUE(SetCurrentDirectoryA(folder_.c_str()));
    }

    void TearDown() override {
        // The buttons as a dialog without a card has them, for the tests after.
        g_bBackupEnabled = 0;
        g_bRestoreEnabled = 0;
        SetCurrentDirectoryA(previous_.c_str());
        for (const auto& [name, bytes] : Files()) DeleteFileA((folder_ + "\\" + name).c_str());
        RemoveDirectoryA(folder_.c_str());
    }

    void Write(const std::string& name, const std::string& bytes) {
        HANDLE file = CreateFileA((folder_ + "\\" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << name;
        DWORD written = 0;
        WriteFile(file, bytes.data(), (DWORD)bytes.size(), &written, nullptr);
        CloseHandle(file);
    }

    // The folder's files and their bytes.
    std::map<std::string, std::string> Files() const {
        std::map<std::string, std::string> files;
        WIN32_FIND_DATAA found{};
        HANDLE search = FindFirstFileA((folder_ + "\\*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) return files;
        do {
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
            std::string bytes(found.nFileSizeLow, '\0');
            HANDLE file = CreateFileA((folder_ + "\\" + found.cFileName).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
            DWORD read = 0;
            if (file != INVALID_HANDLE_VALUE) {
                ReadFile(file, bytes.data(), (DWORD)bytes.size(), &read, nullptr);
                CloseHandle(file);
            }
            files[found.cFileName] = bytes.substr(0, read);
        } while (FindNextFileA(search, &found));
        FindClose(search);
        return files;
    }

    // Each case's click, then its box read and closed from inside the box's
    // own loop; the boxes as "caption: text".
    std::vector<std::string> Run(const std::vector<LaunchCase>& cases) {
        CCorvaneDlg dlg(nullptr);
        std::vector<std::string> shown;
        std::vector<std::function<void()>> steps;
        for (const LaunchCase& c : cases) {
            const std::string name = std::string(c.name).find_first_of(":\\") == std::string::npos
                                         ? folder_ + "\\" + c.name
                                         : c.name;
            // Runs until the box closes; the next step runs inside its loop.
            steps.push_back([&dlg, name, c] {
                dlg.SetActionButtonStates(1, 1);
                dlg.SetDlgItemText(IDC_FILE_NAME, name.c_str());
                SendMessageA(GetDlgItem(dlg.m_hWnd, c.button), BM_CLICK, 0, 0);
            });
            steps.push_back([&dlg, &shown] {
                HWND box = GetLastActivePopup(dlg.m_hWnd);
                if (box == dlg.m_hWnd) {
                    shown.push_back("<no box>");
                    return;
                }
                shown.push_back(Text(box) + ": " + Text(GetDlgItem(box, 0xFFFF)));
                PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
            });
        }
        steps.push_back([&dlg] { dlg.m_btnQuit.SendMessage(BM_CLICK); });
        RunModal(dlg, steps);
        return shown;
    }

    static std::vector<std::string> Expected(const std::vector<LaunchCase>& cases) {
        std::vector<std::string> boxes;
        for (const LaunchCase& c : cases) boxes.push_back("Error: " + English(c.box));
        return boxes;
    }

    std::string folder_, previous_;
};

// Corvane.exe takes every name the Linux build takes, whatever its case (the
// system's names know none): a restore from any format and a backup to
// .zst, .xz or .gz go on to look for the card; .bz2 and .zip backups are
// refused as names it cannot create, as they are everywhere.
TEST_F(Launches, EveryFormatIsTakenByItsNameAndBzip2AndZipAreNotWritten) {
    for (const char* name : {"card.img.zst", "card.img.xz", "card.img.bz2", "card.img.gz"})
        Write(name, std::string("bytes of ") + name);
    const auto before = Files();
    const std::vector<LaunchCase> cases = {
        {"card.img.zst", IDC_RESTORE, IDS_RESTORE_FAILED}, {"card.img.xz", IDC_RESTORE, IDS_RESTORE_FAILED},
        {"card.img.bz2", IDC_RESTORE, IDS_RESTORE_FAILED}, {"CARD.IMG.ZST", IDC_RESTORE, IDS_RESTORE_FAILED},
        {"card.img.gz", IDC_RESTORE, IDS_RESTORE_FAILED},  {"new.img.zst", IDC_BACKUP, IDS_BACKUP_FAILED},
        {"new.img.xz", IDC_BACKUP, IDS_BACKUP_FAILED},     {"NEW.IMG.XZ", IDC_BACKUP, IDS_BACKUP_FAILED},
        {"new.img.gz", IDC_BACKUP, IDS_BACKUP_FAILED},     {"new.img.bz2", IDC_BACKUP, IDS_CANNOT_CREATE},
        {"new.zip", IDC_BACKUP, IDS_CANNOT_CREATE},
    };
    EXPECT_EQ(Run(cases), Expected(cases));
    EXPECT_EQ(Files(), before) << "nothing made, nothing changed";
}

// "C:card.img" is this folder's card.img to Windows, as the check below
// shows, and would be to a backup's probe; but its new file would be made
// by the bare name and renamed to a path with a colon in it at the end.
// Both launches refuse it from the name, on this system as on Linux; a
// plain relative name is still taken.
TEST_F(Launches, ANameRelativeToADrivesCurrentFolderIsRefused) {
    Write("card.img", "a raw image");
    const auto before = Files();
    char full[MAX_PATH] = {};
    ASSERT_GT(GetFullPathNameA("C:card.img", MAX_PATH, full, nullptr), 0u);
    ASSERT_STRCASEEQ(full, (folder_ + "\\card.img").c_str()) << "the folder is C:'s current one";
    const std::vector<LaunchCase> cases = {
        {"C:card.img", IDC_BACKUP, IDS_CANNOT_CREATE}, {"c:new.img", IDC_BACKUP, IDS_CANNOT_CREATE},
        {"C:", IDC_BACKUP, IDS_CANNOT_CREATE},         {"C:card.img", IDC_RESTORE, IDS_FILE_NOT_FOUND},
        {"C:new.img.gz", IDC_BACKUP, IDS_CANNOT_CREATE}, {".\\new.img", IDC_BACKUP, IDS_BACKUP_FAILED},
    };
    EXPECT_EQ(Run(cases), Expected(cases));
    EXPECT_EQ(Files(), before) << "nothing made, nothing changed";
}

}  // namespace
