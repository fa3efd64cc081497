// The demo's simulated machine: its folder, its cards (files there) and its
// system disk.
#include "platform/sim/demo_machine.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <vector>

namespace platform::sim {
namespace {

constexpr ULONGLONG kCardBytes = 64ull << 20;

// A card that looks used: a partition table with its signature, a label,
// and a different byte pattern in every sector.
void fillCard(Storage& card, DWORD signature) {
    std::vector<BYTE> chunk(1 << 20);
    for (ULONGLONG at = 0; at < kCardBytes; at += chunk.size()) {
        for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = (BYTE)((at + i) / 512 * 31 + i % 512);
        card.Write(at, chunk.data(), chunk.size());
    }
    BYTE sector[512] = {};
    const char label[] = "CORVANE DEMO CARD";
    std::memcpy(sector + 3, label, sizeof label);
    for (int i = 0; i < 4; ++i) sector[440 + i] = (BYTE)(signature >> (8 * i));
    sector[510] = 0x55;
    sector[511] = 0xAA;
    card.Write(0, sector, sizeof sector);
}

std::shared_ptr<Storage> cardFile(const std::string& path, bool withData, DWORD signature) {
    struct stat st;
    const bool existed = ::stat(path.c_str(), &st) == 0;
    auto storage = FileStorage(path, kCardBytes);
    if (storage && !existed && withData) fillCard(*storage, signature);
    return storage;
}

}  // namespace

DemoMachine MakeDemoMachine(const std::string& folder) {
    DemoMachine machine;
    if (!folder.empty()) {
        machine.folder = folder;
        ::mkdir(folder.c_str(), 0755);
    } else {
        char name[] = "/tmp/corvane-demo-XXXXXX";
        if (!::mkdtemp(name)) {
            machine.error = std::strerror(errno);
            return machine;
        }
        machine.folder = name;
    }
    auto e = cardFile(machine.folder + "/E-card.img", true, 0xE0E0E0E0);
    auto f = cardFile(machine.folder + "/F-card.img", false, 0);
    if (!e || !f) {
        machine.error = "cannot make the cards in " + machine.folder;
        return machine;
    }

    auto world = std::make_shared<SimWorld>();
    CardSpec system;
    system.removable = false;
    system.storage = MemoryStorage(1 << 20);
    // The system disk has a signature of its own: a blank card (signature 0)
    // must not be taken for a volume of it.
    BYTE mbr[512] = {};
    for (int i = 0; i < 4; ++i) mbr[440 + i] = (BYTE)(0x5C5C5C5Cu >> (8 * i));
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    system.storage->Write(0, mbr, sizeof mbr);
    system.letters = {'C'};
    world->AddDrive(0, system);
    CardSpec cardE;
    cardE.storage = e;
    cardE.letters = {'E'};
    world->AddDrive(1, cardE);
    CardSpec cardF;
    cardF.storage = f;
    cardF.letters = {'F'};
    world->AddDrive(2, cardF);
    world->MapFolder('C', machine.folder);
    machine.world = world;
    return machine;
}

}  // namespace platform::sim
