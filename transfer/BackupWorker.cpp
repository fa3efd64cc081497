// The backup worker: card to image, then card against image. The image is
// written in the format its name asks for, and read back through the same
// format for the comparison.
#include "platform/image_stream.h"
#include "res/resource.h"
#include "transfer/ImageFileThread.h"
#include "transfer/NewImage.h"
#include "transfer/WorkerSteps.h"
#include "transfer/Workers.h"

#include <cstring>

using worker::ImageFileThread;
using worker::PhaseCounter;
using worker::RequestBuffer;
using worker::RequestLength;
using worker::MayGoOn;

namespace {

// Card to image. Exactly the bytes read from the card go into the image;
// a card that ends early is a failure, never a shorter image. The file is
// written behind while the card's next request is read; the counter goes
// down as requests reach the file, and ends only once the image is whole
// (the caller's Done). A disk that fills up fails a write here, however
// well the image compresses.
bool copyCard(imagestream::Format format, ULONGLONG total, PhaseCounter& counter) {
    // A card of no bytes is no card: an empty image is never a backup.
    if (total == 0) return false;
    std::unique_ptr<imagestream::Writer> writer = imagestream::CreateWriter(g_job.m_hImageFile, format, total);
    if (!writer) return false;
    ImageFileThread file(*writer, worker::RequestSize());
    bool ok = file.Start();
    ULONGLONG remaining = total;
    while (ok && remaining > 0) {
        if (!MayGoOn()) {
            ok = false;
            break;
        }
        BYTE* bytes = file.Free();
        DWORD read = 0;
        // Only the card's end gives less than was asked, and only a card
        // that ends early gives nothing.
        ok = bytes && worker::ReadFull(g_job.m_hDevice, bytes, RequestLength(remaining), &read) && read > 0;
        if (!ok) break;
        file.Submit(read);
        remaining -= read;
        counter.Publish(total - file.Written());
        worker::Yield();
    }
    // A stop or a failure leaves what is still queued unwritten.
    return ok && file.Finish();
}

// Card against image, every byte of every request, the image read ahead
// (and decompressed) while the card is read. The counter stays above 0 until
// the image has its name: that is the caller's last step.
bool compareCardWithImage(imagestream::Format format, RequestBuffer& card, ULONGLONG total, PhaseCounter& counter) {
    // The new file as it is on the disk, from its first byte.
    std::unique_ptr<imagestream::Reader> reader = imagestream::AttachReader(g_job.m_hImageFile, format);
    if (!reader) return false;
    ImageFileThread image(*reader, worker::RequestSize(), total);
    if (!card.Bytes() || !image.Start()) return false;
    ULONGLONG remaining = total;
    while (remaining > 0) {
        if (!MayGoOn()) break;
        const DWORD length = RequestLength(remaining);
        DWORD read = 0, imageLength = 0;
        if (!worker::ReadFull(g_job.m_hDevice, card.Bytes(), length, &read) || read != length) break;
        const BYTE* kept = image.Next(&imageLength);
        if (!kept || imageLength != length || std::memcmp(card.Bytes(), kept, length) != 0) break;
        image.Release();
        remaining -= length;
        counter.Publish(remaining);
        worker::Yield();
    }
    return remaining == 0;
}

// Whether the file the job holds is the one at path now: the same volume
// and the same file there, whatever happened to the names.
bool heldFileIsAt(LPCSTR path) {
    BY_HANDLE_FILE_INFORMATION held{}, named{};
    if (!GetFileInformationByHandle(g_job.m_hImageFile, &held)) return false;
    // Neither reading nor writing: no share mode keeps this open out.
    HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool same = GetFileInformationByHandle(file, &named) &&
                      held.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
                      held.nFileIndexHigh == named.nFileIndexHigh && held.nFileIndexLow == named.nFileIndexLow;
    CloseHandle(file);
    return same;
}

// The verified new file takes the image's name, in one step and on disk
// before the job says so. Still held: nobody can take it away meanwhile,
// but a name can be deleted from outside. A rename that happened counts,
// whatever came after it (the folder's sync): from then on the image is the
// verified copy. Only this file's rename counts: a new file deleted from
// outside leaves the old image where it was, and that is no backup.
bool giveImageItsName() {
    if (IsDeviceName(g_job.m_szImageFile)) return false;
    if (MoveFileExA(g_job.m_szNewImageFile, g_job.m_szImageFile, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    return heldFileIsAt(g_job.m_szImageFile);
}

}  // namespace

DWORD WINAPI BackupThreadProc(LPVOID) {
    const ULONGLONG total = g_job.m_dwTotalBytes.load();

    // The launch made the new file and holds it for the job: whatever has
    // the image's name stays as it is until this one is verified.
    if (g_job.m_hImageFile == nullptr || g_job.m_hImageFile == INVALID_HANDLE_VALUE) {
        worker::ImageNotOpened(IDS_BACKUP_FAILED, g_job.m_dwReadRemaining, g_job.m_hBackupThread);
        return 0;
    }

    // The name the user chose decided, at the launch: .zst, .xz and .gz are
    // compressed, anything else is the raw image, with holes where the card
    // is zeros.
    const imagestream::Format format = g_job.m_nImageFormat;
    PhaseCounter copied(g_job.m_dwReadRemaining);
    if (!copyCard(format, total, copied)) {
        DropNewImage();
        copied.Fail();
        g_job.m_hBackupThread.store(nullptr);
        return 0;
    }
    // The image is whole, its last compressed bytes and its length written.
    copied.Done();

    PhaseCounter compared(g_job.m_dwCompareRemaining);
    // An image that did not reach its storage, or a rewind that did not
    // happen, would make the comparison meaningless: both fail it. The
    // reader rewinds the image itself.
    LARGE_INTEGER start{};
    RequestBuffer card(worker::RequestSize());
    const bool verified = FlushFileBuffers(g_job.m_hImageFile) &&
                          SetFilePointerEx(g_job.m_hDevice, start, nullptr, FILE_BEGIN) &&
                          compareCardWithImage(format, card, total, compared);
    // The new file goes while this job still holds it.
    if (verified && giveImageItsName()) {
        CloseHandle(g_job.m_hImageFile);
        g_job.m_hImageFile = INVALID_HANDLE_VALUE;
        compared.Done();
    } else {
        DropNewImage();
        compared.Fail();
    }

    g_job.m_hBackupThread.store(nullptr);
    return 0;
}
