// The card's medium, its capacity, and the locks on it and its volumes.
#include "device/CardAccess.h"

#include "transfer/TransferJob.h"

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

void UnlockVolume(HANDLE hVolume, DWORD* pReturned) {
    DeviceIoControl(hVolume, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, pReturned, nullptr);
}
