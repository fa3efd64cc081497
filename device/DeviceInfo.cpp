// The selected card's capacity: the size of every job on it.
#include "device/DriveTable.h"
#include "transfer/TransferJob.h"
#include "ui/CorvaneDlg.h"

#include <cstdio>
#include <cstring>

// Sizes the card selected in the drive list and formats that size for the dialog.
// ProbeSelectedCard reopens the row's drive only while it still holds the medium the last scan
// saw. It takes a volume lock so it knows nobody else is using the card, then reads the capacity.
// On success it stores that capacity in m_dwTotalBytes and the row in g_nSizedRow; every failure
// closes the drive and leaves g_nSizedRow at -1.
int g_nSizedRow = -1;

void FormatDriveSize(ULONGLONG bytes, char* text, size_t size) {
    // Works from whole KiB, so the bytes below a KiB are dropped: 1536 MiB is 1572864 KiB and
    // shows as 1.50GB.
    const ULONGLONG kib = bytes >> 10;
    const double mib = (double)kib * (1.0 / 1024.0);
    if (mib < 1024.0)
        std::snprintf(text, size, "%.2fMB", mib);
    else
        std::snprintf(text, size, "%.2fGB", (double)kib * (1.0 / 1048576.0));
}

void CCorvaneDlg::ShowDeviceInfo() { ProbeSelectedCard(); }

CardProbe CCorvaneDlg::ProbeSelectedCard() {
    char szText[MAX_PATH] = {};
    std::memset(&g_diskGeometry, 0, sizeof g_diskGeometry);
    // Until this probe succeeds, the size shown is not known to be this card's.
    g_nSizedRow = -1;
    const int row = m_comboDrive.GetCurSel();
    if (row == CB_ERR || row < 0 || row >= DRIVE_TABLE_SIZE || !g_driveTable[row].szDriveNumber[0])
        return PROBE_NO_SELECTION;

    HANDLE drive = OpenListedDrive(row);
    if (drive == INVALID_HANDLE_VALUE) return PROBE_NOT_OPENED;
    // A lock that fails means the card's volume is open elsewhere. The drive is then closed
    // without an unlock, since no lock was taken.
    if (!DeviceIoControl(drive, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &g_job.m_dwBytesReturned, nullptr)) {
        ShowJobMessage(IDS_DRIVE_IN_USE, "Message", MB_OK | MB_ICONINFORMATION);
        CloseHandle(drive);
        return PROBE_IN_USE;
    }
    ULONGLONG size = 0;
    if (!ReadCardCapacity(drive, &g_diskGeometry, &size)) {
        UnlockVolume(drive, &g_job.m_dwBytesReturned);
        SetDlgItemText(IDC_STATUS, "Failed to read the device information.");
        CloseHandle(drive);
        return PROBE_NO_GEOMETRY;
    }
    g_job.m_dwTotalBytes.store(size);
    g_nSizedRow = row;
    FormatDriveSize(size, szText, sizeof szText);
    SetDlgItemText(IDC_DRIVE_SIZE, szText);
    UnlockVolume(drive, &g_job.m_dwBytesReturned);
    CloseHandle(drive);
    return PROBE_SIZED;
}
