// The restore worker: image to card, each chunk read back and compared. The
// image is decompressed as it is written when its name says it is compressed.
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

using Tail = imagestream::Reader::Tail;

// The image's raw size, which must fit the card, and what lies past the
// card. Where the format records none that can be trusted (.gz, .bz2, a .zst
// without sizes), it is counted by decompressing the whole image once,
// before the card is written; an image larger than the card is read through
// past it, in that same pass, for a byte that is not zero. That pass is the
// job's first phase, shown in the progress bar against the file's bytes;
// the writing then starts again from 0. A stop ends it at once, and so does
// the first byte past limit, the card's size, that is not zero.
bool imageLength(imagestream::Reader& image, PhaseCounter& counter, ULONGLONG limit, ULONGLONG* length, Tail* tail) {
    const auto progress = [&](ULONGLONG done, ULONGLONG fileSize) {
        g_job.m_dwJobBytes.store(fileSize);
        // Above 0 until the writing: 0 would end the job.
        counter.Publish(fileSize > done ? fileSize - done : 1);
        return !worker::StopRequested();
    };
    return image.MeasureTail(progress, limit, length, tail);
}

// Whether the user, asked now, has the image written without its zeros past
// the card. The worker's own box, as its errors are; unanswered is No.
bool withoutEmptyTail(ULONGLONG tailBytes) {
    const std::string question = worker::WithoutEmptyTailQuestion(tailBytes);
    return MessageBoxA(nullptr, question.c_str(), "Message", MB_YESNO | MB_ICONINFORMATION) == IDYES;
}

// The card receives exactly the image's bytes: nothing is padded, and the
// rest of a card larger than the image is left as it was. The image's next
// requests are read ahead while the card is written and read back; each
// request is read back and compared before the next is written.
enum class Written { Done, Failed, TooLarge, Declined };

Written writeImage(imagestream::Reader& reader, ULONGLONG total, PhaseCounter& counter) {
    ULONGLONG remaining = 0;
    Tail tail = Tail::None;
    // A damaged or cut image fails its count; nothing to restore is no restore.
    if (!imageLength(reader, counter, total, &remaining, &tail) || remaining == 0) return Written::Failed;
    // Data past the card: refused with the card untouched.
    if (tail == Tail::Data) return Written::TooLarge;
    // Only zeros past it: the card's size of the image, if the user wants
    // it (the launch may have asked already, having read them itself).
    const bool cut = tail == Tail::Zeros;
    if (cut && !g_job.m_bWithoutEmptyTail && !withoutEmptyTail(remaining - total)) return Written::Declined;
    if (cut) remaining = total;
    g_job.m_dwJobBytes.store(remaining);
    counter.Publish(remaining);
    const DWORD sector = g_job.m_dwSectorSize ? g_job.m_dwSectorSize : 512;
    const DWORD request = worker::RequestSize();
    // What the card gives back; the image's requests are written to the
    // card from the ring's buffers, which hold whole sectors.
    RequestBuffer back(request);
    ImageFileThread image(reader, request, remaining, cut);
    const bool started = back.Bytes() && image.Start();
    while (started && remaining > 0) {
        if (!MayGoOn()) break;
        DWORD read = 0, written = 0, readBack = 0;
        // An image that ends early, or is damaged, fails instead of ending
        // early: the read-ahead checks it against its size.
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
    // Until then the counter stays above 0, so the dialog lets the card be.
    if (!started || remaining > 0 || !FlushFileBuffers(g_job.m_hDevice)) return Written::Failed;
    return Written::Done;
}

}  // namespace

DWORD WINAPI RestoreThreadProc(LPVOID) {
    const ULONGLONG total = g_job.m_dwTotalBytes.load();

    // The launch opened the image and holds it: read access, so a
    // write-protected master image restores too; no sharing, so nobody
    // changes it while it is written out. It is read from its first byte, in
    // the format the launch took from its name.
    const bool held = g_job.m_hImageFile != nullptr && g_job.m_hImageFile != INVALID_HANDLE_VALUE;
    std::unique_ptr<imagestream::Reader> reader =
        held ? imagestream::AttachReader(g_job.m_hImageFile, g_job.m_nImageFormat) : nullptr;
    if (!reader) {
        CloseHeldImage();
        worker::ImageNotOpened(IDS_RESTORE_FAILED, g_job.m_dwWriteRemaining, g_job.m_hRestoreThread);
        return 0;
    }

    PhaseCounter counter(g_job.m_dwWriteRemaining);
    const Written written = writeImage(*reader, total, counter);
    // Closed before the job is seen to end.
    reader.reset();
    CloseHeldImage();
    if (written == Written::TooLarge) {
        worker::ImageNotOpened(IDS_IMAGE_TOO_LARGE, g_job.m_dwWriteRemaining, g_job.m_hRestoreThread);
        return 0;
    }
    if (written == Written::Declined) {
        worker::EndDeclined(g_job.m_dwWriteRemaining, g_job.m_hRestoreThread);
        return 0;
    }
    if (written == Written::Done)
        counter.Done();
    else
        counter.Fail();
    g_job.m_hRestoreThread.store(nullptr);
    return 0;
}
