#include "transfer/ImageStream.h"

#include "transfer/WorkerSteps.h"

#include <new>

namespace worker {

RequestBuffer::RequestBuffer(DWORD bytes)
    : pages_(new(std::nothrow) Page[(bytes + kAlignment - 1) / kAlignment]) {}

ImageStream::ImageStream(HANDLE file, Direction direction, DWORD requestBytes, ULONGLONG total)
    : file_(file), direction_(direction), requestBytes_(requestBytes), total_(total) {}

ImageStream::~ImageStream() {
    end();
    for (Slot& slot : slots_) {
        if (slot.free) CloseHandle(slot.free);
        if (slot.full) CloseHandle(slot.full);
    }
}

bool ImageStream::Start() {
    for (Slot& slot : slots_) {
        slot.buffer = std::make_unique<RequestBuffer>(requestBytes_);
        // Auto-reset: each signal hands one request from one side to the other.
        slot.free = CreateEventA(nullptr, FALSE, TRUE, nullptr);
        slot.full = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        if (!slot.buffer->Bytes() || !slot.free || !slot.full) return false;
    }
    DWORD id = 0;
    thread_ = CreateThread(nullptr, 0, &ImageStream::Run, this, 0, &id);
    return thread_ != nullptr;
}

DWORD WINAPI ImageStream::Run(LPVOID self) {
    auto* stream = static_cast<ImageStream*>(self);
    if (stream->direction_ == ReadAhead)
        stream->readAhead();
    else
        stream->writeBehind();
    return 0;
}

// Every slot's length and result are stored before its event is set and
// read after it is waited for: the event orders them.
void ImageStream::readAhead() {
    ULONGLONG remaining = total_;
    for (unsigned long long k = 0; remaining > 0; ++k) {
        Slot& slot = slots_[k % kDepth];
        WaitForSingleObject(slot.free, INFINITE);
        if (quit_.load()) return;
        const DWORD length = remaining >= requestBytes_ ? requestBytes_ : (DWORD)remaining;
        DWORD got = 0;
        // An image that ends early fails here rather than coming up short.
        slot.ok = ReadFull(file_, slot.buffer->Bytes(), length, &got) && got == length;
        slot.length = length;
        remaining -= length;
        const bool ok = slot.ok;
        SetEvent(slot.full);
        if (!ok) return;
    }
}

void ImageStream::writeBehind() {
    for (unsigned long long k = 0;; ++k) {
        Slot& slot = slots_[k % kDepth];
        WaitForSingleObject(slot.full, INFINITE);
        // A request of no bytes is the end of the job's requests.
        if (quit_.load() || slot.length == 0) return;
        DWORD written = 0;
        slot.ok = WriteFile(file_, slot.buffer->Bytes(), slot.length, &written, nullptr) && written == slot.length;
        if (!slot.ok) {
            // Every slot free, so that the owner waits for none of them and
            // learns of the failure at once.
            failed_.store(true);
            for (Slot& each : slots_) SetEvent(each.free);
            return;
        }
        written_.fetch_add(slot.length, std::memory_order_release);
        SetEvent(slot.free);
    }
}

BYTE* ImageStream::Next(DWORD* length) {
    Slot& slot = slots_[next_ % kDepth];
    WaitForSingleObject(slot.full, INFINITE);
    *length = slot.length;
    return slot.ok ? slot.buffer->Bytes() : nullptr;
}

void ImageStream::Release() { SetEvent(slots_[next_++ % kDepth].free); }

BYTE* ImageStream::Free() {
    Slot& slot = slots_[next_ % kDepth];
    WaitForSingleObject(slot.free, INFINITE);
    return failed_.load() ? nullptr : slot.buffer->Bytes();
}

void ImageStream::Submit(DWORD length) {
    Slot& slot = slots_[next_++ % kDepth];
    slot.length = length;
    SetEvent(slot.full);
}

bool ImageStream::Finish() {
    if (!thread_) return false;
    // The end of the requests, in the slot after the last one; a thread that
    // stopped at a failed write has ended already.
    Slot& slot = slots_[next_ % kDepth];
    if (!failed_.load()) {
        WaitForSingleObject(slot.free, INFINITE);
        slot.length = 0;
        SetEvent(slot.full);
    }
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    thread_ = nullptr;
    return !failed_.load();
}

// Asks the thread to end at its next request and waits for it: a buffer it
// is working on is never freed under it.
void ImageStream::end() {
    if (!thread_) return;
    quit_.store(true);
    for (Slot& slot : slots_) {
        SetEvent(slot.free);
        SetEvent(slot.full);
    }
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    thread_ = nullptr;
}

}  // namespace worker
