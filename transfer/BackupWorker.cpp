// The backup worker: card to image, then card against image.
#include "res/resource.h"
#include "transfer/WorkerSteps.h"
#include "transfer/Workers.h"

#include <cstring>

using worker::Chunk;
using worker::ChunkLength;
using worker::MayGoOn;
using worker::PhaseCounter;

namespace {

// Card to image. Exactly the bytes read from the card go into the image;
// a card that ends early is a failure, never a shorter image.
bool copyCard(Chunk& a, ULONGLONG total, PhaseCounter& counter) {
    // A card of no bytes is no card: an empty image is never a backup.
    if (total == 0) return false;
    ULONGLONG remaining = total;
    while (remaining > 0) {
        if (!MayGoOn()) break;
        DWORD length = ChunkLength(remaining), read = 0, written = 0;
        if (!ReadFile(g_job.m_hDevice, a.bytes, length, &read, nullptr) || read == 0) break;
        if (!WriteFile(g_job.m_hImageFile, a.bytes, read, &written, nullptr) || written != read) break;
        remaining -= read;
        counter.Publish(remaining);
        worker::Yield();
    }
    return remaining == 0;
}

// Card against image, every byte of every chunk. The counter stays above 0
// until the image has its name: that is the caller's last step.
bool compareCardWithImage(Chunk& a, Chunk& b, ULONGLONG total, PhaseCounter& counter) {
    ULONGLONG remaining = total;
    while (remaining > 0) {
        if (!MayGoOn()) break;
        DWORD length = ChunkLength(remaining), readA = 0, readB = 0;
        if (!ReadFile(g_job.m_hDevice, a.bytes, length, &readA, nullptr) || readA == 0) break;
        // The image is read for as many bytes as the card gave, so both stay in step.
        if (!ReadFile(g_job.m_hImageFile, b.bytes, readA, &readB, nullptr) || readB != readA) break;
        if (std::memcmp(a.bytes, b.bytes, readA) != 0) break;
        remaining -= readA;
        if (remaining > 0) counter.Publish(remaining);
        worker::Yield();
    }
    return remaining == 0;
}

// The verified new file takes the image's name, in one step and on disk
// before the job says so. Still held: nobody can take it away meanwhile.
// A rename that happened counts, whatever came after it (the folder's
// sync): from then on the image is the verified copy.
bool giveImageItsName() {
    if (IsDeviceName(g_job.m_szImageFile)) return false;
    if (MoveFileExA(g_job.m_szNewImageFile, g_job.m_szImageFile, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    return !GetFileAttributesExA(g_job.m_szNewImageFile, GetFileExInfoStandard, &data) &&
           GetLastError() == ERROR_FILE_NOT_FOUND &&
           GetFileAttributesExA(g_job.m_szImageFile, GetFileExInfoStandard, &data);
}

}  // namespace

DWORD WINAPI BackupThreadProc(LPVOID) {
    Chunk a, b;
    const ULONGLONG total = g_job.m_dwTotalBytes.load();

    // The launch made the new file and holds it for the job: whatever has
    // the image's name stays as it is until this one is verified.
    if (g_job.m_hImageFile == nullptr || g_job.m_hImageFile == INVALID_HANDLE_VALUE) {
        worker::ImageNotOpened(IDS_BACKUP_FAILED, g_job.m_dwReadRemaining, g_job.m_hBackupThread);
        return 0;
    }

    PhaseCounter copied(g_job.m_dwReadRemaining);
    if (!copyCard(a, total, copied)) {
        DropNewImage();
        copied.Fail();
        g_job.m_hBackupThread.store(nullptr);
        return 0;
    }
    copied.Publish(0);

    PhaseCounter compared(g_job.m_dwCompareRemaining);
    // An image that did not reach its storage, or a rewind that did not
    // happen, would make the comparison meaningless: both fail it.
    LARGE_INTEGER start{};
    const bool verified = FlushFileBuffers(g_job.m_hImageFile) &&
                          SetFilePointerEx(g_job.m_hDevice, start, nullptr, FILE_BEGIN) &&
                          SetFilePointerEx(g_job.m_hImageFile, start, nullptr, FILE_BEGIN) &&
                          compareCardWithImage(a, b, total, compared);
    // The new file goes while this job still holds it.
    if (verified && giveImageItsName()) {
        CloseHandle(g_job.m_hImageFile);
        g_job.m_hImageFile = INVALID_HANDLE_VALUE;
        compared.Publish(0);
    } else {
        DropNewImage();
        compared.Fail();
    }

    g_job.m_hBackupThread.store(nullptr);
    return 0;
}
