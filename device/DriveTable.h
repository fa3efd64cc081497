// The removable cards found on the machine: one row per card, in the order
// of their physical drive numbers, row i being item i of the drive list.
#pragma once

#include "device/CardAccess.h"
#include "platform/winapi.h"

#include <cstddef>
#include <string>

constexpr int DRIVE_TABLE_SIZE = 10;
// A drive layout with room for 21 partitions: 8 + 21 * 32 bytes.
constexpr DWORD LAYOUT_BUFFER_SIZE = 680;

struct DriveEntry {
    char szDriveNumber[2];  // the physical drive number, one digit
    char szDriveLetter[2];  // the letter of the card's volume; empty row when NUL
};

extern DriveEntry g_driveTable[DRIVE_TABLE_SIZE];
// The layout of the physical drive being probed, and of the volume.
extern BYTE* g_pDiskLayout;
extern BYTE* g_pVolumeLayout;
extern DISK_GEOMETRY g_diskGeometry;

// The medium the last scan saw in each row's drive. A probe or a job opens
// a row's drive only while it still holds that medium: a card put in since
// is another card, reached only after Refresh has listed it.
extern CardMedium g_driveMedium[DRIVE_TABLE_SIZE];
// The row whose card's size m_dwTotalBytes holds, as its last probe read
// it; -1 when the size shown is not known to be the selected card's.
extern int g_nSizedRow;

// "\\.\PhysicalDrive" and the row's drive number, opened for reading and
// writing; INVALID_HANDLE_VALUE (ERROR_FILE_NOT_FOUND) when the drive no
// longer holds the medium the last scan listed in that row.
HANDLE OpenListedDrive(int row);

// "\\.\PhysicalDrive" and a drive number's text.
std::string PhysicalDrivePath(const char* number);

// Finds the letter of a volume on the disk whose layout g_pDiskLayout holds,
// one not yet given to rows 0 to k-1, and writes it into row k.
bool FindVolumeLetter(int k);

// "%.2fMB" below 1024 MB, else "%.2fGB", from the whole KiB of the size.
void FormatDriveSize(ULONGLONG bytes, char* text, size_t size);
