// "CF -> IMG": the checks and questions before a backup, then its start.
#include "jobs/Launch.h"
#include "platform/image_stream.h"
#include "transfer/NewImage.h"
#include "transfer/TransferJob.h"
#include "transfer/Workers.h"
#include "ui/CorvaneDlg.h"

#include <cstring>

void CCorvaneDlg::OnBackup() {
    if (!g_bBackupEnabled || g_job.m_nJobKind.load() != JOB_NONE) return;

    std::memset(g_job.m_szImagePath, 0, sizeof g_job.m_szImagePath);
    if (!ReadImageName(g_job.m_szImagePath, IDS_CANNOT_CREATE)) return;
    const imagestream::Format format = imagestream::FormatOfName(g_job.m_szImagePath);
    // A device's name is no image's, a name relative to a drive's current
    // folder is no place the user chose, and an image is written only in a
    // format that is written (never .bz2 or .zip): refused before anything
    // is asked or made.
    if (IsDeviceName(g_job.m_szImagePath) || IsDriveRelative(g_job.m_szImagePath) ||
        !imagestream::CanWrite(format)) {
        ShowJobMessage(IDS_CANNOT_CREATE, "Error", MB_OK | MB_ICONERROR);
        return;
    }
    // The image itself is not touched: the job writes a new file beside it,
    // made and held from here on. A name that cannot be had whole is
    // refused before the card is looked at.
    if (!PrepareNewImage()) {
        ShowJobMessage(IDS_CANNOT_CREATE, "Error", MB_OK | MB_ICONERROR);
        return;
    }
    // The free-space check and the job itself need the card's real size.
    if (!EnsureCardSize(IDS_BACKUP_FAILED)) {
        DropNewImage();
        return;
    }

    CFileFind finder;
    if (finder.FindFile(g_job.m_szImagePath, 0)) {
        if (ShowJobMessage(IDS_FILE_EXISTS, "Message", MB_YESNO | MB_ICONINFORMATION) != IDYES) {
            DropNewImage();
            UpdateActionButtons();
            SetActionButtonStates(1, g_bRestoreEnabled);
            return;
        }
    }
    finder.Close();

    // A raw image needs the card's size: its holes are not promised, where
    // the file system has none. A compressed one's size is known only once
    // written, so the writing decides: a full disk fails the job, and the
    // image of that name stays as it was. Where the space cannot be told,
    // the image file's own creation decides.
    ULARGE_INTEGER callerFree{}, total{}, totalFree{};
    if (format == imagestream::Format::Raw &&
        GetDiskFreeSpaceExA(FreeSpaceRoot(g_job.m_szImagePath).c_str(), &callerFree, &total, &totalFree) &&
        callerFree.QuadPart <= g_job.m_dwTotalBytes.load()) {
        DropNewImage();
        ShowJobMessage(IDS_DISK_FULL, "Error", MB_OK | MB_ICONERROR);
        return;
    }

    ApplyBusyLook();
    g_job.m_nImageFormat = format;
    g_job.m_nJobKind.store(JOB_BACKUP);

    LaunchJob(JOB_BACKUP, IDS_BACKUP_FAILED, TIMER_BACKUP, "Reading...", IDR_AVI_BACKUP);
}
