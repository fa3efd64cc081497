// "IMG -> CF": the confirmation and checks before a restore, then its start.
#include "device/DriveTable.h"
#include "jobs/Launch.h"
#include "platform/image_stream.h"
#include "res/strings.h"
#include "transfer/NewImage.h"
#include "transfer/TransferJob.h"
#include "transfer/WorkerSteps.h"
#include "transfer/Workers.h"
#include "ui/CorvaneDlg.h"

#include <cstring>

namespace {

// Why the held image cannot go onto the card, or 0. A raw image's size is
// its length; when that is larger than the card, the bytes past the card
// are read here, and *emptyTail is how many there are when all of them are
// zero. A compressed one is read as the worker will read it, so that a .zip
// that is not one image or a stream that will not start is refused here;
// what lies past the card in it is known only once the stream has been read
// through, which the worker does before the card is written.
UINT imageRefusal(imagestream::Format format, ULONGLONG fileLength, ULONGLONG* emptyTail) {
    *emptyTail = 0;
    const ULONGLONG card = g_job.m_dwTotalBytes.load();
    if (format == imagestream::Format::Raw && fileLength <= card) return 0;
    std::unique_ptr<imagestream::Reader> reader = imagestream::AttachReader(g_job.m_hImageFile, format);
    if (format == imagestream::Format::Raw) {
        ULONGLONG size = 0;
        imagestream::Reader::Tail tail = imagestream::Reader::Tail::Data;
        if (!reader || !reader->MeasureTail(nullptr, card, &size, &tail)) return IDS_FILE_NOT_FOUND;
        if (tail != imagestream::Reader::Tail::Zeros) return IDS_IMAGE_TOO_LARGE;
        *emptyTail = size - card;
        return 0;
    }
    if (!reader) return IDS_FILE_NOT_FOUND;
    ULONGLONG size = 0;
    if (reader->SizeKnown(&size) && size == 0) return IDS_FILE_NOT_FOUND;
    return 0;
}

// The held image is let go on every way out of the launch but the job's start.
struct ImageHeld {
    bool forTheJob = false;
    ~ImageHeld() {
        if (!forTheJob) CloseHeldImage();
    }
};

}  // namespace

void CCorvaneDlg::OnRestore() {
    if (!g_bRestoreEnabled || g_job.m_nJobKind.load() != JOB_NONE) return;

    std::memset(g_job.m_szImagePath, 0, sizeof g_job.m_szImagePath);
    char szName[MAX_PATH] = {};
    if (!ReadImageName(szName, IDS_FILE_NOT_FOUND)) return;
    if (IsDeviceName(szName) || IsDriveRelative(szName)) {
        ShowJobMessage(IDS_FILE_NOT_FOUND, "Error", MB_OK | MB_ICONERROR);
        return;
    }
    const imagestream::Format format = imagestream::FormatOfName(szName);
    // The image is opened once, here, and held through the question for the
    // job: nobody changes it meanwhile. One whose name will not fit once the
    // system has resolved it is refused before the card is looked at; one
    // that does not open is told of after the question.
    std::memcpy(g_job.m_szImagePath, szName, sizeof szName);
    bool tooLong = false;
    const bool held = OpenImage(&tooLong);
    ImageHeld image;
    std::memset(g_job.m_szImagePath, 0, sizeof g_job.m_szImagePath);
    if (tooLong) {
        ShowJobMessage(IDS_FILE_NOT_FOUND, "Error", MB_OK | MB_ICONERROR);
        return;
    }
    // The image is measured against the card's real size.
    if (!EnsureCardSize(IDS_RESTORE_FAILED)) return;
    const int row = m_comboDrive.GetCurSel();
    const char* letter = row >= 0 && row < DRIVE_TABLE_SIZE ? g_driveTable[row].szDriveLetter : "";

    g_job.m_strMessage.LoadString(IDS_CONFIRM_RESTORE);
    const std::string question = FillIn(g_job.m_strMessage, {letter}).substr(0, MAX_PATH - 1);
    if (MessageBox(question.c_str(), "Message", MB_YESNO | MB_ICONINFORMATION) != IDYES) {
        UpdateActionButtons();
        SetActionButtonStates(g_bBackupEnabled, 1);
        return;
    }

    std::memcpy(g_job.m_szImagePath, szName, sizeof szName);
    CFileFind finder;
    // Only a file with bytes in it is an image: a folder, a device, a FIFO
    // or an empty file would fail the card half-way, or not at all.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    const bool found = finder.FindFile(g_job.m_szImagePath, 0);
    if (found) finder.FindNextFile();
    if (!found || !GetFileAttributesExA(g_job.m_szImagePath, GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) || finder.GetLength() == 0 ||
        !held) {
        ShowJobMessage(IDS_FILE_NOT_FOUND, "Error", MB_OK | MB_ICONERROR);
        return;
    }
    finder.Close();
    ULONGLONG emptyTail = 0;
    if (const UINT refusal = imageRefusal(format, finder.GetLength(), &emptyTail)) {
        ShowJobMessage(refusal, "Error", MB_OK | MB_ICONERROR);
        return;
    }
    // Larger than the card by zeros alone: written without them, if the
    // user says so; the image itself stays as it is.
    if (emptyTail > 0 && MessageBox(worker::WithoutEmptyTailQuestion(emptyTail).c_str(), "Message",
                                    MB_YESNO | MB_ICONINFORMATION) != IDYES)
        return;
    g_job.m_bWithoutEmptyTail = emptyTail > 0;
    g_job.m_nImageFormat = format;

    ApplyBusyLook();

    image.forTheJob = true;
    LaunchJob(JOB_RESTORE, IDS_RESTORE_FAILED, TIMER_RESTORE, "Writing...", IDR_AVI_RESTORE);
}
