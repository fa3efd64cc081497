// A running job as a person sees it from another window: the title, the
// progress bar's tip, and the word at the end of a long job.
#include "platform/desktop_notice.h"
#include "transfer/TransferJob.h"
#include "ui/CorvaneDlg.h"

namespace {

// A job this long has lost the user to other windows.
constexpr ULONGLONG kLongJobMs = 60000;

// The job's work as the running phase sees it: a backup is a read and a
// comparison of the whole card, a restore one pass that writes and reads
// back each request.
void jobWork(UINT_PTR phase, ULONGLONG jobBytes, ULONGLONG remaining, ULONGLONG* done, ULONGLONG* total) {
    const ULONGLONG phaseDone = jobBytes - (remaining < jobBytes ? remaining : jobBytes);
    if (phase == TIMER_RESTORE) {
        *total = jobBytes;
        *done = phaseDone;
    } else {
        *total = 2 * jobBytes;
        *done = phase == TIMER_VERIFY ? jobBytes + phaseDone : phaseDone;
    }
}

std::string loaded(UINT id) {
    CString text;
    text.LoadString(id);
    return std::string((LPCSTR)text);
}

}  // namespace

void CCorvaneDlg::StartJobDisplay() {
    if (!m_bJobDisplay) GetWindowText(m_strIdleTitle);
    m_bJobDisplay = true;
    ULONGLONG done = 0, total = 0;
    jobWork(m_nPhaseTimer, g_job.m_dwJobBytes.load(), g_job.m_dwJobBytes.load(), &done, &total);
    m_estimate.Start(GetTickCount64(), total);
}

void CCorvaneDlg::ShowJobDisplay(ULONGLONG remaining) {
    if (!m_bJobDisplay) return;
    const ULONGLONG jobBytes = g_job.m_dwJobBytes.load();
    ULONGLONG done = 0, total = 0;
    jobWork(m_nPhaseTimer, jobBytes, remaining, &done, &total);
    m_estimate.Sample(GetTickCount64(), done, total);

    const std::string percent = std::to_string(total ? done * 100 / total : 0);
    ULONGLONG seconds = 0;
    const std::string title =
        m_estimate.SecondsLeft(&seconds)
            ? FillIn(loaded(IDS_TITLE_TIME_LEFT).c_str(), {percent, FormatTimeLeft(seconds)})
            : FillIn(loaded(IDS_TITLE_PERCENT).c_str(), {percent});
    SetWindowText(title.c_str());

    // The bytes of the pass that runs, out of the card's (or the image's).
    double speed = 0;
    const bool known = m_estimate.Speed(&speed);
    const ULONGLONG phaseDone = jobBytes - (remaining < jobBytes ? remaining : jobBytes);
    const std::string tip = FormatJobTip(known, speed, phaseDone, jobBytes);
    if (m_bProgressTip) {
        m_toolTip.UpdateTipText(tip.c_str(), &m_progress);
    } else {
        m_toolTip.AddTool(&m_progress, tip.c_str());
        m_bProgressTip = true;
    }
}

void CCorvaneDlg::EndJobDisplay(LPCSTR lpszOutcome) {
    if (!m_bJobDisplay) return;
    m_bJobDisplay = false;
    SetWindowText(m_strIdleTitle);
    if (m_bProgressTip) m_toolTip.DelTool(&m_progress);
    m_bProgressTip = false;
    if (!lpszOutcome || m_estimate.Elapsed(GetTickCount64()) < kLongJobMs) return;
    ShowDesktopNoticeA((LPCSTR)m_strIdleTitle, lpszOutcome);
    FlashWindowEx(FLASHW_TRAY | FLASHW_TIMERNOFG, 0, 0);
}
