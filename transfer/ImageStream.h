// The image file's side of a job, on a thread of its own, so that the card
// and the file work at the same time: the image is read ahead, or written
// behind, through a small ring of request buffers. The worker keeps the
// card, the counters, the stop and the comparison; this thread touches
// nothing but the image file and the ring.
//
// Threads and events rather than overlapped I/O: a request to the card
// must be checked, read back and compared before the next one is written,
// so the card is never more than one request deep, and a second thread
// over the image is all the overlap there is to win. It behaves the same on
// both systems, where overlapped reads of a raw disk do not.
#pragma once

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

class ImageStream {
public:
    enum Direction { ReadAhead, WriteBehind };
    // Requests in flight: enough to keep the file busy while the card works
    // on one, few enough to keep a job's memory small.
    static constexpr int kDepth = 3;

    // For ReadAhead, total is how many bytes of the image are read, in
    // requests of requestBytes (the last one shorter); for WriteBehind it is
    // not used.
    ImageStream(HANDLE file, Direction direction, DWORD requestBytes, ULONGLONG total);
    // Ends the thread (without waiting for what is still queued) if Finish
    // did not.
    ~ImageStream();
    ImageStream(const ImageStream&) = delete;
    ImageStream& operator=(const ImageStream&) = delete;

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
    // The bytes written to the file so far, whole requests only.
    ULONGLONG Written() const { return written_.load(std::memory_order_acquire); }
    // WriteBehind: waits until every submitted request is written; true when
    // all of them were, whole.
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

    HANDLE file_;
    Direction direction_;
    DWORD requestBytes_;
    ULONGLONG total_;
    Slot slots_[kDepth];
    HANDLE thread_ = nullptr;
    unsigned long long next_ = 0;  // the owner's next request
    std::atomic<bool> quit_{false};
    std::atomic<bool> failed_{false};
    std::atomic<ULONGLONG> written_{0};
};

}  // namespace worker
