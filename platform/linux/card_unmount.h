// What the desktop mounted of a card, unmounted before a job claims it.
//
// Each mount of a node goes, the last mounted first (a partition may be
// mounted twice, one mount on top of another): umount2(point, 0) where this
// process has the card's node open itself and the kernel lets it, else
// udisks2's Filesystem.Unmount, which polkit allows the user who mounted it
// (and asks a password of anyone else). Never lazy nor forced: a busy file
// system refuses, and the card is "in use". What was unmounted before a
// refusal stays unmounted; nothing of the user's is lost by that.
#pragma once

#include "platform/linux/block_view.h"
#include "platform/linux/card_opener.h"

#include <string>
#include <vector>

namespace platform::blockdev {

// The mounts of the node as the view shows them, each unmounted once.
// ERROR_SUCCESS when every one went (or was gone already); otherwise
// ERROR_ACCESS_DENIED, the card in use, with why in words.
DWORD UnmountNode(const LinuxRoots& roots, const BlockView& view, const Node& node, bool direct,
                  CardOpener& opener, std::string* why);

// The same for the disk and each of its partitions, the first refusal
// ending it.
DWORD UnmountDisk(const LinuxRoots& roots, const BlockView& view, const Disk& disk, bool direct, CardOpener& opener,
                  std::string* why);

}  // namespace platform::blockdev
