// The one job record shared by the dialog's thread and the worker.
#pragma once

#include "framework/CString.h"
#include "platform/image_stream.h"
#include "platform/winapi.h"

#include <atomic>

// The unit of the workers' progress and comparisons: 100 sectors of 512 bytes.
constexpr DWORD TRANSFER_CHUNK_SIZE = 51200;

// The unit of the workers' reads and writes: 20 chunks, whole sectors of
// every card (250 of 4096 bytes). A card reader charges for every request
// as well as for every byte, so requests are large: at 20 chunks both jobs
// run at the device's limit on a reader that charges per request
// (bench/vm), so a larger one has nothing left to gain.
constexpr DWORD TRANSFER_REQUEST_SIZE = 20 * TRANSFER_CHUNK_SIZE;

// Progress timers of the dialog, each ticking every 1000 ms.
constexpr UINT_PTR TIMER_BACKUP = 0;
constexpr UINT_PTR TIMER_RESTORE = 1;
constexpr UINT_PTR TIMER_VERIFY = 2;
constexpr UINT TRANSFER_TIMER_PERIOD = 1000;
// No progress timer runs.
constexpr UINT_PTR TIMER_NONE = (UINT_PTR)-1;

// Room for a path as the system resolves it, which may be longer than the
// name the user typed.
constexpr DWORD JOB_PATH_SIZE = 1024;

// Drive letters A: to Z:.
constexpr int CARD_VOLUME_SLOTS = 26;

constexpr BYTE JOB_NONE = 0;
constexpr BYTE JOB_BACKUP = 1;
constexpr BYTE JOB_RESTORE = 2;

// Sizes and counters are 64-bit so that cards of 4 GiB and more are copied
// whole. Fields the worker and the dialog's thread both touch while a job
// runs are atomic: a worker stores m_bFailed before it stores 0 into its
// phase counter, and the dialog loads the counter before the flag.
struct TransferJob {
    // The image file's name as the user gave it.
    char m_szImagePath[MAX_PATH] = {};
    // The same file as the launch resolved it, fixed for the job: a restore
    // reads it; a backup gives it to its new file once that is verified.
    char m_szImageFile[JOB_PATH_SIZE] = {};
    // A backup's new file, beside the image: written and compared first, it
    // takes the image's name only when it holds the whole card.
    char m_szNewImageFile[JOB_PATH_SIZE] = {};
    // A backup's new file is made and held by the launch from its creation
    // to its rename (or its deletion): no one else ever has that name
    // meanwhile. A restore's image is opened once, by the launch, and held
    // here (read access, no sharing) until its worker is done with it.
    HANDLE m_hImageFile = nullptr;
    // The image's format, as its name asked at the launch.
    imagestream::Format m_nImageFormat = imagestream::Format::Raw;
    HANDLE m_hDevice = nullptr;
    // The card's volumes, locked and dismounted for the length of the job:
    // the system lets no one write a mounted volume's sectors through the
    // whole disk. Let go with the card.
    HANDLE m_hCardVolumes[CARD_VOLUME_SLOTS] = {};
    // A restore's image is larger than the card with only zeros past it, and
    // the user chose at the launch to write it without them: the worker
    // writes the card's size of it and asks nothing more.
    bool m_bWithoutEmptyTail = false;
    // The card's sector size: every raw transfer is whole sectors of it.
    DWORD m_dwSectorSize = 512;
    // The workers' request size, whole chunks: TRANSFER_REQUEST_SIZE, or
    // smaller where a test wants many requests on a small card.
    DWORD m_dwRequestSize = TRANSFER_REQUEST_SIZE;
    // The medium change count of the card the job was started on: every
    // request is preceded by a check that the reader still holds it.
    DWORD m_dwMediumCount = 0;
    DWORD m_dwRestoreThreadId = 0;
    std::atomic<HANDLE> m_hRestoreThread{nullptr};
    DWORD m_dwBackupThreadId = 0;
    std::atomic<HANDLE> m_hBackupThread{nullptr};
    HANDLE m_hStopEvent = nullptr;
    // The dialog that shows the job: a worker wakes it when a phase ends.
    std::atomic<HWND> m_hProgressWindow{nullptr};
    std::atomic<ULONGLONG> m_dwReadRemaining{0};
    std::atomic<ULONGLONG> m_dwCompareRemaining{0};
    std::atomic<ULONGLONG> m_dwWriteRemaining{0};
    std::atomic<ULONGLONG> m_dwTotalBytes{0};
    // The bytes this job moves: the card for a backup, the image (at most
    // the card) for a restore; the base of its progress.
    std::atomic<ULONGLONG> m_dwJobBytes{0};
    DWORD m_dwBytesReturned = 0;
    std::atomic<BYTE> m_nJobKind{JOB_NONE};
    std::atomic<LONG> m_bFailed{0};
    // Set with m_bFailed when the user said No to the worker's question:
    // nothing was written, and nothing went wrong.
    std::atomic<LONG> m_bDeclined{0};
    std::atomic<LONG> m_bQuitting{0};
    CString m_strMessage;
};

extern TransferJob g_job;
