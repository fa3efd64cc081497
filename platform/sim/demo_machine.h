// The machine corvane-demo runs on: a fixed system disk (C:, standing for
// the demo's folder) and two 64 MiB cards kept as files in that folder,
// E-card.img with data (E:) and F-card.img blank (F:).
#pragma once

#include "platform/sim/sim_backend.h"

#include <memory>
#include <string>

namespace platform::sim {

struct DemoMachine {
    std::shared_ptr<SimWorld> world;  // nullptr when the machine could not be made
    std::string folder;
    std::string error;  // why, when it could not
};

// The machine on the given folder (made when missing), or on a new folder
// under /tmp when none is given. Cards already in the folder are kept as
// they are: a second start goes on with what the first left.
DemoMachine MakeDemoMachine(const std::string& folder);

}  // namespace platform::sim
