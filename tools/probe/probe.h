// What the Linux backend sees of the machine, told so that a user can answer
// "why is my card not listed?": each physical drive, whether it counts as a
// card and why, whether it is in use and why; each volume with its letter;
// and the rows Corvane's drive list makes, by the same steps.
#pragma once

#include "platform/linux/block_view.h"
#include "platform/linux/card_opener.h"

#include <memory>

#include <string>

namespace probe {

// The report for the machine the roots describe. Installs a Linux backend
// on them for the drive list's steps; no disk is read or written. For each
// card it says how a job would open it (directly, through udisks2, or not
// at all, and why), asking no password: opener null is the program's own.
std::string Report(const platform::LinuxRoots& roots,
                   std::shared_ptr<platform::blockdev::CardOpener> opener = nullptr);

}  // namespace probe
