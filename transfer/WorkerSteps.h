// Steps both workers share.
#pragma once

#include "transfer/TransferJob.h"

#include <atomic>
#include <string>

namespace worker {

// The stop event is polled with a zero time-out before every request.
bool StopRequested();

// The reader still holds the medium the job started on: asked before every
// request, so that a card swapped mid-job gets nothing more.
bool MediumUnchanged();

// Whether the job goes on with the next request: no stop asked, the same medium.
inline bool MayGoOn() { return !StopRequested() && MediumUnchanged(); }

// The length of the next request: a whole request, or what is left. A
// request is whole chunks (at least one) and whole sectors of the card.
DWORD RequestLength(ULONGLONG remaining);
DWORD RequestSize();

// Reads until length bytes are in or the file ends: only the end of the
// image may give a request that is not whole sectors; a short read of the
// card goes on where it ended.
bool ReadFull(HANDLE file, BYTE* buffer, DWORD length, DWORD* got);

// The dialog's progress monitor runs now rather than at its next tick: the
// phase of counter has just ended. Nothing when no dialog waits.
void WakeDialog(const std::atomic<ULONGLONG>& counter);

// A phase counter as the dialog sees it. The worker counts on its own copy
// and publishes it; a counter the Quit handler has cleared stays cleared.
// Only Done and Fail bring it to 0: a phase is over when everything it does
// is done and its outcome stored, and both wake the dialog at once.
class PhaseCounter {
public:
    explicit PhaseCounter(std::atomic<ULONGLONG>& shared) : shared_(shared), published_(shared.load()) {}

    // What is left, however little: never 0 while the phase still works.
    void Publish(ULONGLONG remaining) { store(remaining ? remaining : 1); }
    // The phase did all it does, and did it well.
    void Done() {
        store(0);
        WakeDialog(shared_);
    }
    // The phase failed or was stopped: the flag first, then the counter.
    void Fail() {
        g_job.m_bFailed.store(1);
        shared_.store(0);
        published_ = 0;
        WakeDialog(shared_);
    }

private:
    void store(ULONGLONG remaining) {
        ULONGLONG expected = published_;
        if (shared_.compare_exchange_strong(expected, remaining)) published_ = remaining;
    }

    std::atomic<ULONGLONG>& shared_;
    ULONGLONG published_;
};

// The job's image or new file, opened without sharing; never a device,
// whatever the name says.
HANDLE OpenJobFile(LPCSTR path, DWORD access, DWORD creation);

// The worker's own error box: its text in its own buffer, no owner window.
void ShowError(UINT stringId);

// The image file would not open: the card is unlocked, the worker's own box
// says so, and the job ends as failed with no kind.
void ImageNotOpened(UINT stringId, std::atomic<ULONGLONG>& counter, std::atomic<HANDLE>& thread);

// The question whether to restore an image without its empty bytes past the
// card: the text, with how much that is ("8 MB"), for either thread's box.
std::string WithoutEmptyTailQuestion(ULONGLONG tailBytes);

// The user said No: the job ends before the card was written, the card
// unlocked, as failed (declined) with no kind. ImageNotOpened ends the same
// way, as a failure, after its box.
void EndDeclined(std::atomic<ULONGLONG>& counter, std::atomic<HANDLE>& thread);

// Lets the dialog's thread run between requests.
void Yield();

}  // namespace worker
