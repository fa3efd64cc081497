// Windows' rules for raw disks, which a test turns on with
// UseWindowsDiskRules: lettered volumes are mounted, a mounted volume's
// sectors are out of reach through the whole disk unless it is locked,
// raw I/O is whole sectors, and a handle reaches whatever medium the reader
// holds now.
#include "platform/sim/sim_state.h"

#include <cctype>

namespace platform::sim {

bool WholeSectors(const State& state, const Drive& d, ULONGLONG position, DWORD length) {
    const DWORD sector = d.spec.bytesPerSector ? d.spec.bytesPerSector : 512;
    return !state.windowsRules || (position % sector == 0 && length % sector == 0);
}

bool MayWriteThroughDisk(const State& state, const Drive& d, char letter, ULONGLONG position, DWORD length) {
    if (!state.windowsRules || letter) return true;
    for (const SimVolume& v : d.volumes)
        if (v.mounted && !v.locked && position < v.extent.offset + v.extent.length &&
            v.extent.offset < position + length)
            return false;
    return true;
}

// Like the system, a handle never carries over to a card put in later;
// Windows lets a raw disk's handle reach whatever medium the reader holds
// now: only the medium check tells a new card.
bool ReachesMedium(const State& state, const Drive& d, DWORD openedOn) {
    return d.medium == openedOn || state.windowsRules;
}

void SimWorld::UseWindowsDiskRules() {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->windowsRules = true;
}

bool SimWorld::VolumeLocked(char letter) {
    std::lock_guard<std::mutex> guard(state_->lock);
    SimVolume* v = state_->VolumeOf((char)std::toupper((unsigned char)letter));
    return v && v->locked;
}

bool SimWorld::VolumeMounted(char letter) {
    std::lock_guard<std::mutex> guard(state_->lock);
    SimVolume* v = state_->VolumeOf((char)std::toupper((unsigned char)letter));
    return v && v->mounted;
}

}  // namespace platform::sim
