// corvane-demo: the same program on simulated cards, for trying every job
// without a card reader.
//
//   corvane-demo [folder]
//
// The folder (made in /tmp when none is given, and named on standard output)
// holds the two cards as files, E-card.img (64 MiB, with data) and
// F-card.img (64 MiB, blank), and stands for C:, so "C:\Drive.bin" is
// <folder>/Drive.bin. The machine itself is platform/sim/demo_machine's.
#include "framework/qt/run.h"
#include "platform/backend.h"
#include "platform/sim/demo_machine.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    platform::sim::DemoMachine machine = platform::sim::MakeDemoMachine(argc > 1 ? argv[1] : "");
    if (!machine.world) {
        std::fprintf(stderr, "corvane-demo: %s\n", machine.error.c_str());
        return 1;
    }
    const char* folder = machine.folder.c_str();
    std::printf("Corvane demo: cards and images are in %s\n", folder);
    std::printf("  E Drive = %s/E-card.img, F Drive = %s/F-card.img, C:\\ = %s\n", folder, folder, folder);
    std::fflush(stdout);
    platform::SetBackend(machine.world);
    return qtfw::RunApplication(argc, argv);
}
