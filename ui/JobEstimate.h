// The time a running job has left, and its speed: what the window's title
// and the progress bar's tip tell a person who looks from elsewhere.
//
// Holds: JobEstimate, FormatTimeLeft, FormatJobTip.
#pragma once

#include "platform/winapi.h"
#include "res/strings.h"

#include <deque>
#include <string>
#include <vector>

// Fed once a tick with the job's work done so far (both passes of a backup
// count), it gives the speed over the last seconds and the time left at that
// speed. Nothing for the first seconds: a card's first requests, and a
// reader's cache, say little about the rest.
class JobEstimate {
public:
    // No estimate before this much of the job has passed.
    static constexpr ULONGLONG kQuietMs = 5000;
    // The speed is what the job did over this many seconds of its last.
    static constexpr ULONGLONG kWindowMs = 15000;

    // A new job of total bytes of work starts now.
    void Start(ULONGLONG nowMs, ULONGLONG total);
    // done bytes of the work by now. A total that changes (a restore's
    // count of a compressed image gives way to its writing) starts the
    // estimate afresh.
    void Sample(ULONGLONG nowMs, ULONGLONG done, ULONGLONG total);

    // Bytes a second over the window; false while there is none to tell.
    bool Speed(double* bytesPerSecond) const;
    // Seconds left at that speed; false while there is none to tell.
    bool SecondsLeft(ULONGLONG* seconds) const;
    ULONGLONG Done() const { return samples_.empty() ? 0 : samples_.back().done; }
    ULONGLONG Total() const { return total_; }
    // Milliseconds since the job started.
    ULONGLONG Elapsed(ULONGLONG nowMs) const { return nowMs - jobStart_; }

private:
    struct Point {
        ULONGLONG ms;
        ULONGLONG done;
    };
    ULONGLONG jobStart_ = 0;
    ULONGLONG start_ = 0;  // of the current count
    ULONGLONG total_ = 0;
    std::deque<Point> samples_;
};

// 1234567 as "1,234,567".
std::string GroupedNumber(ULONGLONG value);

// The time left as a person says it, from the string table's words:
// "less than a minute", "12 min", "1 h", "1 h 5 min", to the nearest minute.
std::string FormatTimeLeft(ULONGLONG seconds);

// The progress bar's tip: the speed, when known, and the bytes done,
// "31.2 MB/s · 1,234 of 32,000 MB".
std::string FormatJobTip(bool speedKnown, double bytesPerSecond, ULONGLONG done, ULONGLONG total);
