// What both launches share.
#pragma once

#include "platform/winapi.h"

#include <string>

// The folder whose free space counts for an image path: "X:\" for a path on
// a drive letter, else the folder that will hold the file.
std::string FreeSpaceRoot(const char* imagePath);

// The path up to and with its last separator ("\" or "/"); empty for a bare
// name. What follows it is the file's own name.
size_t FileNameStart(const char* path);

// A drive letter and a colon with no separator after them ("C:name"): on
// Windows a name in that drive's current folder, which the user never chose
// and does not see; elsewhere a plain name with a colon in it. Both launches
// refuse it, so that it means the same everywhere: nothing.
bool IsDriveRelative(const char* path);
