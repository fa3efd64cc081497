// The card as a job finds it: which medium is in the reader, how many bytes
// it holds, and the locks on it and on its volumes.
#pragma once

#include "platform/winapi.h"

// What the last drive scan saw in a reader: the medium change count the
// system answered for it, when it answered one.
struct CardMedium {
    BOOL bKnown = FALSE;
    DWORD dwChangeCount = 0;
};

// The medium change count of an open drive.
CardMedium QueryCardMedium(HANDLE hDrive);
bool SameMedium(const CardMedium& a, const CardMedium& b);

// The capacity the geometry describes, in bytes, without wrapping.
ULONGLONG DriveCapacity(const DISK_GEOMETRY& geometry);
// The geometry of an open card and the capacity it gives; false when the
// query fails or the card holds no byte.
bool ReadCardCapacity(HANDLE hDevice, DISK_GEOMETRY* pGeometry, ULONGLONG* pBytes);

// Lets go of a lock taken with FSCTL_LOCK_VOLUME; the result is not examined.
void UnlockVolume(HANDLE hVolume, DWORD* pReturned);

// Locks and dismounts every volume that lies on the job's open card
// (m_hDevice), keeping the handles in m_hCardVolumes; false, with none kept,
// when one will not lock.
bool LockCardVolumes();
void ReleaseCardVolumes();
