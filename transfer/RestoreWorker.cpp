// The restore worker: image to card, each chunk read back and compared.
#include "res/resource.h"
#include "transfer/ImageStream.h"
#include "transfer/WorkerSteps.h"
#include "transfer/Workers.h"

#include <cstring>

using worker::ImageStream;
using worker::PhaseCounter;
using worker::RequestBuffer;
using worker::RequestLength;
using worker::MayGoOn;

namespace {

// How many bytes the restore writes: the whole image, which must fit the card.
bool imageLength(ULONGLONG total, ULONGLONG* length) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(g_job.m_hImageFile, &size) || size.QuadPart < 0) return false;
    if ((ULONGLONG)size.QuadPart > total) return false;  // grew since the launch looked
    if (size.QuadPart == 0) return false;                // nothing to restore is no restore
    *length = (ULONGLONG)size.QuadPart;
    return true;
}

// The card receives exactly the image's bytes: nothing is padded, and the
// rest of a card larger than the image is left as it was. The image's next
// requests are read ahead while the card is written and read back; each
// request is read back and compared before the next is written.
void writeImage(ULONGLONG total) {
    PhaseCounter counter(g_job.m_dwWriteRemaining);
    ULONGLONG remaining = 0;
    if (!imageLength(total, &remaining)) {
        counter.Fail();
        return;
    }
    g_job.m_dwJobBytes.store(remaining);
    counter.Publish(remaining);
    const DWORD sector = g_job.m_dwSectorSize ? g_job.m_dwSectorSize : 512;
    const DWORD request = worker::RequestSize();
    // What the card gives back; the image's requests are written to the
    // card from the ring's buffers, which hold whole sectors.
    RequestBuffer back(request);
    ImageStream image(g_job.m_hImageFile, ImageStream::ReadAhead, request, remaining);
    const bool started = back.Bytes() && image.Start();
    while (started && remaining > 0) {
        if (!MayGoOn()) break;
        DWORD read = 0, written = 0, readBack = 0;
        // Read for what is left of the image, so an image that shrank under
        // us fails instead of ending early.
        BYTE* bytes = image.Next(&read);
        if (!bytes) break;
        // A raw card takes whole sectors: the image's last piece of a sector
        // is laid over the card's own bytes of it, which stay as they were.
        const DWORD whole = (read + sector - 1) / sector * sector;
        LARGE_INTEGER rewind{};
        if (whole != read) {
            DWORD held = 0;
            rewind.QuadPart = -(LONGLONG)whole;
            if (!ReadFile(g_job.m_hDevice, back.Bytes(), whole, &held, nullptr) || held != whole) break;
            if (!SetFilePointerEx(g_job.m_hDevice, rewind, nullptr, FILE_CURRENT)) break;
            std::memcpy(bytes + read, back.Bytes() + read, whole - read);
        }
        if (!WriteFile(g_job.m_hDevice, bytes, whole, &written, nullptr) || written != whole) break;
        // Back to the request's start; a failed move would verify the wrong
        // bytes and write the next request to the wrong place.
        rewind.QuadPart = -(LONGLONG)written;
        if (!SetFilePointerEx(g_job.m_hDevice, rewind, nullptr, FILE_CURRENT)) break;
        if (!worker::ReadFull(g_job.m_hDevice, back.Bytes(), written, &readBack) || readBack != written) break;
        if (std::memcmp(bytes, back.Bytes(), written) != 0) break;
        image.Release();
        remaining -= read;
        counter.Publish(remaining);
        worker::Yield();
    }
    // Done only once the card's own cache has given up what it holds: a
    // read-back may have come from that cache, and a failed flush is the
    // only word that the medium did not take it.
    if (!started || remaining > 0 || !FlushFileBuffers(g_job.m_hDevice))
        counter.Fail();
    else
        counter.Publish(0);
}

}  // namespace

DWORD WINAPI RestoreThreadProc(LPVOID) {
    const ULONGLONG total = g_job.m_dwTotalBytes.load();

    // Read access is enough, so a write-protected master image restores too;
    // no sharing, so nobody changes it while it is written out.
    g_job.m_hImageFile = worker::OpenJobFile(g_job.m_szImageFile, GENERIC_READ, OPEN_EXISTING);
    if (g_job.m_hImageFile == INVALID_HANDLE_VALUE) {
        worker::ImageNotOpened(IDS_RESTORE_FAILED, g_job.m_dwWriteRemaining, g_job.m_hRestoreThread);
        return 0;
    }

    writeImage(total);

    CloseHandle(g_job.m_hImageFile);
    g_job.m_hImageFile = INVALID_HANDLE_VALUE;
    g_job.m_hRestoreThread.store(nullptr);
    return 0;
}
