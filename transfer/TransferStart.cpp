// The one way a job's worker is started.
#include "transfer/TransferJob.h"
#include "transfer/Workers.h"

#include <cctype>
#include <string>

namespace {

// A job with nothing to move still reads as running until its worker has
// opened the image: only the worker may bring a counter to 0.
ULONGLONG pending(ULONGLONG bytes) { return bytes > 0 ? bytes : 1; }

ULONGLONG restoreBytes(ULONGLONG total) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExA(g_job.m_szImageFile, GetFileExInfoStandard, &data)) return total;
    ULONGLONG length = ((ULONGLONG)data.nFileSizeHigh << 32) | data.nFileSizeLow;
    return length < total ? length : total;
}

void releaseLock() {
    DWORD returned = 0;
    UnlockVolume(g_job.m_hDevice, &returned);
}

}  // namespace

bool IsDeviceName(LPCSTR path) {
    const std::string text = path ? path : "";
    if (text.rfind("\\\\.\\", 0) == 0 || text.rfind("//./", 0) == 0) return true;
    // A drive path after the \\?\ prefix is a file's, as the system resolves it; anything
    // else there (a volume, GLOBALROOT) is a device.
    if (text.rfind("\\\\?\\", 0) == 0 || text.rfind("//?/", 0) == 0) {
        const std::string rest = text.substr(4);
        const bool drivePath = rest.size() >= 3 && std::isalpha((unsigned char)rest[0]) && rest[1] == ':' &&
                               (rest[2] == '\\' || rest[2] == '/');
        if (!drivePath && rest.rfind("UNC\\", 0) != 0) return true;
    }
    const size_t start = text.find_last_of("/\\:") == std::string::npos ? 0 : text.find_last_of("/\\:") + 1;
    // The system takes "nul.bin" and "NUL " for NUL too.
    std::string name = text.substr(start, text.find('.', start) == std::string::npos ? std::string::npos
                                                                                     : text.find('.', start) - start);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    for (char& c : name) c = (char)std::toupper((unsigned char)c);
    static const char* const reserved[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* r : reserved)
        if (name == r) return true;
    return name.size() == 4 && (name.rfind("COM", 0) == 0 || name.rfind("LPT", 0) == 0) && name[3] >= '1' &&
           name[3] <= '9';
}

CardMedium QueryCardMedium(HANDLE hDrive) {
    CardMedium medium;
    DWORD count = 0, returned = 0;
    if (DeviceIoControl(hDrive, IOCTL_STORAGE_CHECK_VERIFY, nullptr, 0, &count, sizeof count, &returned, nullptr) &&
        returned >= sizeof count) {
        medium.bKnown = TRUE;
        medium.dwChangeCount = count;
    }
    return medium;
}

// A medium nobody can count is never taken for the one the list showed.
bool SameMedium(const CardMedium& a, const CardMedium& b) {
    return a.bKnown && b.bKnown && a.dwChangeCount == b.dwChangeCount;
}

ULONGLONG DriveCapacity(const DISK_GEOMETRY& geometry) {
    // In 64 bits: cards of 4 GiB and more keep their whole size.
    return (ULONGLONG)geometry.Cylinders.QuadPart * geometry.BytesPerSector * geometry.SectorsPerTrack *
           geometry.TracksPerCylinder;
}

bool ReadCardCapacity(HANDLE hDevice, DISK_GEOMETRY* pGeometry, ULONGLONG* pBytes) {
    DWORD returned = 0;
    if (!DeviceIoControl(hDevice, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, pGeometry, sizeof *pGeometry, &returned,
                         nullptr))
        return false;
    // The geometry counts whole cylinders only and may miss the card's last
    // sectors; the disk's own length is all of it.
    GET_LENGTH_INFORMATION length{};
    if (DeviceIoControl(hDevice, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length, &returned, nullptr) &&
        returned >= sizeof length && length.Length.QuadPart > 0)
        *pBytes = (ULONGLONG)length.Length.QuadPart;
    else
        *pBytes = DriveCapacity(*pGeometry);
    return *pBytes > 0;
}

void ReleaseCardVolumes() {
    for (HANDLE& volume : g_job.m_hCardVolumes) {
        if (volume == nullptr || volume == INVALID_HANDLE_VALUE) continue;
        DWORD returned = 0;
        UnlockVolume(volume, &returned);
        CloseHandle(volume);
        volume = nullptr;
    }
}

bool LockCardVolumes() {
    // Which disk the card is, as the system numbers it: a volume is the
    // card's when one of its extents lies on that disk. The layout
    // Signature would not do: other disks may share it.
    STORAGE_DEVICE_NUMBER card{};
    DWORD returned = 0;
    if (!DeviceIoControl(g_job.m_hDevice, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &card, sizeof card, &returned,
                         nullptr))
        return true;  // a disk the system does not number carries no volume of its own
    const DWORD letters = GetLogicalDrives();
    for (int i = 2; i < CARD_VOLUME_SLOTS; ++i) {  // never A: or B:
        if (!(letters & (1u << i))) continue;
        const char path[] = {'\\', '\\', '.', '\\', (char)('A' + i), ':', 0};
        HANDLE volume = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        if (volume == INVALID_HANDLE_VALUE) continue;
        alignas(8) BYTE buffer[sizeof(VOLUME_DISK_EXTENTS) + 7 * sizeof(DISK_EXTENT)] = {};
        auto* extents = reinterpret_cast<VOLUME_DISK_EXTENTS*>(buffer);
        bool onCard = false;
        if (DeviceIoControl(volume, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, buffer, sizeof buffer, &returned,
                            nullptr)) {
            const DWORD count = extents->NumberOfDiskExtents < 8 ? extents->NumberOfDiskExtents : 8;
            for (DWORD e = 0; e < count; ++e) onCard = onCard || extents->Extents[e].DiskNumber == card.DeviceNumber;
        }
        if (!onCard) {
            CloseHandle(volume);
            continue;
        }
        // A volume someone else has open cannot be locked: the card is in use.
        if (!DeviceIoControl(volume, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr)) {
            CloseHandle(volume);
            ReleaseCardVolumes();
            return false;
        }
        DeviceIoControl(volume, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr);
        g_job.m_hCardVolumes[i] = volume;
    }
    return true;
}

bool HoldNewImage(LPCSTR path) {
    g_job.m_hImageFile = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW, 0,
                                     nullptr);
    return g_job.m_hImageFile != INVALID_HANDLE_VALUE;
}

void DropNewImage() {
    if (g_job.m_hImageFile == nullptr || g_job.m_hImageFile == INVALID_HANDLE_VALUE) return;
    DeleteFileA(g_job.m_szNewImageFile);
    CloseHandle(g_job.m_hImageFile);
    g_job.m_hImageFile = INVALID_HANDLE_VALUE;
}

bool CardOpen() { return g_job.m_hDevice != nullptr && g_job.m_hDevice != INVALID_HANDLE_VALUE; }

void UnlockVolume(HANDLE hVolume, DWORD* pReturned) {
    DeviceIoControl(hVolume, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, pReturned, nullptr);
}

void CloseDevice() {
    ReleaseCardVolumes();
    if (CardOpen()) CloseHandle(g_job.m_hDevice);
    g_job.m_hDevice = INVALID_HANDLE_VALUE;
}

TransferStart StartTransferJob(BYTE nJobKind, LPCSTR pszDevicePath, const CardMedium* pExpected) {
    g_job.m_hDevice = CreateFileA(pszDevicePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
    if (g_job.m_hDevice == INVALID_HANDLE_VALUE) return TRANSFER_DEVICE_NOT_OPENED;
    if (!DeviceIoControl(g_job.m_hDevice, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &g_job.m_dwBytesReturned,
                         nullptr)) {
        CloseDevice();
        return TRANSFER_DEVICE_IN_USE;
    }
    // Locked, the card can no longer change unseen: it must be the medium
    // the user chose, and its size the job's, or the job would copy another
    // card's worth of bytes.
    // A drive that no longer says it is removable is no card, whatever
    // took the number since the list was made.
    DISK_GEOMETRY geometry{};
    ULONGLONG capacity = 0;
    const CardMedium medium = QueryCardMedium(g_job.m_hDevice);
    if (!medium.bKnown || (pExpected && !SameMedium(*pExpected, medium)) ||
        !ReadCardCapacity(g_job.m_hDevice, &geometry, &capacity) || geometry.MediaType != RemovableMedia ||
        capacity != g_job.m_dwTotalBytes.load()) {
        releaseLock();
        CloseDevice();
        return TRANSFER_CARD_CHANGED;
    }
    g_job.m_dwMediumCount = medium.dwChangeCount;
    g_job.m_dwSectorSize = geometry.BytesPerSector >= 512 && geometry.BytesPerSector <= TRANSFER_CHUNK_SIZE
                               ? geometry.BytesPerSector
                               : 512;
    if (!LockCardVolumes()) {
        releaseLock();
        CloseDevice();
        return TRANSFER_DEVICE_IN_USE;
    }

    const BYTE previousKind = g_job.m_nJobKind.load();
    const bool backup = nJobKind == JOB_BACKUP;
    std::atomic<HANDLE>& thread = backup ? g_job.m_hBackupThread : g_job.m_hRestoreThread;
    DWORD& threadId = backup ? g_job.m_dwBackupThreadId : g_job.m_dwRestoreThreadId;
    HANDLE worker = nullptr;
    if (thread.load() == nullptr) {
        g_job.m_nJobKind.store(nJobKind);
        // The counters hold the job's size before the worker exists, so the
        // first timer tick never reads a stale 0.
        const ULONGLONG total = g_job.m_dwTotalBytes.load();
        const ULONGLONG bytes = backup ? total : restoreBytes(total);
        g_job.m_dwJobBytes.store(bytes);
        if (backup) {
            g_job.m_dwReadRemaining.store(pending(bytes));
            g_job.m_dwCompareRemaining.store(pending(bytes));
        } else {
            g_job.m_dwWriteRemaining.store(pending(bytes));
        }
        g_job.m_bFailed.store(0);
        threadId = 0;
        // Created suspended: the handle is stored before the worker can run,
        // so its last act, clearing the field, always comes after.
        worker = CreateThread(nullptr, 0, backup ? BackupThreadProc : RestoreThreadProc, nullptr, CREATE_SUSPENDED,
                              &threadId);
    }
    if (worker == nullptr) {
        g_job.m_nJobKind.store(previousKind);
        releaseLock();
        CloseDevice();
        return TRANSFER_NO_WORKER;
    }
    thread.store(worker);
    ResumeThread(worker);
    return TRANSFER_STARTED;
}
