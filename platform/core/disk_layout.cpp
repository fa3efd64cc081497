/*
 * Builds a geometry whose cylinders, heads and sectors per track multiply back to a medium's full
 * sector count, and reads the disk signature from an MBR sector.
 */
#include "platform/core/disk_layout.h"

#include <cstring>
#include <initializer_list>

namespace platform {

DISK_GEOMETRY WholeMediumGeometry(uint64_t sectors, DWORD bytesPerSector, MEDIA_TYPE type) {
    DWORD heads = 1, perTrack = 1;
    for (DWORD candidate : {255u, 16u}) {
        // 255 heads are tried before 16. For example, 32130 sectors (2 × 255 × 63) give 255 heads
        // and 2 cylinders, 10080 give 16 heads and 10 cylinders, and 1000 give 1 head, 1 sector
        // and 1000 cylinders. Zero sectors give zero cylinders.
        if (sectors > 0 && sectors % (uint64_t{candidate} * 63) == 0) {
            heads = candidate;
            perTrack = 63;
            break;
        }
    }
    DISK_GEOMETRY g;
    std::memset(&g, 0, sizeof g);
    g.Cylinders.QuadPart = static_cast<LONGLONG>(sectors / (uint64_t{heads} * perTrack));
    g.MediaType = type;
    g.TracksPerCylinder = heads;
    g.SectorsPerTrack = perTrack;
    g.BytesPerSector = bytesPerSector;
    return g;
}

bool MbrSignature(const unsigned char* sector0, DWORD* signature) {
    if (sector0[510] != 0x55 || sector0[511] != 0xAA) return false;
    *signature = DWORD{sector0[440]} | DWORD{sector0[441]} << 8 | DWORD{sector0[442]} << 16 | DWORD{sector0[443]} << 24;
    return true;
}

}  // namespace platform
