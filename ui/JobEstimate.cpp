#include "ui/JobEstimate.h"

#include "framework/CString.h"
#include "res/resource.h"


void JobEstimate::Start(ULONGLONG nowMs, ULONGLONG total) {
    jobStart_ = start_ = nowMs;
    total_ = total;
    samples_.clear();
    samples_.push_back({nowMs, 0});
}

void JobEstimate::Sample(ULONGLONG nowMs, ULONGLONG done, ULONGLONG total) {
    if (total != total_ || (!samples_.empty() && done < samples_.back().done)) {
        start_ = nowMs;
        total_ = total;
        samples_.clear();
    }
    samples_.push_back({nowMs, done});
    // The oldest point kept is the last one at least a window old, so the
    // speed is always over a whole window once there is one.
    while (samples_.size() > 2 && nowMs - samples_[1].ms >= kWindowMs) samples_.pop_front();
}

bool JobEstimate::Speed(double* bytesPerSecond) const {
    if (samples_.size() < 2) return false;
    const Point& first = samples_.front();
    const Point& last = samples_.back();
    if (last.ms - start_ < kQuietMs || last.done <= first.done || last.ms <= first.ms) return false;
    *bytesPerSecond = (double)(last.done - first.done) * 1000.0 / (double)(last.ms - first.ms);
    return true;
}

bool JobEstimate::SecondsLeft(ULONGLONG* seconds) const {
    double speed = 0;
    if (!Speed(&speed)) return false;
    const ULONGLONG done = samples_.back().done;
    const ULONGLONG left = total_ > done ? total_ - done : 0;
    *seconds = (ULONGLONG)((double)left / speed + 0.5);
    return true;
}

std::string GroupedNumber(ULONGLONG value) {
    std::string digits = std::to_string(value), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

namespace {

std::string loaded(UINT id) {
    CString text;
    text.LoadString(id);
    return std::string((LPCSTR)text);
}

}  // namespace

std::string FormatTimeLeft(ULONGLONG seconds) {
    // Whole minutes, the nearest; under half a minute's worth is still
    // "less than a minute" rather than a "0 min" nobody says.
    const ULONGLONG minutes = (seconds + 30) / 60;
    if (seconds < 60) return loaded(IDS_LESS_THAN_A_MINUTE);
    if (minutes < 60) return FillIn(loaded(IDS_MINUTES).c_str(), {std::to_string(minutes)});
    if (minutes % 60 == 0) return FillIn(loaded(IDS_HOURS).c_str(), {std::to_string(minutes / 60)});
    return FillIn(loaded(IDS_HOURS_MINUTES).c_str(), {std::to_string(minutes / 60), std::to_string(minutes % 60)});
}

std::string FormatJobTip(bool speedKnown, double bytesPerSecond, ULONGLONG done, ULONGLONG total) {
    // Megabytes as a card's label counts them, 1,000,000 bytes.
    constexpr ULONGLONG kMegabyte = 1000000;
    const std::string bytes =
        FillIn(loaded(IDS_TIP_BYTES_DONE).c_str(), {GroupedNumber(done / kMegabyte), GroupedNumber(total / kMegabyte)});
    if (!speedKnown) return bytes;
    // Tenths of a megabyte, with a point whatever the C locale says.
    const ULONGLONG tenths = (ULONGLONG)(bytesPerSecond / (double)(kMegabyte / 10) + 0.5);
    const std::string speed = GroupedNumber(tenths / 10) + "." + std::to_string(tenths % 10);
    return FillIn(loaded(IDS_TIP_SPEED).c_str(), {speed, bytes});
}
