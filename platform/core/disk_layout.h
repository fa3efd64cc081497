// What both backends answer about a medium's layout the same way.
#pragma once

#include "platform/winapi.h"

#include <cstdint>

namespace platform {

// A geometry whose product is the whole medium, so that a size taken from
// it never misses a sector: 255 or 16 heads of 63 sectors where they divide
// the sector count, one sector per cylinder otherwise.
DISK_GEOMETRY WholeMediumGeometry(uint64_t sectors, DWORD bytesPerSector, MEDIA_TYPE type);

// The disk signature of an MBR: the little-endian value at byte 440, when
// the sector carries the boot marker 55 AA at 510; false otherwise.
bool MbrSignature(const unsigned char* sector0, DWORD* signature);

}  // namespace platform
