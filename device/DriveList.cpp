// Finding the removable cards and their drive letters.
#include "device/DriveTable.h"
#include "transfer/TransferJob.h"
#include "ui/CorvaneDlg.h"

#include <cstdio>
#include <cstring>

// Scans physical drives 0 to 9 for removable disks and pairs each one with a drive letter. The
// drive table, the per-row medium counts and the combo items are filled in one shared row order.
// FillDriveList reads each removable disk's layout into g_pDiskLayout. FindVolumeLetter then reads
// each lettered volume's layout into g_pVolumeLayout and matches the two by Signature.
// OpenListedDrive later reopens a row only while the drive's medium change count still equals the
// one this scan stored. A scan lists nothing while either layout buffer is null.
DriveEntry g_driveTable[DRIVE_TABLE_SIZE];
BYTE* g_pDiskLayout = nullptr;
BYTE* g_pVolumeLayout = nullptr;
DISK_GEOMETRY g_diskGeometry;
CardMedium g_driveMedium[DRIVE_TABLE_SIZE];

namespace {

HANDLE openShared(LPCSTR path) {
    return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       0, nullptr);
}

// The Signature field of a layout buffer.
DWORD& signatureOf(BYTE* layout) { return reinterpret_cast<DRIVE_LAYOUT_INFORMATION*>(layout)->Signature; }

bool letterTaken(char letter, int k) {
    for (int row = 0; row < k; ++row)
        if (g_driveTable[row].szDriveLetter[0] == letter) return true;
    return false;
}

}  // namespace

std::string PhysicalDrivePath(const char* number) { return std::string("\\\\.\\PhysicalDrive") + (number ? number : ""); }

HANDLE OpenListedDrive(int row) {
    if (row < 0 || row >= DRIVE_TABLE_SIZE || !g_driveTable[row].szDriveNumber[0]) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE drive = openShared(PhysicalDrivePath(g_driveTable[row].szDriveNumber).c_str());
    if (drive != INVALID_HANDLE_VALUE && !SameMedium(g_driveMedium[row], QueryCardMedium(drive))) {
        CloseHandle(drive);
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    return drive;
}

bool FindVolumeLetter(int k) {
    const DWORD drives = GetLogicalDrives();
    for (int i = 0; i < 26; ++i) {
        if (!(drives & (1u << i))) continue;
        const char letter = (char)('A' + i);
        // A: and B: are never opened.
        if (letter == 'A' || letter == 'B') continue;
        char path[8];
        std::snprintf(path, sizeof path, "\\\\.\\%c:", letter);
        HANDLE volume = openShared(path);
        // Preset to 0xFFFFFFFF so that a volume which fails to open or to answer the layout query
        // keeps that value and is skipped. Without it, the volume could match on a stale signature
        // left by an earlier letter.
        signatureOf(g_pVolumeLayout) = 0xFFFFFFFF;
        if (volume != INVALID_HANDLE_VALUE) {
            DeviceIoControl(volume, IOCTL_DISK_GET_DRIVE_LAYOUT, nullptr, 0, g_pVolumeLayout, LAYOUT_BUFFER_SIZE,
                            &g_job.m_dwBytesReturned, nullptr);
            CloseHandle(volume);
        }
        const DWORD signature = signatureOf(g_pVolumeLayout);
        if (signature == 0xFFFFFFFF || signature != signatureOf(g_pDiskLayout)) continue;
        // Two cards with equal signatures would otherwise get the same letter, so a letter already
        // given to an earlier row is passed over.
        if (letterTaken(letter, k)) continue;
        g_driveTable[k].szDriveLetter[0] = letter;
        g_driveTable[k].szDriveLetter[1] = 0;
        return true;
    }
    return false;
}

void CCorvaneDlg::FillDriveList() {
    int k = 0;
    // Every row's medium is forgotten first, so a row that this scan does not refill never matches
    // in OpenListedDrive.
    for (CardMedium& medium : g_driveMedium) medium = CardMedium{};
    g_nSizedRow = -1;
    // Without its buffers nothing can be probed: an empty list.
    for (int n = 0; g_pDiskLayout && g_pVolumeLayout && n < DRIVE_TABLE_SIZE; ++n) {
        std::memset(&g_diskGeometry, 0, sizeof g_diskGeometry);
        // A single digit: n runs from 0 to 9, so drives numbered 10 and up are never scanned.
        char number[2] = {(char)('0' + n), 0};
        HANDLE drive = openShared(PhysicalDrivePath(number).c_str());
        if (drive == INVALID_HANDLE_VALUE) continue;
        // A failed query leaves media type 0: not removable.
        DeviceIoControl(drive, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &g_diskGeometry, sizeof g_diskGeometry,
                        &g_job.m_dwBytesReturned, nullptr);
        if (g_diskGeometry.MediaType != RemovableMedia) {
            CloseHandle(drive);
            continue;
        }
        signatureOf(g_pDiskLayout) = 0xFFFFFFFF;
        DeviceIoControl(drive, IOCTL_DISK_GET_DRIVE_LAYOUT, nullptr, 0, g_pDiskLayout, LAYOUT_BUFFER_SIZE,
                        &g_job.m_dwBytesReturned, nullptr);
        // Only a disk whose volume letter was found takes row k. Because k advances just then, the
        // rows stay packed and row k stays combo item k.
        if (FindVolumeLetter(k)) {
            std::memcpy(g_driveTable[k].szDriveNumber, number, sizeof number);
            g_driveMedium[k] = QueryCardMedium(drive);
            char item[16];
            std::snprintf(item, sizeof item, "%s Drive", g_driveTable[k].szDriveLetter);
            m_comboDrive.AddString(item);
            ++k;
        }
        CloseHandle(drive);
    }
    // No letter in row 0 means no card was listed, and both jobs are disabled. Otherwise this
    // enables only restore and selects the first card.
    if (g_driveTable[0].szDriveLetter[0] == 0) {
        g_bBackupEnabled = 0;
        g_bRestoreEnabled = 0;
        return;
    }
    g_bRestoreEnabled = 1;
    m_comboDrive.SetCurSel(0);
}
