// "IMG -> CF": the confirmation and checks before a restore, then its start.
#include "device/DriveTable.h"
#include "jobs/Launch.h"
#include "transfer/TransferJob.h"
#include "transfer/Workers.h"
#include "ui/CorvaneDlg.h"

#include <cstring>

void CCorvaneDlg::OnRestore() {
    if (!g_bRestoreEnabled || g_job.m_nJobKind.load() != JOB_NONE) return;

    std::memset(g_job.m_szImagePath, 0, sizeof g_job.m_szImagePath);
    char szName[MAX_PATH] = {};
    if (!ReadImageName(szName, IDS_FILE_NOT_FOUND)) return;
    if (IsDeviceName(szName)) {
        ShowJobMessage(IDS_FILE_NOT_FOUND, "Error", MB_OK | MB_ICONERROR);
        return;
    }
    // An image whose name will not fit once the system has resolved it is
    // refused before the card is looked at.
    std::memcpy(g_job.m_szImagePath, szName, sizeof szName);
    bool tooLong = false;
    if (!ResolveImage(&tooLong) && tooLong) {
        ShowJobMessage(IDS_FILE_NOT_FOUND, "Error", MB_OK | MB_ICONERROR);
        return;
    }
    // The image is measured against the card's real size.
    if (!EnsureCardSize(IDS_RESTORE_FAILED)) return;
    const int row = m_comboDrive.GetCurSel();
    const char* letter = row >= 0 && row < DRIVE_TABLE_SIZE ? g_driveTable[row].szDriveLetter : "";

    g_job.m_strMessage.LoadString(IDS_CONFIRM_RESTORE);
    const std::string question = FormatWithLetter(g_job.m_strMessage, letter).substr(0, MAX_PATH - 1);
    if (MessageBox(question.c_str(), "Message", MB_YESNO | MB_ICONINFORMATION) != IDYES) {
        UpdateActionButtons();
        SetActionButtonStates(g_bBackupEnabled, 1);
        return;
    }

    CFileFind finder;
    // Only a file with bytes in it is an image: a folder, a device, a FIFO
    // or an empty file would fail the card half-way, or not at all.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    const bool found = finder.FindFile(g_job.m_szImagePath, 0);
    if (found) finder.FindNextFile();
    if (!found || !GetFileAttributesExA(g_job.m_szImagePath, GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) || finder.GetLength() == 0) {
        ShowJobMessage(IDS_FILE_NOT_FOUND, "Error", MB_OK | MB_ICONERROR);
        return;
    }
    if (finder.GetLength() > g_job.m_dwTotalBytes.load()) {
        ShowJobMessage(IDS_IMAGE_TOO_LARGE, "Error", MB_OK | MB_ICONERROR);
        return;
    }
    finder.Close();
    if (!ResolveImage()) {
        ShowJobMessage(IDS_FILE_NOT_FOUND, "Error", MB_OK | MB_ICONERROR);
        return;
    }

    ApplyBusyLook();

    LaunchJob(JOB_RESTORE, IDS_RESTORE_FAILED, TIMER_RESTORE, "Writing...", IDR_AVI_RESTORE);
}
