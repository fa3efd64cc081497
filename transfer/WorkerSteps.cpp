#include "transfer/WorkerSteps.h"

#include "device/CardAccess.h"
#include "platform/image_stream.h"
#include "transfer/Workers.h"

#include "framework/afxwin.h"
#include "res/resource.h"
#include "res/strings.h"

#include <cstdio>

namespace worker {

bool StopRequested() { return WaitForSingleObject(g_job.m_hStopEvent, 0) == WAIT_OBJECT_0; }

bool MediumUnchanged() {
    DWORD count = 0, returned = 0;
    // A device with no such check at all (a driver that takes no such
    // request) is held to the check the job's start made; a medium gone or
    // changed fails.
    if (!DeviceIoControl(g_job.m_hDevice, IOCTL_STORAGE_CHECK_VERIFY2, nullptr, 0, &count, sizeof count, &returned,
                         nullptr)) {
        const DWORD error = GetLastError();
        return error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_PARAMETER;
    }
    return returned < sizeof count || count == g_job.m_dwMediumCount;
}

DWORD RequestSize() {
    DWORD request = g_job.m_dwRequestSize - g_job.m_dwRequestSize % TRANSFER_CHUNK_SIZE;
    if (request == 0 || request > TRANSFER_REQUEST_SIZE) request = TRANSFER_REQUEST_SIZE;
    const DWORD sector = g_job.m_dwSectorSize;
    if (sector == 0 || sector > request) return request;
    return request - request % sector;
}

DWORD RequestLength(ULONGLONG remaining) {
    const DWORD request = RequestSize();
    return remaining >= request ? request : (DWORD)remaining;
}

bool ReadFull(HANDLE file, BYTE* buffer, DWORD length, DWORD* got) {
    *got = 0;
    while (*got < length) {
        DWORD read = 0;
        if (!ReadFile(file, buffer + *got, length - *got, &read, nullptr)) return false;
        if (read == 0) break;
        *got += read;
    }
    return true;
}

void ShowError(UINT stringId) {
    char text[512] = {};
    LoadStringA(GetModuleHandleA(nullptr), stringId, text, (int)sizeof text);
    MessageBoxA(nullptr, text, "Error", MB_OK | MB_ICONERROR);
}

HANDLE OpenJobFile(LPCSTR path, DWORD access, DWORD creation) {
    if (IsDeviceName(path)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileA(path, access, 0, nullptr, creation, 0, nullptr);
}

std::string WithoutEmptyTailQuestion(ULONGLONG tailBytes) {
    // Megabytes (kilobytes below one) with two decimals where they are not
    // zero, cut rather than rounded up: the figure never claims more than
    // is empty.
    const bool small = tailBytes < (1ULL << 20);
    const ULONGLONG unit = small ? 1024 : 1ULL << 20;
    const unsigned long long hundredths = tailBytes / unit * 100 + tailBytes % unit * 100 / unit;
    char amount[48] = {};
    if (hundredths % 100 == 0)
        std::snprintf(amount, sizeof amount, "%llu %s", hundredths / 100, small ? "KB" : "MB");
    else
        std::snprintf(amount, sizeof amount, "%llu.%02llu %s", hundredths / 100, hundredths % 100, small ? "KB" : "MB");
    char format[512] = {};
    LoadStringA(GetModuleHandleA(nullptr), IDS_WITHOUT_EMPTY_TAIL, format, (int)sizeof format);
    return FillIn(format, {amount});
}

namespace {

void unlockCard() {
    DWORD returned = 0;
    UnlockVolume(g_job.m_hDevice, &returned);
}

void endUnwritten(std::atomic<ULONGLONG>& counter, std::atomic<HANDLE>& thread) {
    // Failure, then the counter, then the kind: whoever sees no job has
    // already been able to see how it ended.
    g_job.m_bFailed.store(1);
    counter.store(0);
    g_job.m_nJobKind.store(JOB_NONE);
    WakeDialog(counter);
    thread.store(nullptr);
}

}  // namespace

void ImageNotOpened(UINT stringId, std::atomic<ULONGLONG>& counter, std::atomic<HANDLE>& thread) {
    unlockCard();
    ShowError(stringId);
    endUnwritten(counter, thread);
}

void EndDeclined(std::atomic<ULONGLONG>& counter, std::atomic<HANDLE>& thread) {
    unlockCard();
    g_job.m_bDeclined.store(1);
    endUnwritten(counter, thread);
}

void WakeDialog(const std::atomic<ULONGLONG>& counter) {
    const HWND window = g_job.m_hProgressWindow.load();
    if (!window) return;
    // The tick of the timer that watches this counter, posted: the dialog's
    // thread runs it, and ignores it once that timer no longer runs.
    const UINT_PTR timer = &counter == &g_job.m_dwReadRemaining      ? TIMER_BACKUP
                           : &counter == &g_job.m_dwCompareRemaining ? TIMER_VERIFY
                                                                     : TIMER_RESTORE;
    PostMessageA(window, WM_TIMER, timer, 0);
}

void Yield() { Sleep(0); }

}  // namespace worker
