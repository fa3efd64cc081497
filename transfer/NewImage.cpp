// A backup's new file, held for its job from creation to rename; a
// restore's image, held from its launch to the worker's end.
#include "transfer/NewImage.h"

#include "transfer/TransferJob.h"
#include "transfer/WorkerSteps.h"

bool HoldNewImage(LPCSTR path) {
    g_job.m_hImageFile = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW, 0,
                                     nullptr);
    return g_job.m_hImageFile != INVALID_HANDLE_VALUE;
}

void DropNewImage() {
    if (g_job.m_hImageFile == nullptr || g_job.m_hImageFile == INVALID_HANDLE_VALUE) return;
    DeleteFileA(g_job.m_szNewImageFile);
    CloseHandle(g_job.m_hImageFile);
    g_job.m_hImageFile = INVALID_HANDLE_VALUE;
}

bool HoldImage(LPCSTR path) {
    CloseHeldImage();
    // A device is never an image, whatever its name.
    g_job.m_hImageFile = worker::OpenJobFile(path, GENERIC_READ, OPEN_EXISTING);
    return g_job.m_hImageFile != INVALID_HANDLE_VALUE;
}

void CloseHeldImage() {
    if (g_job.m_hImageFile == nullptr || g_job.m_hImageFile == INVALID_HANDLE_VALUE) return;
    CloseHandle(g_job.m_hImageFile);
    g_job.m_hImageFile = INVALID_HANDLE_VALUE;
}
