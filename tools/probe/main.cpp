// corvane-probe: prints what Corvane sees of this machine's disks, and why a
// card is or is not in its drive list. It takes no options and writes to no
// disk.
#include "tools/probe/probe.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc > 1) {
        std::fprintf(stderr, "usage: %s\nPrints the disks, volumes and drive list Corvane would see.\n", argv[0]);
        return 2;
    }
    std::fputs(probe::Report(platform::LinuxRoots()).c_str(), stdout);
    return 0;
}
