// The image file's side of a job, on a thread of its own, so that the card
// and the file work at the same time: the image is read ahead, or written
// behind, through a small ring of request buffers. The worker keeps the
// card, the counters, the stop and the comparison; this thread touches
// nothing but the image and the ring. The image is raw bytes to both: a
// reader or a writer of the image's format (platform/image_stream.h) does
// the decompressing, compressing or skipping of holes here, beside the card.
//
// Threads and events rather than overlapped I/O: a request to the card
// must be checked, read back and compared before the next one is written,
// so the card is never more than one request deep, and a second thread
// over the image is all the overlap there is to win. It behaves the same on
// both systems, where overlapped reads of a raw disk do not.
#pragma once

#include "platform/image_stream.h"
#include "transfer/TransferJob.h"

#include <atomic>
#include <cstddef>
#include <memory>

namespace worker {

// A buffer of one request, aligned so that a card opened for direct I/O can
// take it as it is.
class RequestBuffer {
public:
    static constexpr size_t kAlignment = 4096;
    // Empty (Bytes() == nullptr) when the memory could not be had.
    explicit RequestBuffer(DWORD bytes);
    BYTE* Bytes() const { return reinterpret_cast<BYTE*>(pages_.get()); }

private:
    struct alignas(kAlignment) Page {
        BYTE bytes[kAlignment];
    };
    std::unique_ptr<Page[]> pages_;
};

class ImageFileThread {
public:
    enum Direction { ReadAhead, WriteBehind };
    // Requests in flight: enough to keep the file busy while the card works
    // on one, few enough to keep a job's memory small.
    static constexpr int kDepth = 3;

    // Reads total raw bytes of the image, in requests of requestBytes (the
    // last one shorter); the image must end there: the last request is whole
    // only once the reader has found the image's end (and checked its end
    // marker and checksum, where it has them). With goesOn, the image is
    // longer and its end is not looked for: what lies past total was read
    // through and checked before.
    ImageFileThread(imagestream::Reader& reader, DWORD requestBytes, ULONGLONG total, bool goesOn = false);
    // Writes every submitted request, then ends the image at Finish.
    ImageFileThread(imagestream::Writer& writer, DWORD requestBytes);
    // Ends the thread (without waiting for what is still queued) if Finish
    // did not.
    ~ImageFileThread();
    ImageFileThread(const ImageFileThread&) = delete;
    ImageFileThread& operator=(const ImageFileThread&) = delete;

    // Makes the buffers and starts the thread; false when either cannot be had.
    bool Start();

    // ReadAhead: the next request of the image, whole, in order; nullptr
    // when it could not be read whole. The buffer holds a whole request
    // whatever its length, and is the caller's until Release, which comes
    // before the next Next.
    BYTE* Next(DWORD* length);
    void Release();

    // WriteBehind: a free buffer for the next request; nullptr when a write
    // before it failed. Hand it over, filled, with Submit.
    BYTE* Free();
    void Submit(DWORD length);
    // The image's raw bytes the writer has taken so far, whole requests only.
    ULONGLONG Written() const { return written_.load(std::memory_order_acquire); }
    // WriteBehind: waits until every submitted request is written and the
    // image is ended (a compressed stream's last bytes); true when all of
    // that was done.
    bool Finish();

private:
    static DWORD WINAPI Run(LPVOID self);
    void readAhead();
    void writeBehind();
    void end();

    struct Slot {
        std::unique_ptr<RequestBuffer> buffer;
        DWORD length = 0;
        bool ok = false;
        HANDLE free = nullptr;  // the owner may fill it (write) or the thread may (read)
        HANDLE full = nullptr;  // holds a request for the other side
    };

    imagestream::Reader* reader_ = nullptr;
    imagestream::Writer* writer_ = nullptr;
    Direction direction_;
    DWORD requestBytes_;
    ULONGLONG total_ = 0;
    bool goesOn_ = false;
    Slot slots_[kDepth];
    HANDLE thread_ = nullptr;
    unsigned long long next_ = 0;  // the owner's next request
    std::atomic<bool> quit_{false};
    std::atomic<bool> failed_{false};
    std::atomic<ULONGLONG> written_{0};
};

}  // namespace worker
