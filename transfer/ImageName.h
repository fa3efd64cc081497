// The one rule of what an image's name may not be.
#pragma once

#include "platform/winapi.h"

// A path that names a device rather than a file: anything in the device
// namespaces ("\\\\.\\...", "\\\\?\\..."), or a reserved device name (CON, PRN,
// AUX, NUL, COM1-9, LPT1-9, CONIN$, CONOUT$, with any extension) as the last
// component. An image is never one: card data must never reach a disk, a
// port or a pipe through the image's name, on either system.
bool IsDeviceName(LPCSTR path);
