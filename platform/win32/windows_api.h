// The Windows build's kernel services: the real ones. Only the old names
// that would collide with the program's own are taken back.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef STRICT
#define STRICT
#endif

#include <windows.h>
#include <commctrl.h>
#include <winioctl.h>
#include <winver.h>

// Left over from 16-bit Windows as empty macros.
#undef Yield
