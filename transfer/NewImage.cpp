// A backup's new file, held for its job from creation to rename; a
// restore's image, held from its launch to the worker's end.
#include "transfer/NewImage.h"

#include "transfer/TransferJob.h"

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
    g_job.m_hImageFile = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    return g_job.m_hImageFile != INVALID_HANDLE_VALUE;
}

void CloseHeldImage() {
    if (g_job.m_hImageFile == nullptr || g_job.m_hImageFile == INVALID_HANDLE_VALUE) return;
    CloseHandle(g_job.m_hImageFile);
    g_job.m_hImageFile = INVALID_HANDLE_VALUE;
}
