#include "transfer/ImageFileThread.h"


#include <new>

namespace worker {

RequestBuffer::RequestBuffer(DWORD bytes)
    : pages_(new(std::nothrow) Page[(bytes + kAlignment - 1) / kAlignment]) {}

ImageFileThread::ImageFileThread(imagestream::Reader& reader, DWORD requestBytes, ULONGLONG total, bool goesOn)
    : reader_(&reader), direction_(ReadAhead), requestBytes_(requestBytes), total_(total), goesOn_(goesOn) {}

ImageFileThread::ImageFileThread(imagestream::Writer& writer, DWORD requestBytes)
    : writer_(&writer), direction_(WriteBehind), requestBytes_(requestBytes) {}

namespace {

// Fills length bytes from the image; a reader gives less only at its end.
bool readWhole(imagestream::Reader& reader, BYTE* buffer, DWORD length) {
    DWORD done = 0;
    while (done < length) {
        DWORD got = 0;
        if (!reader.Read(buffer + done, length - done, &got)) return false;
        if (got == 0) return false;
        done += got;
    }
    return true;
}

// The image has nothing after its last request: a longer one is not the
// card's image, and a stream whose size was not recorded checks its end
// marker and checksum only here.
bool atEnd(imagestream::Reader& reader) {
    BYTE probe = 0;
    DWORD got = 0;
    return reader.Read(&probe, 1, &got) && got == 0;
}

}  // namespace

ImageFileThread::~ImageFileThread() {
    end();
    for (Slot& slot : slots_) {
        if (slot.free) CloseHandle(slot.free);
        if (slot.full) CloseHandle(slot.full);
    }
}

bool ImageFileThread::Start() {
    for (Slot& slot : slots_) {
        slot.buffer = std::make_unique<RequestBuffer>(requestBytes_);
        // Auto-reset: each signal hands one request from one side to the other.
        slot.free = CreateEventA(nullptr, FALSE, TRUE, nullptr);
        slot.full = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        if (!slot.buffer->Bytes() || !slot.free || !slot.full) return false;
    }
    DWORD id = 0;
    thread_ = CreateThread(nullptr, 0, &ImageFileThread::Run, this, 0, &id);
    return thread_ != nullptr;
}

DWORD WINAPI ImageFileThread::Run(LPVOID self) {
    auto* stream = static_cast<ImageFileThread*>(self);
    if (stream->direction_ == ReadAhead)
        stream->readAhead();
    else
        stream->writeBehind();
    return 0;
}

// Every slot's length and result are stored before its event is set and
// read after it is waited for: the event orders them.
void ImageFileThread::readAhead() {
    ULONGLONG remaining = total_;
    for (unsigned long long k = 0; remaining > 0; ++k) {
        Slot& slot = slots_[k % kDepth];
        WaitForSingleObject(slot.free, INFINITE);
        if (quit_.load()) return;
        const DWORD length = remaining >= requestBytes_ ? requestBytes_ : (DWORD)remaining;
        remaining -= length;
        // An image that ends early, or goes on after the end, or is damaged,
        // fails here rather than coming up short.
        slot.ok = readWhole(*reader_, slot.buffer->Bytes(), length) && (remaining > 0 || goesOn_ || atEnd(*reader_));
        slot.length = length;
        const bool ok = slot.ok;
        SetEvent(slot.full);
        if (!ok) return;
    }
}

void ImageFileThread::writeBehind() {
    for (unsigned long long k = 0;; ++k) {
        Slot& slot = slots_[k % kDepth];
        WaitForSingleObject(slot.full, INFINITE);
        if (quit_.load()) return;
        // A request of no bytes is the end of the job's requests: the image
        // is ended, and the owner waits for that.
        if (slot.length == 0) {
            if (!writer_->Finish()) failed_.store(true);
            return;
        }
        slot.ok = writer_->Write(slot.buffer->Bytes(), slot.length);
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

BYTE* ImageFileThread::Next(DWORD* length) {
    Slot& slot = slots_[next_ % kDepth];
    WaitForSingleObject(slot.full, INFINITE);
    *length = slot.length;
    return slot.ok ? slot.buffer->Bytes() : nullptr;
}

void ImageFileThread::Release() { SetEvent(slots_[next_++ % kDepth].free); }

BYTE* ImageFileThread::Free() {
    Slot& slot = slots_[next_ % kDepth];
    WaitForSingleObject(slot.free, INFINITE);
    return failed_.load() ? nullptr : slot.buffer->Bytes();
}

void ImageFileThread::Submit(DWORD length) {
    Slot& slot = slots_[next_++ % kDepth];
    slot.length = length;
    SetEvent(slot.full);
}

bool ImageFileThread::Finish() {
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
void ImageFileThread::end() {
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
