// The job's own file: a backup's new file, made beside the image and held
// for the job, or a restore's image, held from its launch on.
#pragma once

#include "platform/winapi.h"

// A backup's new file, made at path and held for the job: without sharing,
// but for the delete and the rename that the job itself makes. Into
// m_hImageFile; false when the name cannot be had.
bool HoldNewImage(LPCSTR path);
// The held new file of a backup is deleted, while still held, and let go:
// a file of that name that anyone else made is never deleted.
void DropNewImage();
// A restore's image at path, opened once for the job by its launch and held
// in m_hImageFile until the worker is done with it: read access, so a
// write-protected master image restores too; no sharing, so nobody changes
// it meanwhile. False when it will not open.
bool HoldImage(LPCSTR path);
// The held image is let go (by the worker at its end, or by a launch that
// goes no further).
void CloseHeldImage();
